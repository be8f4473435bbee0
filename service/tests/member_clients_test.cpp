// Members of a shared root whose clients talk to the owner's running service
// in well-formed ways the platform's own client never does: one that leaves
// a large reply unread and sends request after request meanwhile, one that
// reads its reply slowly, one that keeps making objects on one connection.
// None holds up the owner, another member or the service's stop, nor grows
// the service without bound; a slow but live client is served whole.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "mk900/qrmhal.h"
#include "page_sessions.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/com_local_server.h"
#include "platform/file_mapping.h"
#include "platform/service_manager.h"
#include "platform/system_root.h"
#include "platform/testing/raw_com_client.h"
#include "platform/testing/user_child.h"
#include "platform/testing/user_ids.h"
#include "platform/variant.h"
#include "platform/wide_string.h"
#include "service/client_buffer_quota.h"
#include "service/service_instance.h"
#include "service_fixture.h"

namespace servicetest {
namespace {

using namespace std::chrono_literals;
using platform::testing::RawComClient;
using platform::testing::Signal;
using platform::testing::UserChild;

// The most a byte array may hold on the wire.
constexpr ULONG kBigBuffer = 16u << 20;
// A control code the service answers S_OK doing nothing: pvBufOut comes
// back as it went.
constexpr LONG kDoNothing = 1;
// How long a step the test waits for may take on a loaded machine.
constexpr std::chrono::milliseconds kStepWait = 20s;

CLSID ServiceClass() { return platform::parse_guid(platform::to_utf8(mk900service::kInstanceTable[0].clsid)).value(); }

// A VT_ARRAY|VT_UI1 of `bytes` bytes, byte i holding i & 0xFF.
platform::Variant ByteArray(ULONG bytes) {
  std::vector<BYTE> data(bytes);
  for (ULONG i = 0; i < bytes; ++i) data[i] = static_cast<BYTE>(i);
  return platform::Variant::from_bytes(data);
}

// Whether `v` is ByteArray(bytes).
bool IsByteArray(const VARIANT& v, ULONG bytes) {
  if (v.vt != (VT_ARRAY | VT_UI1) || v.parray->rgsabound[0].cElements != bytes) return false;
  const auto* data = static_cast<const BYTE*>(v.parray->pvData);
  for (ULONG i = 0; i < bytes; ++i) {
    if (data[i] != static_cast<BYTE>(i)) return false;
  }
  return true;
}

// A member's connection that writes the wire format itself, with one
// object of the service's class made on it.
class RawSession {
 public:
  RawSession() : client_(ServiceClass()) {
    if (!client_.connected() || client_.create(IID_IQRMHAL) == 0) return;
    const auto reply = client_.read_reply(kStepWait);
    if (reply && reply->result() == S_OK) object_ = reply->object();
  }
  bool made() const { return object_ != 0; }

  // Sends Control(`code`, `in`, `out`): its call id, 0 when the send failed.
  uint32_t SendControl(LONG code, VARIANT* in, VARIANT* out) {
    BSTR text_out = nullptr;
    platform::ProxyArgument arguments[] = {platform::proxy_argument(code), platform::proxy_argument(BSTR{}),
                                           platform::proxy_argument(&text_out), platform::proxy_argument(in),
                                           platform::proxy_argument(out)};
    return client_.call(object_, qrmhal_detail::kMethods[2], arguments);
  }
  // Control answered in full: its HRESULT, with pvBufOut in `out`; the
  // reply read in pieces of `piece` bytes with `pause` after each.
  HRESULT Control(LONG code, VARIANT* in, VARIANT* out, size_t piece = SIZE_MAX, std::chrono::milliseconds pause = {}) {
    if (SendControl(code, in, out) == 0) return RPC_E_DISCONNECTED;
    const auto reply = client_.read_reply(60s, piece, pause);
    if (!reply) return RPC_E_DISCONNECTED;
    platform::Bstr text_out;
    platform::ProxyArgument arguments[] = {platform::proxy_argument(code), platform::proxy_argument(BSTR{}),
                                           platform::proxy_argument(text_out.out()), platform::proxy_argument(in),
                                           platform::proxy_argument(out)};
    return reply->take_call(qrmhal_detail::kMethods[2], arguments);
  }
  // Opens the device and locks the scanner for this process.
  bool OpenAndLock() {
    platform::Variant in, out;
    if (Control(QRMHAL_CC_OPEN, in.get(), out.get()) != S_OK) return false;
    LONG status = 0;
    platform::ProxyArgument arguments[] = {platform::proxy_argument(static_cast<LONG>(::getpid())),
                                           platform::proxy_argument(&status), platform::proxy_argument(DWORD{5000})};
    if (client_.call(object_, qrmhal_detail::kMethods[0], arguments) == 0) return false;
    const auto reply = client_.read_reply(kStepWait);
    return reply && reply->take_call(qrmhal_detail::kMethods[0], arguments) == S_OK;
  }
  // Waits up to `timeout` for the service to shut the connection down.
  bool CutOff(std::chrono::milliseconds timeout) const {
    pollfd wait{client_.fd(), 0, 0};
    return ::poll(&wait, 1, static_cast<int>(timeout.count())) == 1 && (wait.revents & POLLHUP) != 0;
  }

