// The client's IQRMHAL checks and forwarding, before any open and against
// the running service: the control-word table, the identity reply, the
// open sequence, the lock, unlock and read checks, and the calls of
// several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "inproc_fixture.h"
#include "mk900_inproc.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/process.h"
#include "service/testing/log_capture.h"

namespace inproctest {
namespace {

// The first two words differ only in bit 0x40000000. Before any open, the client answers
// kNonStandard with E_FAIL and kNonStandardUnforwarded with E_NOTIMPL. Once a service is open,
// kNonStandard is forwarded and the service refuses it, while the other is still answered by the
// client. kPartnerDescription sets that same bit on QRMHAL_CC_INFO.
constexpr LONG kNonStandard = static_cast<LONG>(0x80000001);
constexpr LONG kNonStandardUnforwarded = static_cast<LONG>(0xC0000001);
constexpr LONG kPartnerDescription = 0x40000000 | QRMHAL_CC_INFO;

// LockScanner needs a non-zero process id, so the lock calls pass this one; a pid of 0 is refused
// with E_INVALIDARG.
LONG Pid() { return static_cast<LONG>(platform::current_process_id()); }

// True when any captured line holds `text` anywhere in it; an empty capture gives false.
bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// No open comes first, so the reply comes from the client alone. The whole string must match
// exactly: the root element, then for i from 0 to 9 an entry whose ID is the single digit i (i = 3
// gives ID="3") holding classes[i], each followed by the 31-space separator.
TEST(InProcIdentity, CodeZeroAnswersTheTenServiceClassesWithoutAService) {
  const auto client = NewClient();
  const ControlResult reply = CallControl(*client.get(), QRMHAL_CC_GET_SCANNERS);
  EXPECT_EQ(reply.hr, S_OK);
  const std::u16string blanks(31, u' ');
  const char16_t* classes[] = {u"{FDFED25A-E92D-44a8-A6F7-7DA9DB90DB25}", u"{521B0DD8-DCFA-41f2-88C1-14DDBBCBFEB5}",
                               u"{A2B1EB80-56FE-4e09-9FD3-ED592AD18B71}", u"{5B36BF8A-F797-49f9-A41F-C86065821D7A}",
                               u"{7BC78CA3-CCDB-4b11-B56A-D42B03E50AAC}", u"{32A4085A-FAAA-45f5-AF86-40DCB9D2AC7A}",
                               u"{76229F73-5F9E-4eec-9220-F55EA77E8DD9}", u"{F371AEE8-7A88-40a8-8DFE-B6B2F2A95F6F}",
                               u"{270AF19A-6CA6-4548-97A4-2A42E5728050}", u"{FBD2D30D-8F38-4633-89BE-6123DC71B118}"};
  std::u16string expected = u"<HALIDList ScannerModel=\"MK900\">" + blanks;
  for (int i = 0; i < 10; ++i) {
    expected += u"<HALGUID ID=\"" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u"\">" + classes[i] +
                u"</HALGUID>" + blanks;
  }
  EXPECT_EQ(reply.text, expected + u"</HALIDList>");
}

// Without a service: what the client answers itself.
TEST(InProcControl, WordsBeforeAnyOpen) {
  const auto client = NewClient();
  const struct {
    LONG word;
    const char16_t* xml_in;
    HRESULT hr;
  } cases[] = {
      {QRMHAL_CC_SET_PROCESS_ID, nullptr, E_NOTIMPL},
      {36, nullptr, E_NOTIMPL},
      {QRMHAL_CC_CLOSE, nullptr, E_NOTIMPL},
      {QRMHAL_CC_GET_SUPPORTED, nullptr, E_NOTIMPL},
      {QRMHAL_CC_CANCEL_OPERATION, nullptr, E_NOTIMPL},
      {kNonStandard, nullptr, E_FAIL},
      {kNonStandardUnforwarded, nullptr, E_NOTIMPL},
      {kPartnerDescription, nullptr, E_NOTIMPL},
      // An open whose root text is no class identifier leaves no service.
      {QRMHAL_CC_OPEN, u"<HAL_CLSID>MK900HAL.Service</HAL_CLSID>", E_FAIL},
      {QRMHAL_CC_OPEN, u"<HAL_CLSID>", E_FAIL},
      {QRMHAL_CC_GET_CURRENT, nullptr, E_NOTIMPL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CallControl(*client.get(), c.word, c.xml_in).hr, c.hr) << std::hex << c.word;
  }
}

// A null output BSTR, input VARIANT or result VARIANT is each refused with E_FAIL and leaves `out`
// null; only the XML input text may be null.
TEST(InProcControl, NullOutputsAreRefusedButANullInputTextIsNot) {
  const auto client = NewClient();
  BSTR out = nullptr;
  VARIANT in;
  VARIANT result;
  VariantInit(&in);
  VariantInit(&result);
  EXPECT_EQ(client->Control(QRMHAL_CC_GET_SCANNERS, nullptr, nullptr, &in, &result), E_FAIL);
  EXPECT_EQ(client->Control(QRMHAL_CC_GET_SCANNERS, nullptr, &out, nullptr, &result), E_FAIL);
  EXPECT_EQ(client->Control(QRMHAL_CC_GET_SCANNERS, nullptr, &out, &in, nullptr), E_FAIL);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(client->Control(QRMHAL_CC_GET_SCANNERS, nullptr, &out, &in, &result), S_OK);
  SysFreeString(out);
}

// The argument checks (pid 0, null status) come before the no-service answer E_NOTIMPL. An unlock
// without a lock is E_FAIL, and a Read before a lock is QRMHAL_E_NOT_LOCKED whatever names it is
// given.
TEST(InProcLock, ChecksBeforeAnyOpen) {
  const auto client = NewClient();
  LONG status = 0;
  EXPECT_EQ(client->LockScanner(0, &status, 100), E_INVALIDARG);
  EXPECT_EQ(client->LockScanner(Pid(), nullptr, 100), E_INVALIDARG);
  EXPECT_EQ(client->LockScanner(Pid(), &status, 100), E_NOTIMPL);
  EXPECT_EQ(client->UnlockScanner(nullptr), E_INVALIDARG);
  EXPECT_EQ(client->UnlockScanner(&status), E_FAIL);
  platform::Bstr name(u"Ring");
  EXPECT_EQ(client->Read(name.get(), name.get(), 3), QRMHAL_E_NOT_LOCKED);
}

class InProcServiceControlTest : public InProcServiceTest {};

TEST_F(InProcServiceControlTest, WordsAgainstTheService) {
  servicetest::LogCapture log(u"MK900IPHAL", CQRMHALScannerInProc::kFeature);
  const auto client = NewClient();
  const std::u16string open = OpenRequest();
  EXPECT_EQ(CallControl(*client.get(), QRMHAL_CC_OPEN, open.c_str()).hr, S_OK);
  const std::vector<std::string> first = log.Take();
  // The first open logs the service class it opened; the second open is checked only for the
  // line's leading words.
  EXPECT_TRUE(Contains(first, "HAL Service Opened - \"{FDFED25A-E92D-44a8-A6F7-7DA9DB90DB25}\""));
  // A second open forwards to the same service object.
  EXPECT_EQ(CallControl(*client.get(), QRMHAL_CC_OPEN, open.c_str()).hr, S_OK);
  EXPECT_TRUE(Contains(log.Take(), "HAL Service Opened"));

  const struct {
    LONG word;
    HRESULT hr;
    const char* forwarded;  // the raw_Control error line of a forwarded failure, or null
  } cases[] = {
      {QRMHAL_CC_GET_SCANNERS, S_OK, nullptr},
      {QRMHAL_CC_SET_PROCESS_ID, E_NOTIMPL, nullptr},
      {36, E_NOTIMPL, nullptr},
      {kNonStandardUnforwarded, E_NOTIMPL, nullptr},
      // The service refuses a non-standard word itself.
      {kNonStandard, E_NOTIMPL, "raw_Control HAL Service threw exception 0x80004001 on Control"},
      {QRMHAL_CC_CLOSE, S_OK, nullptr},
      {QRMHAL_CC_OPEN, S_OK, nullptr},
  };
  // Only the open word carries the request text. A case with a `forwarded` line must produce
  // exactly that line; every other case must produce no "threw exception" line at all. The CLOSE
  // then OPEN pair shows that a closed client opens again.
  for (const auto& c : cases) {
    const ControlResult result = CallControl(*client.get(), c.word, c.word == QRMHAL_CC_OPEN ? open.c_str() : nullptr);
    EXPECT_EQ(result.hr, c.hr) << std::hex << c.word;
    EXPECT_EQ(Contains(log.Take(), c.forwarded ? c.forwarded : "threw exception"), c.forwarded != nullptr)
        << std::hex << c.word;
  }
  // After that reopen, the service answers GET_CURRENT with its settings document.
  EXPECT_TRUE(CallControl(*client.get(), QRMHAL_CC_GET_CURRENT).text.find(u"<Scanner") != std::u16string::npos);
}

TEST_F(InProcServiceControlTest, LockUnlockAndReadChecks) {
  servicetest::LogCapture log(u"MK900IPHAL", CQRMHALScannerInProc::kFeature);
  const auto client = NewClient();
  ASSERT_EQ(CallControl(*client.get(), QRMHAL_CC_OPEN, OpenRequest().c_str()).hr, S_OK);
  platform::Bstr name(u"Ring");
  // Starting at 7 lets the check after LockScanner show that the lock wrote 0 into it.
  LONG status = 7;
  EXPECT_EQ(client->UnlockScanner(&status), E_FAIL);
  EXPECT_EQ(client->Read(name.get(), name.get(), 3), QRMHAL_E_NOT_LOCKED);
  EXPECT_EQ(client->LockScanner(Pid(), &status, 1000), S_OK);
  EXPECT_EQ(status, 0);
  // Boundaries 0 and 7 are refused while 3 is accepted. The empty log check below shows the
  // refused ones never reached the service.
  EXPECT_EQ(client->Read(name.get(), name.get(), 0), QRMHAL_E_BAD_BOUNDARY);
  EXPECT_EQ(client->Read(name.get(), name.get(), 7), QRMHAL_E_BAD_BOUNDARY);
  EXPECT_FALSE(Contains(log.Take(), "threw exception"));

  // A second client's lock finds the scanner held: 170 passes through, and
  // its Read and Unlock still reach the service, which answers them itself.
  const auto second = NewClient();
  ASSERT_EQ(CallControl(*second.get(), QRMHAL_CC_OPEN, OpenRequest().c_str()).hr, S_OK);
  EXPECT_EQ(second->LockScanner(Pid(), &status, 200), QRMHAL_BUSY);
  log.Take();
  EXPECT_NE(second->Read(name.get(), name.get(), 3), S_OK);
  EXPECT_TRUE(Contains(log.Take(), "raw_Read HAL Service threw exception"));
  // Only E_FAIL, the client's own answer for "no lock held", is excluded; any other result means
  // the call was forwarded and the service decided it.
  const HRESULT unlocked = second->UnlockScanner(&status);
  EXPECT_NE(unlocked, E_FAIL);

  // The first client's lock is released once; a second unlock finds no lock and gets E_FAIL.
  EXPECT_EQ(client->UnlockScanner(&status), S_OK);
  EXPECT_EQ(client->UnlockScanner(&status), E_FAIL);
}

// Eight threads of one client call Control at once over its one connection
// to the service, more than the service reads of a connection before it
// answers: each call is answered.
TEST_F(InProcServiceControlTest, EightThreadsCallingAtOnceAreAllAnswered) {
  const auto client = NewClient();
  ASSERT_EQ(CallControl(*client.get(), QRMHAL_CC_OPEN, OpenRequest().c_str()).hr, S_OK);
  // 8 threads making 10 calls each expect 80 answers.
  constexpr int kThreads = 8, kCalls = 10;
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // Each thread joins the multithreaded apartment before it uses the client created on the
      // test's thread, and leaves it when done.
      EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
      for (int i = 0; i < kCalls; ++i) {
        const ControlResult result = CallControl(*client.get(), QRMHAL_CC_GET_CURRENT);
        // A call counts only when it succeeds and holds a settings document, so any failed or
        // empty reply leaves the total under 80.
        if (result.hr == S_OK && result.text.find(u"<Scanner") != std::u16string::npos) ++answered;
      }
      CoUninitialize();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(answered, kThreads * kCalls);
  // The close comes after every thread has joined, so no call is still in flight on the
  // connection.
  EXPECT_EQ(CallControl(*client.get(), QRMHAL_CC_CLOSE).hr, S_OK);
}

}  // namespace
}  // namespace inproctest
