// The owner check of code 20 across users: in a root shared by a group, the
// host runs as one user and serves another, who names a mapping that a
// third user made. Needs root to take other user ids.
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "hal_host_fixture.h"
#include "hal_test_host/hal_test_host.h"
#include "platform/com.h"
#include "platform/file_mapping.h"
#include "platform/system_root.h"
#include "platform/testing/user_ids.h"

namespace servicetest {
namespace {

using platform::testing::unused_group;
using platform::testing::unused_user;

// Ends the child with a message when `ok` is false.
#define CHILD_CHECK(ok)                                              \
  do {                                                               \
    if (!(ok)) {                                                     \
      std::fprintf(stderr, "uid %u: failed: %s\n", ::getuid(), #ok); \
      return 1;                                                      \
    }                                                                \
  } while (0)

// A forked child that runs `body` as user `uid` with primary group `gid` and
// no other groups; killed and reaped if it still runs when the object goes.
class UserChild {
 public:
  UserChild(uid_t uid, gid_t gid, const std::function<int()>& body) : pid_(::fork()) {
    if (pid_ != 0) return;
    int status = 2;
    if (::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0) status = body();
    ::_exit(status);
  }
  ~UserChild() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  UserChild(const UserChild&) = delete;
  UserChild& operator=(const UserChild&) = delete;

  // The child's exit status; -1 when it died by a signal.
  int Wait() {
    int status = 0;
    const pid_t reaped = ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return reaped > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_;
};

// A pipe on which one process says "go" to another.
class Signal {
 public:
  Signal() { ok_ = ::pipe(fds_) == 0; }
  ~Signal() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  bool ok() const { return ok_; }
  bool Give() { return ::write(fds_[1], "g", 1) == 1; }
  // False when nothing came within 20 s (the other side failed).
  bool Take() {
    pollfd entry{fds_[0], POLLIN, 0};
    char byte = 0;
    return ::poll(&entry, 1, 20000) == 1 && ::read(fds_[0], &byte, 1) == 1;
  }

 private:
  int fds_[2] = {-1, -1};
  bool ok_ = false;
};

std::u16string Parameters(const char16_t* name) {
  return std::u16string(u"<Parameters><MMFName>") + name + u"</MMFName><ReqSize>4096</ReqSize></Parameters>";
}

using HostOwnerTest = FaultLldTest;

TEST_F(HostOwnerTest, AllocateVBufferRefusesAMappingAnotherUserMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start processes under other user ids";
  const gid_t group = unused_group(63000);
  const uid_t service = unused_user(63000), client = unused_user(service + 1), other = unused_user(client + 1);
  std::string problem;
  ASSERT_TRUE(platform::SystemRoot::share_with_group(std::to_string(group), problem)) << problem;
  InstallHost();
  ServeDevice(platform::to_utf8(kFaultPath));
  Signal other_ready, service_ready, done;
  ASSERT_TRUE(other_ready.ok() && service_ready.ok() && done.ok());

  // Another user's buffer, held until the test is done.
  UserChild other_user(other, group, [&] {
    platform::FileMapping buffer = platform::FileMapping::create("other-buffer", 4096);
    CHILD_CHECK(buffer && other_ready.Give() && done.Take());
    return 0;
  });
  // The host runs as this user, who keeps an object so that it stays.
  UserChild service_user(service, group, [&] {
    CHILD_CHECK(CoInitializeEx(nullptr, COINIT_MULTITHREADED) == S_OK);
    platform::register_marshal_table(kQRMHALMarshalTable);
    platform::ComPtr<IQRMHAL> object;
    CHILD_CHECK(CoCreateInstance(CLSID_HalTestHost, nullptr, CLSCTX_LOCAL_SERVER, IID_IQRMHAL, object.put_void()) ==
                S_OK);
    CHILD_CHECK(service_ready.Give() && done.Take());
    object.reset();
    CoUninitialize();
    return 0;
  });
  ASSERT_TRUE(other_ready.Take() && service_ready.Take()) << "the other user or the host did not start";

  UserChild client_user(client, group, [&] {
    platform::FileMapping own = platform::FileMapping::create("client-buffer", 4096);
    CHILD_CHECK(own && CoInitializeEx(nullptr, COINIT_MULTITHREADED) == S_OK);
    platform::register_marshal_table(kQRMHALMarshalTable);
    platform::ComPtr<IQRMHAL> object;
    CHILD_CHECK(CoCreateInstance(CLSID_HalTestHost, nullptr, CLSCTX_LOCAL_SERVER, IID_IQRMHAL, object.put_void()) ==
                S_OK);
    CHILD_CHECK(CallControl(object.get(), QRMHAL_CC_ALLOCATEVBUFF, Parameters(u"other-buffer").c_str()).hr ==
                E_ACCESSDENIED);
    CHILD_CHECK(CallControl(object.get(), QRMHAL_CC_ALLOCATEVBUFF, Parameters(u"client-buffer").c_str()).hr == S_OK);
    CHILD_CHECK(CallControl(object.get(), QRMHAL_CC_RELEASEVBUFF, Parameters(u"client-buffer").c_str()).hr == S_OK);
    // The refused name was never kept.
    CHILD_CHECK(CallControl(object.get(), QRMHAL_CC_RELEASEVBUFF, Parameters(u"other-buffer").c_str()).hr ==
                QRMHAL_E_BUFFER_NOT_FOUND);
    object.reset();
    CoUninitialize();
    return 0;
  });
  EXPECT_EQ(client_user.Wait(), 0) << "the client";
  EXPECT_TRUE(done.Give() && done.Give());
  EXPECT_EQ(other_user.Wait(), 0) << "the other user";
  EXPECT_EQ(service_user.Wait(), 0) << "the host's user";
  ::unsetenv(kHalTestHostDeviceVariable);
  WaitForHostEnd();
}

}  // namespace
}  // namespace servicetest
