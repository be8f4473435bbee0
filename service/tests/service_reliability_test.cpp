// The running service against real processes that fail: a client killed in
// the middle of a Read, a client that closes its object while its own lock
// waits, the device removed in the middle of a scan, the service itself
// killed in the middle of a Read, and a stop while the scanner holds back a
// Read. Every wait is an upper bound on an event
// the test observes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

#include "page_sessions.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/mutex.h"
#include "platform/process.h"
#include "platform/service_manager.h"
#include "platform/system_root.h"
#include "platform/testing/mapping_file.h"
#include "platform/testing/object_files.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/user_child.h"
#include "platform/testing/user_ids.h"
#include "platform/variant.h"
#include "platform/wide_string.h"
#include "read_client.h"
#include "service/testing/running_service_fixture.h"
#include "service_fixture.h"

extern char** environ;

namespace servicetest {
namespace {

constexpr int kEventWaitMs = 30000;
// A page's start on a slowed device, on a loaded machine.
constexpr int kScanStartWaitMs = 120000;

// mk900-scan scanning through the service in a process of its own, which
// the test can kill; always reaped.
class ScanClient {
 public:
  ScanClient(const std::filesystem::path& folder, std::vector<std::string> args) {
    std::string program = (platform::testing::build_bin_dir() / "mk900-scan").string();
    std::vector<char*> argv{program.data()};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::filesystem::path errors = folder / "scan.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ScanClient() { Kill(); }
  ScanClient(const ScanClient&) = delete;
  ScanClient& operator=(const ScanClient&) = delete;

  bool started() const { return pid_ > 0; }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

class ServiceReliability : public PageSessionTest {
 protected:
  // `object`'s Read of a page into `ring` and `meta`, on a thread of the
  // multithreaded apartment; the call's result once it returns.
  static std::future<HRESULT> ReadOnAnotherThread(IQRMHAL* object, const ClientRing& ring, const ClientMeta& meta) {
    return std::async(std::launch::async, [object, &ring, &meta] {
      EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
      platform::Bstr raster_name(ring.name()), meta_name(meta.name());
      const HRESULT hr = object->Read(raster_name.get(), meta_name.get(), 3);
      CoUninitialize();
      return hr;
    });
  }

  // Waits until the device is in the middle of sending a page.
  bool Scanning() {
    return WaitFor(
        [&] {
          const std::string status = emulator_.ctl("status").output;
          return status.find("state SCANNING") != std::string::npos &&
                 status.find("page bytes 0/") == std::string::npos;
        },
        kScanStartWaitMs);
  }

  // Waits until the emulator's log shows a command that a fault of `kind`
  // ("stall", "hold") took.
  bool FaultFired(std::string_view kind) {
    const std::string mark = "fault " + std::string(kind);
    return WaitFor([&] { return emulator_.ctl("log").output.find(mark) != std::string::npos; }, kScanStartWaitMs);
  }

  // The open answer of a new session.
  static HRESULT OpenNewSession() {
    platform::ComPtr<IQRMHAL> object = CreateServiceObject();
    return object ? CallControl(object.get(), QRMHAL_CC_OPEN).hr : E_UNEXPECTED;
  }

  static constexpr int kFunction = 3;
};

// A client killed while the service reads its 600 dpi page for it: the
// service goes on in the same process, the dead client's object and buffers
// go with its connection, and a new session opens, locks and reads a whole
// page.
TEST_F(ServiceReliability, ClientKilledInTheMiddleOfAReadReleasesTheScanner) {
  const int pid = ServicePid();
  ASSERT_NE(pid, 0);
  ASSERT_EQ(emulator_.ctl("latency 20").exit_code, 0);
  ScanClient client(root_.path(), {"--via", "service", "--resolution", "600", "--no-progress", "--output",
                                   (root_.path() / "killed.png").string()});
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(Scanning());
  client.Kill();
  ASSERT_EQ(emulator_.ctl("latency 0").exit_code, 0);

  EXPECT_TRUE(WaitFor([] { return OpenNewSession() == S_OK; }, kEventWaitMs)) << "the dead client's scan still holds";
  EXPECT_TRUE(WaitFor([] { return platform::testing::abandoned_object_files().empty(); }, kEventWaitMs))
      << "the dead client's buffers are left";
  EXPECT_EQ(ServicePid(), pid);
  EXPECT_EQ(ScanPageInNewSession(), kPageLines);
}

// The device removed in the middle of a scan: that Read fails cleanly with
// the library's Result last in its document and the error on the current
// block; opens are refused while the failed scan holds and while the device
// is away; once it is back, a new session scans and presses are announced.
TEST_F(ServiceReliability, DeviceRemovedInTheMiddleOfAScan) {
  platform::Event function_event = LauncherFunctionEvent(kFunction);

  platform::ComPtr<IQRMHAL> object = OpenLockedSession(u"Gray10", 100);
  ASSERT_TRUE(object);
  LONG status = 0;
  ASSERT_EQ(emulator_.ctl("fault unplug at 28:00 nth 2").exit_code, 0);
  {
    ClientRing ring(0x20000, 16);
    ClientMeta meta;
    platform::Bstr raster_name(ring.name()), meta_name(meta.name());
    EXPECT_EQ(object->Read(raster_name.get(), meta_name.get(), 3), E_FAIL);
    const std::vector<FilledBlock> blocks = ring.TakeAll();
    ASSERT_FALSE(blocks.empty());
    EXPECT_NE(blocks.back().error_code, 0);
    const std::u16string xml = meta.Read().xml;
    EXPECT_TRUE(xml.ends_with(u"</Result></Operation>")) << platform::to_utf8(xml);
    EXPECT_EQ(CountResults(xml), static_cast<int>(blocks.size()));
  }
  EXPECT_TRUE(WaitFor([&] { return PresentEvent(emulator_.path()) == 0; }, kEventWaitMs));
  EXPECT_EQ(OpenNewSession(), QRMHAL_BUSY) << "the failed Read's scan is still in progress";
  object->UnlockScanner(&status);
  EXPECT_EQ(OpenNewSession(), E_FAIL) << "the device is away";
  object.reset();

  ASSERT_EQ(emulator_.ctl("plug").exit_code, 0);
  EXPECT_TRUE(WaitFor([&] { return PresentEvent(emulator_.path()) == 1; }, kEventWaitMs));
  EXPECT_EQ(ScanPageInNewSession(), kPageLines);
  // Powered on again, the device shows function 1 until it is set.
  ASSERT_EQ(emulator_.ctl("led " + std::to_string(kFunction)).exit_code, 0);
  ASSERT_EQ(emulator_.ctl("press 2").exit_code, 0);
  EXPECT_EQ(function_event.wait(kEventWaitMs), WAIT_OBJECT_0) << "polling followed the device's return";
}

// A client closes its object from a second thread while its own lock waits
// for the scanner another client holds: that close, and an unlock, run
// nested in the lock's wait and are refused at once, leaving the object as
// it was; the lock takes the scanner once the other client lets go, and the
// client unlocks and closes as usual. Nobody is locked out afterwards: a new
// session scans a page and a press is announced.
TEST_F(ServiceReliability, ACloseNestedInTheObjectsWaitingLockIsRefused) {
  const LONG self = static_cast<LONG>(platform::current_process_id());
  platform::Event function_event = LauncherFunctionEvent(kFunction);
  platform::ComPtr<IQRMHAL> holder = OpenLockedSession(u"Gray10", 100);
  platform::ComPtr<IQRMHAL> waiter = CreateServiceObject();
  ASSERT_TRUE(holder && waiter);
  ASSERT_EQ(CallControl(waiter.get(), QRMHAL_CC_OPEN).hr, S_OK);
  auto locked = std::async(std::launch::async, [&] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    LONG status = 0;
    const HRESULT hr = waiter->LockScanner(self, &status, 8000);
    CoUninitialize();
    return hr;
  });
  // The library answers the waiter's status "in use" once its lock waits
  // there.
  const auto status_answer = [&] {
    platform::Variant in;
    platform::Variant out{ULONG{0}};
    return CallControl(waiter.get(), QRMHAL_CC_STATUS, nullptr, in.get(), out.get()).hr;
  };
  ASSERT_TRUE(WaitFor([&] { return status_answer() == QRMHAL_LLD_FAILED; }, kEventWaitMs));
  LONG status = 0;
  EXPECT_EQ(CallControl(waiter.get(), QRMHAL_CC_CLOSE).hr, E_FAIL);
  EXPECT_EQ(waiter->UnlockScanner(&status), E_FAIL);

  EXPECT_EQ(holder->UnlockScanner(&status), S_OK);
  EXPECT_EQ(locked.get(), S_OK);
  EXPECT_EQ(waiter->UnlockScanner(&status), S_OK);
  EXPECT_EQ(CallControl(waiter.get(), QRMHAL_CC_CLOSE).hr, S_OK);
  EXPECT_EQ(CallControl(holder.get(), QRMHAL_CC_CLOSE).hr, S_OK);
  EXPECT_EQ(ScanPageInNewSession(), kPageLines);
  EXPECT_TRUE(PressAnnounced(function_event, kEventWaitMs));
}

// Session events that arrive while a Read runs reach the scanners after it
// and do not fail it.
TEST_F(ServiceReliability, SessionEventsDuringAReadDoNotFailIt) {
  platform::ComPtr<IQRMHAL> object = OpenLockedSession(u"Gray10", 300);
  ASSERT_TRUE(object);
  LONG status = 0;
  // Slow enough for the events to meet the Read, also when the status polls
  // that find the scan under way are slow to start on a loaded machine.
  ASSERT_EQ(emulator_.ctl("latency 60").exit_code, 0);
  auto lines = std::async(std::launch::async, [&] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    const LONG read = ReadPage(object.get());
    CoUninitialize();
    return read;
  });
  ASSERT_TRUE(Scanning());
  for (int type = 1; type <= 8; ++type) {
    EXPECT_EQ(RunSc({"control", kServiceName, "session", std::to_string(type)}).exit_code, 0) << type;
  }
  ASSERT_EQ(lines.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  EXPECT_EQ(lines.get(), 3 * kPageLines);
  ASSERT_EQ(emulator_.ctl("latency 0").exit_code, 0);
  EXPECT_EQ(object->UnlockScanner(&status), S_OK);
  EXPECT_EQ(ScanPageInNewSession(), kPageLines);
}

// The service killed while it reads for a client: the client's call fails
// with a lost connection instead of hanging, and the service started again
// serves a whole page (the dead process holds nothing of the device).
TEST_F(ServiceReliability, ServiceKilledInTheMiddleOfAReadDisconnectsItsClient) {
  platform::ComPtr<IQRMHAL> object = OpenLockedSession(u"Color10", 300);
  ASSERT_TRUE(object);
  const int pid = ServicePid();
  ASSERT_NE(pid, 0);
  // The page's second READ is never answered: the Read is still running
  // when the service is killed, however late the kill comes.
  ASSERT_EQ(emulator_.ctl("fault stall at 28:00 nth 2").exit_code, 0);
  ClientRing ring(0x100000, 64);
  ClientMeta meta;
  auto read = ReadOnAnotherThread(object.get(), ring, meta);
  // The kill waits for the stalled READ itself: killed during the first
  // READ, the service would leave the fault armed for the next service's
  // page.
  ASSERT_TRUE(FaultFired("stall")) << "the page's second READ never came";
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the client's Read hangs";
  EXPECT_EQ(read.get(), RPC_E_DISCONNECTED);
  object.reset();
  EXPECT_TRUE(WaitFor([pid] { return ServicePid() != pid; }, kEventWaitMs));

  const auto started = RunSc({"start", kServiceName});
  EXPECT_EQ(started.exit_code, 0) << started.errors;
  ASSERT_TRUE(WaitForServiceState(SERVICE_RUNNING, kEventWaitMs));
  EXPECT_EQ(ScanPageInNewSession(), kPageLines);
}

constexpr char kWatchdogVariable[] = "MK900_IO_WATCHDOG_MS";
constexpr char kNoWatchdog[] = "0";
// The service with no no-progress deadline: nothing but a cancel ends a READ
// the scanner holds back.
using StalledScannerService = WithVariable<ServiceReliability, kWatchdogVariable, kNoWatchdog>;

// A stop while the scanner holds back a READ of a client's page ends that
// Read instead of waiting for the scanner: the stop succeeds, the client's
// Read fails, and the service started again serves a whole page.
TEST_F(StalledScannerService, StopEndsAReadTheScannerHoldsBack) {
  platform::ComPtr<IQRMHAL> object = OpenLockedSession(u"Color10", 300);
  ASSERT_TRUE(object);
  const int pid = ServicePid();
  ASSERT_NE(pid, 0);
  ASSERT_EQ(emulator_.ctl("fault stall at 28:00 nth 2").exit_code, 0);
  ClientRing ring(0x100000, 64);
  ClientMeta meta;
  auto read = ReadOnAnotherThread(object.get(), ring, meta);
  ASSERT_TRUE(FaultFired("stall")) << "the page's second READ never came";
  const auto stopped = RunSc({"stop", kServiceName});
  EXPECT_EQ(stopped.exit_code, 0) << stopped.errors;
  EXPECT_TRUE(WaitForServiceState(SERVICE_STOPPED, kEventWaitMs));
  const bool read_ended = read.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // A Read still held by the scanner would keep the test waiting for it.
  if (!read_ended) ::kill(pid, SIGKILL);
  ASSERT_TRUE(read_ended) << "the client's Read hangs";
  EXPECT_TRUE(FAILED(read.get()));
  object.reset();

  ASSERT_EQ(emulator_.ctl("faults clear").exit_code, 0);
  const auto started = RunSc({"start", kServiceName});
  EXPECT_EQ(started.exit_code, 0) << started.errors;
  ASSERT_TRUE(WaitForServiceState(SERVICE_RUNNING, kEventWaitMs));
  EXPECT_EQ(ScanPageInNewSession(), kPageLines);
}

// The service with so little memory for a page that it spools every page to
// a file and copies from there into its clients' buffers; a READ the scanner
// holds back waits for the test, with no no-progress deadline.
constexpr char kTotalMemoryVariable[] = "MK900_TOTAL_MEMORY";
constexpr char kOneMebibyte[] = "1048576";
using SpoolingService = WithVariable<StalledScannerService, kTotalMemoryVariable, kOneMebibyte>;

// The scanner holds back the page's second READ until the faults are
// cleared: a Read into a ring of more than a READ's data is then still
// running, however late its client acts, and copies again once they are.
constexpr char kHoldSecondRead[] = "fault hold at 28:00 nth 2";

// A client that shrinks the file of its own raster buffer while the service's
// Read waits to copy a page into it from its spool file: that client's Read
// fails within its bound instead of copying again for ever on a service
// thread. Another client scans whole pages while the attacker stays
// connected and after it left.
TEST_F(SpoolingService, AClientThatShrinksItsBufferDuringAReadLeavesOthersServed) {
  const int pid = ServicePid();
  ASSERT_NE(pid, 0);
  platform::ComPtr<IQRMHAL> attacker = OpenLockedSession(u"Gray10", 300);
  ASSERT_TRUE(attacker);
  ASSERT_EQ(emulator_.ctl(kHoldSecondRead).exit_code, 0);
  ClientRing ring(0x20000, 16);
  ClientMeta meta;
  auto read = ReadOnAnotherThread(attacker.get(), ring, meta);
  ASSERT_TRUE(FaultFired("hold")) << "the page's second READ never came";
  // The ring's blocks go; its header and block records stay.
  ASSERT_TRUE(platform::testing::shrink_mapping_file(platform::to_utf8(ring.name()), 4096));
  ASSERT_EQ(emulator_.ctl("faults clear").exit_code, 0);
  const bool read_ended = read.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // A service thread that copies for ever would keep the test waiting.
  if (!read_ended) ::kill(pid, SIGKILL);
  ASSERT_TRUE(read_ended) << "the attacker's Read hangs";
  EXPECT_TRUE(FAILED(read.get())) << "a Read into a buffer that lost its file";
  LONG status = 0;
  EXPECT_EQ(attacker->UnlockScanner(&status), S_OK);

  EXPECT_EQ(ScanPageInNewSession(), kPageLines);
  EXPECT_EQ(CallControl(attacker.get(), QRMHAL_CC_CLOSE).hr, S_OK);
  attacker.reset();
  EXPECT_EQ(ScanPageInNewSession(), kPageLines);
  EXPECT_EQ(ServicePid(), pid);
}

// The same attack from a member of a root shared with a group: the member's
// Read fails, and the root's owner scans while the member stays connected
// and after it left.
using SharedRootSpoolingService = SharedRoot<SpoolingService>;

TEST_F(SharedRootSpoolingService, AMemberThatShrinksItsBufferDuringAReadLeavesOthersServed) {
  const int pid = ServicePid();
  ASSERT_NE(pid, 0);
  ASSERT_EQ(emulator_.ctl(kHoldSecondRead).exit_code, 0);
  platform::testing::Signal reading, shrink, shrunk, failed, leave;
  ASSERT_TRUE(reading.ok() && shrink.ok() && shrunk.ok() && failed.ok() && leave.ok());
  platform::testing::UserChild member(platform::testing::unused_user(63500), group_, [&] {
    CHILD_CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    platform::ComPtr<IQRMHAL> attacker = OpenLockedSession(u"Gray10", 300);
    CHILD_CHECK(attacker);
    ClientRing ring(0x20000, 16);
    ClientMeta meta;
    auto read = ReadOnAnotherThread(attacker.get(), ring, meta);
    CHILD_CHECK(reading.Give() && shrink.Take());
    CHILD_CHECK(platform::testing::shrink_mapping_file(platform::to_utf8(ring.name()), 4096));
    CHILD_CHECK(shrunk.Give());
    CHILD_CHECK(read.wait_for(std::chrono::seconds(30)) == std::future_status::ready);
    CHILD_CHECK(FAILED(read.get()));
    LONG status = 0;
    CHILD_CHECK(attacker->UnlockScanner(&status) == S_OK);
    CHILD_CHECK(failed.Give() && leave.Take());
    CHILD_CHECK(CallControl(attacker.get(), QRMHAL_CC_CLOSE).hr == S_OK);
    attacker.reset();
    CoUninitialize();
    return 0;
  });
  ASSERT_TRUE(reading.Take()) << "the member did not start its Read";
  ASSERT_TRUE(FaultFired("hold")) << "the page's second READ never came";
  ASSERT_TRUE(shrink.Give());
  ASSERT_TRUE(shrunk.Take()) << "the member did not shrink its buffer";
  ASSERT_EQ(emulator_.ctl("faults clear").exit_code, 0);
  const bool read_failed = failed.Take();
  // A service thread that copies for ever would keep the test waiting.
  if (!read_failed) ::kill(pid, SIGKILL);
  ASSERT_TRUE(read_failed) << "the member's Read hangs or did not fail";

  EXPECT_EQ(ScanPageInNewSession(), kPageLines);
  EXPECT_TRUE(leave.Give());
  EXPECT_EQ(member.Wait(), 0) << "the member";
  EXPECT_EQ(ScanPageInNewSession(), kPageLines);
  EXPECT_EQ(ServicePid(), pid);
}

// The file of the device's mutex ("Global\\<device>_CtrlMutex") in the
// root's objects folder, and the object's name, which the file name holds
// with every byte but letters, digits, '_' and '-' written as %XX; empty
// when there is none.
struct DeviceMutexFile {
  std::filesystem::path file;
  std::string name;
};
DeviceMutexFile FindDeviceMutexFile() {
  constexpr std::string_view kSuffix = "_CtrlMutex";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(platform::SystemRoot::objects_dir(), error)) {
    const std::string file_name = entry.path().filename().string();
    if (file_name.rfind("k_", 0) != 0 || !file_name.ends_with(kSuffix)) continue;
    std::string name;
    for (size_t i = 2; i < file_name.size(); ++i) {
      if (file_name[i] != '%' || i + 2 >= file_name.size()) {
        name += file_name[i];
        continue;
      }
      name += static_cast<char>(std::stoi(file_name.substr(i + 1, 2), nullptr, 16));
      i += 2;
    }
    return {entry.path(), name};
  }
  return {};
}

// The header page of an object's file.
std::string ReadHeaderPage(const std::filesystem::path& file) {
  std::string page(4096, '\0');
  std::ifstream in(file, std::ios::binary);
  in.read(page.data(), std::streamsize(page.size()));
  return in ? page : std::string();
}

// How an owner word names thread `tid`: its id, and the low half of its
// start time (clock ticks after boot, field 22 of /proc/<tid>/stat), both of
// which anyone can read there.
uint64_t ThreadWord(int tid) {
  std::ifstream in("/proc/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int number = 3; number <= 22; ++number) fields >> field;
  return (uint64_t(tid) << 32) | (std::stoull(field) & 0xFFFFFFFFu);
}

// A member writes the service's main thread as the owner of the device's
// mutex, whose file the service keeps open, and ends. The main thread runs
// on, and the word stays; the owner's next session scans its page all the
// same, from the same service.
using SharedRootService = SharedRoot<ServiceReliability>;

TEST_F(SharedRootService, AMembersForgedOwnerOfTheDeviceMutexLastsNoLongerThanTheMember) {
  ASSERT_EQ(ScanPageInNewSession(), kPageLines);
  const int pid = ServicePid();
  ASSERT_NE(pid, 0);
  const DeviceMutexFile device = FindDeviceMutexFile();
  ASSERT_FALSE(device.file.empty()) << "the service keeps no device mutex";
  // The owner word is where the header changes while a thread owns the
  // mutex; the member writes the service's main thread there.
  std::string forged;
  {
    platform::Mutex mutex = platform::Mutex::open(device.name);
    ASSERT_TRUE(mutex) << device.name;
    forged = ReadHeaderPage(device.file);
    ASSERT_EQ(mutex.wait(0), WAIT_OBJECT_0);
    const std::string held = ReadHeaderPage(device.file);
    ASSERT_TRUE(mutex.release());
    ASSERT_FALSE(forged.empty() || held.empty());
    const size_t changed = std::mismatch(forged.begin(), forged.end(), held.begin()).first - forged.begin();
    ASSERT_LT(changed, forged.size()) << "no owner word";
    const uint64_t word = ThreadWord(pid);
    std::memcpy(forged.data() + (changed & ~size_t{7}), &word, sizeof word);
  }
  platform::testing::UserChild member(platform::testing::unused_user(63500), group_, [&] {
    const int fd = ::open(device.file.c_str(), O_WRONLY);
    CHILD_CHECK(fd >= 0 && ::pwrite(fd, forged.data(), forged.size(), 0) == ssize_t(forged.size()));
    ::close(fd);
    return 0;
  });
  ASSERT_EQ(member.Wait(), 0) << "the member";
  EXPECT_EQ(ScanPageInNewSession(), kPageLines);
  EXPECT_EQ(ServicePid(), pid);
}

namespace {

// The body of a member's process that holds the root's objects gate from
// `held` until `release`.
std::function<int()> HoldTheGate(platform::testing::Signal& held, platform::testing::Signal& release) {
  return [&held, &release] {
    const int gate = ::open((platform::SystemRoot::objects_dir() / ".gate").c_str(), O_RDONLY | O_CLOEXEC);
    CHILD_CHECK(gate >= 0 && ::flock(gate, LOCK_EX) == 0);
    CHILD_CHECK(held.Give() && release.Take());
    return 0;
  };
}

}  // namespace

// A member holds the root's objects gate while the owner's service starts.
// The start tries the device-present event once, within the gate's bound,
// reports RUNNING and says in its log why clients cannot reach the scanner;
// within 10 s of the member letting go, the service's loop has made the
// event (set, as the scanner is present), a session scans its page and the
// service's own polling announces a press, from the same service.
TEST_F(SharedRootService, AMemberHoldingTheGateAsTheServiceStartsKeepsItFromTheScannerOnlyWhileItHolds) {
  StopService();
  platform::testing::Signal held, release;
  ASSERT_TRUE(held.ok() && release.ok());
  platform::testing::UserChild member(platform::testing::unused_user(63500), group_, HoldTheGate(held, release));
  ASSERT_TRUE(held.Take()) << "the member took no gate";
  ASSERT_EQ(RunSc({"start", kServiceName}).exit_code, 0);
  const int pid = ServicePid();
  ASSERT_NE(pid, 0);
  const std::filesystem::path log = platform::SystemRoot::services_dir() / "mk900hs_0000_0.log";
  {
    // Said before the start reported RUNNING.
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("the device-present event"), std::string::npos) << text;
    EXPECT_NE(text.find("cannot be made (error 170"), std::string::npos) << text;
  }
  ASSERT_TRUE(release.Give());
  ASSERT_EQ(member.Wait(), 0) << "the member";

  EXPECT_TRUE(WaitFor([&] { return PresentEvent(emulator_.path()) == 1; }, 10000));
  EXPECT_EQ(ScanPageInNewSession(), kPageLines);
  platform::Event pressed = LauncherFunctionEvent(2);
  EXPECT_TRUE(PressAnnounced(pressed, 20000)) << "the service's polling";
  EXPECT_EQ(ServicePid(), pid);
}

// A client that asks the service for the status through `object` every
// 100 ms on a thread of its own, until stopped.
class SteadyCaller {
 public:
  explicit SteadyCaller(platform::ComPtr<IQRMHAL> object)
      : object_(std::move(object)), thread_([this] {
          EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
          for (; object_ && calling_; ++calls_) {
            CallControl(object_.get(), QRMHAL_CC_STATUS);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
          CoUninitialize();
        }) {}
  ~SteadyCaller() { Stop(); }
  SteadyCaller(const SteadyCaller&) = delete;
  SteadyCaller& operator=(const SteadyCaller&) = delete;

  // The calls made.
  int Stop() {
    calling_ = false;
    if (thread_.joinable()) thread_.join();
    return calls_;
  }

 private:
  platform::ComPtr<IQRMHAL> object_;
  std::atomic<bool> calling_{true};
  std::atomic<int> calls_{0};
  std::thread thread_;
};

// The scanner comes back (a replug) while a member holds the root's objects
// gate, so that the service's polling cannot open it then. Within a few
// seconds of the member letting go the polling has opened it by itself and
// announces a press, and a session's release has the objects folder swept,
// although a client asks for the status every 100 ms meanwhile and the
// service's loop never goes 2 s without a call.
TEST_F(SharedRootService, PollingComesBackAfterAMembersHoldOfTheGateAlsoUnderSteadyCalls) {
  constexpr int kSweepWaitMs = 6000;  // two rounds of 2 s, on a loaded machine
  platform::Event pressed = LauncherFunctionEvent(2);
  ASSERT_TRUE(pressed);
  ASSERT_EQ(RunSc({"control", kServiceName, "device", "remove", emulator_.path()}).exit_code, 0);
  ASSERT_TRUE(WaitFor([&] { return PresentEvent(emulator_.path()) == 0; }, kEventWaitMs));
  {
    platform::testing::Signal held, release;
    ASSERT_TRUE(held.ok() && release.ok());
    platform::testing::UserChild member(platform::testing::unused_user(63500), group_, HoldTheGate(held, release));
    ASSERT_TRUE(held.Take()) << "the member took no gate";
    ASSERT_EQ(RunSc({"control", kServiceName, "device", "arrival", emulator_.path()}).exit_code, 0);
    // Each look at the event waits out the gate's bound, 5 s: the service's
    // open of the device, meanwhile, fails busy.
    EXPECT_EQ(PresentEvent(emulator_.path()), -1);
    EXPECT_EQ(PresentEvent(emulator_.path()), -1);
    ASSERT_TRUE(release.Give());
    ASSERT_EQ(member.Wait(), 0) << "the member";
  }

  SteadyCaller caller(CreateServiceObject());
  // A file no process holds, as a killed client leaves it.
  const std::filesystem::path left = platform::SystemRoot::objects_dir() / "k_left-by-a-killed-client";
  { std::ofstream(left) << "x"; }
  CreateServiceObject().reset();
  EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(left); }, kSweepWaitMs)) << "not swept";
  EXPECT_TRUE(PressAnnounced(pressed, 20000)) << "the service's polling";
  EXPECT_GT(caller.Stop(), 0) << "the client called";
}

}  // namespace
}  // namespace servicetest