 private:
  RawComClient client_;
  uint32_t object_ = 0;
};

class MemberClients : public SharedRoot<PageSessionTest> {
 protected:
  // The `n`-th member (from 0).
  static uid_t Member(int n) {
    uid_t uid = platform::testing::unused_user(63500);
    for (; n > 0; --n) uid = platform::testing::unused_user(uid + 1);
    return uid;
  }
  // ScanPageInNewSession on a thread of its own: whether it ended within
  // kStepWait with the whole page. `unblock` runs when it did not, so that
  // the session can end.
  static bool OwnersPageWithin(const std::function<void()>& unblock) {
    auto scan = std::async(std::launch::async, [] {
      EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
      const LONG lines = ScanPageInNewSession();
      CoUninitialize();
      return lines;
    });
    const bool ended = scan.wait_for(kStepWait) == std::future_status::ready;
    if (!ended) unblock();
    return ended && scan.get() == kPageLines;
  }
};

// A member's Control whose 16 MiB pvBufOut the member never reads: the
// owner and another member each scan a page meanwhile, and the service
// stops, with the member still connected.
TEST_F(MemberClients, AReplyAMemberNeverReadsHoldsUpNeitherOtherClientsNorTheStop) {
  Signal held;
  ASSERT_TRUE(held.ok());
  auto holder = std::make_unique<UserChild>(Member(0), group_, [&] {
    RawSession session;
    CHILD_CHECK(session.made());
    platform::Variant in, out = ByteArray(kBigBuffer);
    CHILD_CHECK(session.SendControl(kDoNothing, in.get(), out.get()) != 0);
    CHILD_CHECK(held.Give());
    ::pause();  // until killed, never reading
    return 0;
  });
  ASSERT_TRUE(held.Take()) << "the member did not send its Control";

  EXPECT_TRUE(OwnersPageWithin([&] { holder.reset(); })) << "the owner's page";
  Signal scanned;
  UserChild other(Member(1), group_, [&] {
    CHILD_CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    CHILD_CHECK(ScanPageInNewSession() == kPageLines);
    CoUninitialize();
    CHILD_CHECK(scanned.Give());
    return 0;
  });
  const bool other_scanned = scanned.Take();
  if (!other_scanned) holder.reset();
  EXPECT_TRUE(other_scanned) << "another member's page";
  EXPECT_EQ(other.Wait(), 0) << "the other member";

  EXPECT_EQ(RunSc({"stop", kServiceName}).exit_code, 0);
  EXPECT_TRUE(WaitForServiceState(SERVICE_STOPPED, static_cast<DWORD>(kStepWait.count())))
      << "the stop waits for the member";
}

// A ring that code 16 makes, and code 20's Parameters for the mapping
// `name`.
constexpr char16_t kRing[] = u"<Allocate><MemSize>4096</MemSize><BlockSize>1024</BlockSize></Allocate>";
std::u16string BufferParameters(const std::string& name) {
  return u"<Parameters><MMFName>" + platform::to_utf16(name) + u"</MMFName><ReqSize>4096</ReqSize></Parameters>";
}
// Code 20 for a new mapping of this process named `name`, kept in `kept`.
HRESULT KeepNewBuffer(IQRMHAL* object, const std::string& name, std::vector<platform::FileMapping>& kept) {
  kept.push_back(platform::FileMapping::create(name, 4096));
  if (!kept.back()) return E_OUTOFMEMORY;
  return CallControl(object, QRMHAL_CC_ALLOCATEVBUFF, BufferParameters(name).c_str()).hr;
}

// A member's rings (code 16) and the buffers code 20 keeps for it share one
// bound across all the member's processes: eight objects of one connection,
// each with a ring and a metadata buffer, fit; one more, from another
// process of the member, is refused until one went back. Meanwhile another
// member is served, and the owner, whom the bound does not limit, holds
// more than it and scans its page.
TEST_F(MemberClients, AMembersRingsAndBuffersShareOneBoundAcrossItsProcesses) {
  constexpr size_t kScans = kMaxClientBuffersPerUser / 2;
  const HRESULT refusal = HRESULT_FROM_WIN32(kErrorTooManyClientBuffers);
  Signal holding, refused, freed;
  ASSERT_TRUE(holding.ok() && refused.ok() && freed.ok());
  UserChild holder(Member(0), group_, [&] {
    CHILD_CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    platform::ComPtr<IClassFactory> factory;
    CHILD_CHECK(CoGetClassObject(ServiceClass(), CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, factory.put_void()) ==
                S_OK);
    std::vector<platform::ComPtr<IQRMHAL>> objects(kScans);
    std::vector<platform::FileMapping> metas;
    for (size_t i = 0; i < kScans; ++i) {
      CHILD_CHECK(factory->CreateInstance(nullptr, IID_IQRMHAL, objects[i].put_void()) == S_OK);
      CHILD_CHECK(CallControl(objects[i].get(), QRMHAL_CC_ALLOCATE_RBLOCKS, kRing).hr == S_OK);
      CHILD_CHECK(KeepNewBuffer(objects[i].get(), "member-meta-" + std::to_string(i), metas) == S_OK);
    }
    CHILD_CHECK(holding.Give() && refused.Take());
    CHILD_CHECK(CallControl(objects[0].get(), QRMHAL_CC_FREE_RBLOCKS).hr == S_OK);
    CHILD_CHECK(freed.Give());
    ::pause();  // holding the rest until killed
    return 0;
  });
  ASSERT_TRUE(holding.Take()) << "the member's buffers for eight scans";

  UserChild second(Member(0), group_, [&] {
    CHILD_CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    platform::ComPtr<IQRMHAL> object;
    CHILD_CHECK(CoCreateInstance(ServiceClass(), nullptr, CLSCTX_LOCAL_SERVER, IID_IQRMHAL, object.put_void()) == S_OK);
    std::vector<platform::FileMapping> metas;
    CHILD_CHECK(CallControl(object.get(), QRMHAL_CC_ALLOCATE_RBLOCKS, kRing).hr == refusal);
    CHILD_CHECK(KeepNewBuffer(object.get(), "member-meta-more", metas) == refusal);
    CHILD_CHECK(refused.Give() && freed.Take());
    CHILD_CHECK(CallControl(object.get(), QRMHAL_CC_ALLOCATE_RBLOCKS, kRing).hr == S_OK);
    object.reset();
    CoUninitialize();
    return 0;
  });
  UserChild other(Member(1), group_, [&] {
    CHILD_CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    platform::ComPtr<IQRMHAL> object;
    CHILD_CHECK(CoCreateInstance(ServiceClass(), nullptr, CLSCTX_LOCAL_SERVER, IID_IQRMHAL, object.put_void()) == S_OK);
    CHILD_CHECK(CallControl(object.get(), QRMHAL_CC_ALLOCATE_RBLOCKS, kRing).hr == S_OK);
    object.reset();
    CoUninitialize();
    return 0;
  });
  EXPECT_EQ(other.Wait(), 0) << "another member";

  // The owner's rings and buffers beyond the members' bound, held while
  // its page is scanned.
  constexpr size_t kBeyond = kMaxClientBuffersPerUser + 1;
  struct OwnerSide {
    size_t rings = 0;
    size_t buffers = 0;
    LONG lines = 0;
  };
  const OwnerSide owner =
      std::async(std::launch::async, [] {
        OwnerSide got;
        if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK) return got;
        {
          platform::ComPtr<IClassFactory> factory;
          std::vector<platform::ComPtr<IQRMHAL>> objects(kBeyond);
          std::vector<platform::FileMapping> buffers;
          if (CoGetClassObject(ServiceClass(), CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, factory.put_void()) ==
              S_OK) {
            for (size_t i = 0; i < kBeyond; ++i) {
              if (factory->CreateInstance(nullptr, IID_IQRMHAL, objects[i].put_void()) != S_OK) break;
              got.rings += CallControl(objects[i].get(), QRMHAL_CC_ALLOCATE_RBLOCKS, kRing).hr == S_OK;
              got.buffers += KeepNewBuffer(objects[0].get(), "owner-buffer-" + std::to_string(i), buffers) == S_OK;
            }
          }
          got.lines = ScanPageInNewSession();
        }
        CoUninitialize();
        return got;
      }).get();
  EXPECT_EQ(owner.rings, kBeyond);
  EXPECT_EQ(owner.buffers, kBeyond);
  EXPECT_EQ(owner.lines, kPageLines) << "the owner's page";

