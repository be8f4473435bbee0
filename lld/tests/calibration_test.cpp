// Calibration through Control against the emulator: the start and status
// documents, the state word, and when a calibration may start.
#include <gtest/gtest.h>

#include <cstring>

#include "control_fixture.h"
#include "lld/control_documents.h"
#include "lld/lld_error.h"
#include "lld/qrm_base_lld.h"
#include "platform/wide_string.h"

namespace {

using namespace lld;
using lldtest::ControlTest;

// The exact document a successful start returns.
constexpr char16_t kStartDocument[] =
    u"<QRMMaintenanceStatus Code=\"2\"><CancelAbility>Off</CancelAbility>\n"
    u"<ScannerName>Tarvo Pagemoor 900</ScannerName>\n<OperationText>Scanner Calibration</OperationText>\n"
    u"<MaintenanceText>The scanner needs to be calibrated.\nThe calibration process has started automatically.\n"
    u"Calibration is finished when the status light is blue.</MaintenanceText>\n"
    u"<StatusText>Waiting for scanner initialization to complete ...</StatusText>\n</QRMMaintenanceStatus>";
constexpr char16_t kCompleteDocument[] =
    u"<QRMMaintenanceStatus Code=\"5\">\n<Status>Calibration Complete</Status>\n"
    u"<StatusText>Calibration completed successfully</StatusText>\n</QRMMaintenanceStatus>";
constexpr char16_t kIdleDocument[] =
    u"<QRMMaintenanceStatus Code=\"0\">\n<Status>Not Calibrated</Status>\n"
    u"<StatusText>Not Calibrated</StatusText>\n</QRMMaintenanceStatus>";

class CalibrationTest : public ControlTest {
 protected:
  // The result of one calibration-status query.
  struct Status {
    DWORD code = 0;
    // The state defaults to 0xFF.
    DWORD state = 0xFF;
    size_t size = 0;
    std::u16string document;
  };
  // `capacity` is the output size passed to Control; a size below a DWORD is how the tests get
  // LLD_E_INVALID_PARAM.
  Status Query(size_t capacity = sizeof(DWORD)) {
    Status status;
    // Prefilled so that a state Control never wrote reads as 0xFFFFFFFF, which is neither started
    // nor running.
    BYTE out[sizeof(DWORD)] = {0xFF, 0xFF, 0xFF, 0xFF};
    status.size = capacity;
    BSTR document = nullptr;
    BYTE in[sizeof(DWORD)] = {};  // the code's input is not read
    const lldtest::Reply reply =
        Call(handle_, QRMHAL_CC_GET_CALIBRATION_STATUS, nullptr, &document, in, sizeof(in), out, &status.size);
    platform::Bstr owned;
    owned.attach(document);
    status.document = owned.str();
    // The code comes from the ErrorCode element of the reply.
    status.code = static_cast<DWORD>(std::stol(platform::to_utf8(lldtest::TextAt(reply.result, u"//ErrorCode"))));
    std::memcpy(&status.state, out, sizeof(status.state));
    return status;
  }
  // Status queries until the calibration thread has finished: the first
  // answer after that.
  Status Finished() {
    // Each query must succeed; 1000 queries without leaving started or running count as a hang.
    for (int i = 0; i < 1000; ++i) {
      Status status = Query();
      EXPECT_EQ(status.code, 0u);
      if (status.state != kCalibrationStarted && status.state != kCalibrationRunning) return status;
    }
    ADD_FAILURE() << "the calibration does not finish";
    return {};
  }
  DWORD Start(std::u16string* document = nullptr) {
    std::u16string ignored;
    // Sends an empty input text; the returned document is dropped unless one is asked for.
    return Send(QRMHAL_CC_START_CALIBRATION, u"", document ? document : &ignored);
  }
};

TEST_F(CalibrationTest, CalibrationCompletesAndIsCollected) {
  // Without a lock, both starting and querying are out of sequence.
  EXPECT_EQ(Start(), LLD_E_WRONG_SEQUENCE);
  EXPECT_EQ(Query().code, LLD_E_WRONG_SEQUENCE);
  ASSERT_TRUE(Lock(handle_, 0).ok);
  std::u16string start;
  ASSERT_EQ(Start(&start), 0u);
  EXPECT_EQ(start, kStartDocument);
  // Only one calibration at a time.
  EXPECT_EQ(Start(), LLD_E_WRONG_SEQUENCE);
  const Status complete = Finished();
  EXPECT_EQ(complete.state, kCalibrationComplete);
  // The size written back is one DWORD.
  EXPECT_EQ(complete.size, sizeof(DWORD));
  EXPECT_EQ(complete.document, kCompleteDocument);
  // Collected: the scanner is locked again, and idle.
  DWORD status = 0;
  size_t size = sizeof(status);
  ASSERT_TRUE(
      Call(handle_, QRMHAL_CC_STATUS, nullptr, nullptr, nullptr, 0, reinterpret_cast<BYTE*>(&status), &size).ok);
  // Collecting the finished calibration puts the scanner back in the locked state.
  EXPECT_EQ(status, kStateLocked);
  const Status idle = Query();
  EXPECT_EQ(idle.state, kCalibrationNone);
  EXPECT_EQ(idle.document, kIdleDocument);
  // An output of 2 bytes is too small for the state word.
  EXPECT_EQ(Query(2).code, LLD_E_INVALID_PARAM);
  // After collection, a new calibration may start.
  EXPECT_EQ(Start(), 0u);
  EXPECT_EQ(Finished().state, kCalibrationComplete);
}

// An unlock during a calibration keeps its thread until a status query in
// state 2 collects it.
TEST_F(CalibrationTest, UnlockedCalibrationIsCollectedByTheNextQuery) {
  ASSERT_TRUE(Lock(handle_, 0).ok);
  ASSERT_EQ(Start(), 0u);
  ASSERT_TRUE(Call(handle_, LLD_CC_UNLOCK).ok);
  // While unlocked, even a too-short buffer is reported as out of sequence, not as an invalid
  // parameter.
  EXPECT_EQ(Query(2).code, LLD_E_WRONG_SEQUENCE);
  ASSERT_TRUE(Lock(handle_, 0).ok);
  // The uncollected thread still blocks a new start after relocking.
  EXPECT_EQ(Start(), LLD_E_WRONG_SEQUENCE);
  // This query collects the old thread, and the state reads none.
  EXPECT_EQ(Query().state, kCalibrationNone);
  EXPECT_EQ(Start(), 0u);
}

// Only the running state carries Progress, only the failed state carries ErrorCode and
// ErrorDescription, and an unknown state 9 gives the Undefined texts.
TEST(CalibrationStatusDocumentTest, ErrorOnlyWhenFailedProgressOnlyWhileRunning) {
  EXPECT_EQ(CalibrationStatusDocument(kCalibrationRunning, 40, 0, u""),
            u"<QRMMaintenanceStatus Code=\"4\">\n<Status>Calibration In Progress</Status>\n<Progress>40</Progress>\n"
            u"<StatusText>Waiting for scanner calibration to complete ...</StatusText>\n</QRMMaintenanceStatus>");
  EXPECT_EQ(CalibrationStatusDocument(kCalibrationFailed, 40, 32768, u"Cannot connect to the scanner."),
            u"<QRMMaintenanceStatus Code=\"6\">\n<Status>Calibration Complete With Error</Status>\n"
            u"<ErrorCode>32768</ErrorCode>\n<ErrorDescription>Cannot connect to the scanner.</ErrorDescription>\n"
            u"<StatusText>An error occurred during the calibration.\nPlease run the calibration again.</StatusText>\n"
            u"</QRMMaintenanceStatus>");
  EXPECT_EQ(CalibrationStatusDocument(9, 0, 0, u""),
            u"<QRMMaintenanceStatus Code=\"9\">\n<Status>Undefined</Status>\n"
            u"<StatusText>Undefined Calibration Status</StatusText>\n</QRMMaintenanceStatus>");
}

}  // namespace