  EXPECT_EQ(second.Wait(), 0) << "the member's second process";
}

// The resident memory of process `pid` in KiB, as now (VmRSS) or at its
// peak (VmHWM); 0 when it cannot be read.
long MemoryKiB(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return 0;
}

// Starts the peak of `pid`'s resident memory anew from its size now.
bool ResetMemoryPeak(int pid) {
  std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

// The service takes no byte of a ready reply for 2 s as a client gone.
constexpr char kShortTakeTime[] = "2000";
using ImpatientService = WithVariable<MemberClients, platform::kReplyTakeTimeVariable, kShortTakeTime>;
// The same with the address sanitizer's quarantine off, where the service's
// memory is measured: freed memory that the sanitizer keeps for a while
// would count as the service's.
constexpr char kSanitizerVariable[] = "ASAN_OPTIONS";
constexpr char kNoQuarantine[] = "quarantine_size_mb=0";
using ImpatientServiceMemory = WithVariable<ImpatientService, kSanitizerVariable, kNoQuarantine>;

// A member that holds the scanner, sends a Control whose 16 MiB pvBufOut
// it never reads, and then 40 more with a 16 MiB pvBufIn: the service
// reads no further request while the reply waits (the member's sends wait),
// so its memory grows by far less than the requests; once the take time
// passed it shuts the connection down and runs its object down, which
// unlocks the scanner for the owner's page while the member still runs.
// What the member's requests took then goes back to the system.
TEST_F(ImpatientServiceMemory, AMemberThatNeverReadsIsCutOffWithItsFurtherRequestsUnread) {
  const int pid = ServicePid();
  ASSERT_NE(pid, 0);
  // The libraries and buffers of a page are the service's from its first.
  ASSERT_EQ(ScanPageInNewSession(), kPageLines);
  ASSERT_TRUE(ResetMemoryPeak(pid));
  const long before = MemoryKiB(pid, "VmRSS");
  int sent_pipe[2];
  ASSERT_EQ(::pipe(sent_pipe), 0);
  Signal cut_off;
  UserChild member(Member(0), group_, [&] {
    RawSession session;
    CHILD_CHECK(session.made() && session.OpenAndLock());
    platform::Variant in, out = ByteArray(kBigBuffer);
    CHILD_CHECK(session.SendControl(kDoNothing, in.get(), out.get()) != 0);
    platform::Variant big = ByteArray(kBigBuffer), none;
    int sent = 0;
    for (; sent < 40 && session.SendControl(kDoNothing, big.get(), none.get()) != 0; ++sent) {
    }
    CHILD_CHECK(::write(sent_pipe[1], &sent, sizeof sent) == sizeof sent);
    CHILD_CHECK(session.CutOff(kStepWait));
    CHILD_CHECK(cut_off.Give());
    ::pause();  // until killed, still holding its end of the connection
    return 0;
  });
  ::close(sent_pipe[1]);
  int sent = -1;
  pollfd sent_read{sent_pipe[0], POLLIN, 0};
  const bool said = ::poll(&sent_read, 1, 3 * static_cast<int>(kStepWait.count())) == 1 &&
                    ::read(sent_pipe[0], &sent, sizeof sent) == static_cast<ssize_t>(sizeof sent);
  ::close(sent_pipe[0]);
  ASSERT_TRUE(said) << "the member failed, or its sends still wait";
  EXPECT_LE((sent + 1) * size_t{kBigBuffer}, platform::kMaxUnansweredBytes) << sent << " further requests went";
  const long peak = MemoryKiB(pid, "VmHWM");
  EXPECT_LT(peak - before, 100 * 1024) << "KiB more at the peak";
  ASSERT_TRUE(cut_off.Take()) << "the member's connection stays";
  EXPECT_EQ(ScanPageInNewSession(), kPageLines) << "the member's object still holds the scanner";
  EXPECT_LT(MemoryKiB(pid, "VmRSS") - before, 8 * 1024) << "KiB more once the member's requests went";
}

// A member that reads a 16 MiB reply 2 MiB at a time, with a pause after
// each that is shorter than the take time, for longer than the take time
// altogether: it gets the reply whole and its connection stays.
TEST_F(ImpatientService, AMemberThatReadsSlowlyButSteadilyIsServedWhole) {
  UserChild member(Member(0), group_, [] {
    RawSession session;
    CHILD_CHECK(session.made());
    platform::Variant in, out = ByteArray(kBigBuffer);
    CHILD_CHECK(session.Control(kDoNothing, in.get(), out.get(), size_t{2} << 20, 500ms) == S_OK);
    CHILD_CHECK(IsByteArray(*out.get(), kBigBuffer));
    platform::Variant small = ByteArray(16);
    CHILD_CHECK(session.Control(kDoNothing, in.get(), small.get()) == S_OK && IsByteArray(*small.get(), 16));
    return 0;
  });
  EXPECT_EQ(member.Wait(), 0) << "the member";
}

// A member that makes objects on one connection through the class object:
// one beyond the bound, a creation or a query, is refused with
// E_OUTOFMEMORY, and a release makes room for one again.
TEST_F(MemberClients, OneConnectionHoldsABoundedNumberOfObjects) {
  UserChild member(Member(0), group_, [] {
    CHILD_CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    platform::ComPtr<IClassFactory> factory;
    CHILD_CHECK(CoGetClassObject(ServiceClass(), CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, factory.put_void()) ==
                S_OK);
    std::vector<platform::ComPtr<IQRMHAL>> objects(platform::kMaxConnectionObjects - 1);
    for (auto& object : objects) CHILD_CHECK(factory->CreateInstance(nullptr, IID_IQRMHAL, object.put_void()) == S_OK);
    platform::ComPtr<IUnknown> plain;
    CHILD_CHECK(factory->CreateInstance(nullptr, IID_IUnknown, plain.put_void()) == S_OK);
    platform::ComPtr<IQRMHAL> queried, beyond;
    CHILD_CHECK(factory->CreateInstance(nullptr, IID_IQRMHAL, beyond.put_void()) == E_OUTOFMEMORY);
    CHILD_CHECK(plain->QueryInterface(IID_IQRMHAL, queried.put_void()) == E_OUTOFMEMORY);
    objects.pop_back();
    CHILD_CHECK(plain->QueryInterface(IID_IQRMHAL, queried.put_void()) == S_OK);
    CHILD_CHECK(factory->CreateInstance(nullptr, IID_IQRMHAL, beyond.put_void()) == E_OUTOFMEMORY);
    objects.pop_back();
    CHILD_CHECK(factory->CreateInstance(nullptr, IID_IQRMHAL, beyond.put_void()) == S_OK);
    CHILD_CHECK(CallControl(beyond.get(), kDoNothing).hr == S_OK);
    objects.clear();
    beyond.reset();
    queried.reset();
    plain.reset();
    factory.reset();
    CoUninitialize();
    return 0;
  });
  EXPECT_EQ(member.Wait(), 0) << "the member";
}

// A member fills the objects folder with entries that every sweep reads
// (names other than an object's) and object files it holds (which every
// sweep opens and tries to lock), then hangs up connections that hold 32
// objects each, whose run-downs release 256 scanner objects. The owner's
// next page comes out in its ordinary time: the releases ask for one sweep,
// which runs apart from the clients' calls, instead of sweeping once each
// on the service's apartment. Nothing of the member's is taken away.
TEST_F(MemberClients, AMembersLeftFilesAndHungUpObjectsHoldUpNoScan) {
  constexpr int kJunk = 50000;
  constexpr int kHeld = 5000;
  constexpr int kConnections = 8;
  // Ordinary pages take about 2 s here on a loaded machine; swept once per
  // release, the page waited 15-20 s behind half as many releases.
  constexpr auto kOrdinaryPage = 10s;
  const std::filesystem::path objects = platform::SystemRoot::objects_dir();
  Signal filled, release;
  ASSERT_TRUE(filled.ok() && release.ok());
  UserChild holder(Member(0), group_, [&] {
    for (int i = 0; i < kJunk; ++i) {
      const int fd = ::open((objects / ("junk-" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      CHILD_CHECK(fd >= 0);
      ::close(fd);
    }
    std::vector<int> held;
    for (int i = 0; i < kHeld; ++i) {
      const int fd = ::open((objects / ("k_held-" + std::to_string(i))).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      CHILD_CHECK(fd >= 0 && ::flock(fd, LOCK_SH) == 0);
      held.push_back(fd);
    }
    CHILD_CHECK(filled.Give());
    // Held for as long as the owner's page takes.
    bool released = false;
    for (int wait = 0; wait < 6 && !released; ++wait) released = release.Take();
    CHILD_CHECK(released);
    return 0;
  });
  ASSERT_TRUE(filled.Take()) << "the member filled no folder";
  // The connections hang up together, just before the owner's page.
  Signal made, hang_up;
  ASSERT_TRUE(made.ok() && hang_up.ok());
  std::vector<std::unique_ptr<UserChild>> members;
  for (int n = 0; n < kConnections; ++n) {
    members.push_back(std::make_unique<UserChild>(Member(1), group_, [&] {
      CHILD_CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
      platform::ComPtr<IClassFactory> factory;
      CHILD_CHECK(CoGetClassObject(ServiceClass(), CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                                   factory.put_void()) == S_OK);
      std::vector<platform::ComPtr<IQRMHAL>> objects(platform::kMaxConnectionObjects);
      for (auto& object : objects) {
        CHILD_CHECK(factory->CreateInstance(nullptr, IID_IQRMHAL, object.put_void()) == S_OK);
      }
      CHILD_CHECK(made.Give() && hang_up.Take());
      // Without releasing anything.
      ::_exit(0);
    }));
  }
  for (int n = 0; n < kConnections; ++n) ASSERT_TRUE(made.Take()) << "member connection " << n;
  for (int n = 0; n < kConnections; ++n) ASSERT_TRUE(hang_up.Give());
  for (auto& member : members) EXPECT_EQ(member->Wait(), 0) << "a member connection";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(OwnersPageWithin([] {}));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, kOrdinaryPage) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_TRUE(std::filesystem::exists(objects / "junk-0"));
  EXPECT_TRUE(std::filesystem::exists(objects / ("k_held-" + std::to_string(kHeld - 1))));
  ASSERT_TRUE(release.Give());
  EXPECT_EQ(holder.Wait(), 0) << "the member that filled the folder";
}

}  // namespace
}  // namespace servicetest
