// One scanner shared by processes, against mk900-devsim through the real
// command driver installed in the root's system folder: open, both lock
// forms, status, unlock and close; a second process while the first holds
// the scanner; a process that exits or is killed while it holds it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "emulator_fixture.h"
#include "lld/control_codes.h"
#include "lld/qrm_base_lld.h"
#include "lld_fixture.h"

namespace {

using namespace lld;

// An lld_client run; its output is read line by line.
class Client {
 public:
  Client(const std::string& path, const std::string& steps) {
    const std::string command = platform::testing::build_program("lld_client").string() + " '" + path + "' " + steps;
    pipe_ = popen(command.c_str(), "r");
    const std::string first = Line();
    if (first.rfind("pid ", 0) == 0) pid_ = std::stoi(first.substr(4));
  }
  ~Client() {
    if (pipe_) Finish();
  }
  // The next line without its end; empty at the end of the output.
  std::string Line() {
    char text[256];
    if (!pipe_ || !std::fgets(text, sizeof(text), pipe_)) return {};
    std::string line(text);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  void Kill() { ::kill(pid_, SIGKILL); }
  // The exit code; -1 when killed.
  int Finish() {
    while (!Line().empty()) {
    }
    const int status = pclose(pipe_);
    pipe_ = nullptr;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  FILE* pipe_ = nullptr;
  int pid_ = 0;
};

class EmulatorLockTest : public lldtest::EmulatorLldTest {
 protected:
  DWORD Status(void* handle) {
    DWORD status = 0xFF;
    size_t size = sizeof(status);
    EXPECT_TRUE(
        Call(handle, QRMHAL_CC_STATUS, nullptr, nullptr, nullptr, 0, reinterpret_cast<BYTE*>(&status), &size).ok);
    return status;
  }
  lldtest::Reply Lock8(void* handle, DWORD wait, DWORD options) {
    DWORD words[2] = {wait, options};
    return Call(handle, LLD_CC_LOCK, nullptr, nullptr, reinterpret_cast<BYTE*>(words), sizeof(words));
  }
};

TEST_F(EmulatorLockTest, OpenLockStatusUnlockClose) {
  void* handle = Open();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(Status(handle), kStateOpen);
  for (int form = 0; form < 3; ++form) {
    const lldtest::Reply locked = form == 0 ? Lock(handle, 0) : Lock8(handle, 0, form == 1 ? 0 : 1);
    EXPECT_TRUE(locked.ok) << form << " " << platform::to_utf8(locked.result);
    EXPECT_EQ(Status(handle), kStateLocked);
    EXPECT_TRUE(Call(handle, LLD_CC_UNLOCK).ok);
    EXPECT_EQ(Status(handle), kStateOpen);
  }
  EXPECT_FALSE(Call(handle, LLD_CC_UNLOCK).ok);  // not locked
  EXPECT_TRUE(Close(handle).ok);
}

TEST_F(EmulatorLockTest, SecondProcessWhileTheFirstHoldsTheScanner) {
  void* handle = Open();
  ASSERT_NE(handle, nullptr);
  Client holder(emulator_.path(), "open lock=0 status sleep");
  EXPECT_EQ(holder.Line(), "open 0");
  EXPECT_EQ(holder.Line(), "lock=0 0");
  EXPECT_EQ(holder.Line(), "status 0");
  // Opened before the scanner was taken: a lock waits its time.
  const std::u16string in_use = lldtest::ResultOf(32776, u"The scanner is in use by another application.");
  EXPECT_EQ(Lock(handle, 0).result, in_use);
  EXPECT_EQ(Lock(handle, 300).result, in_use);
  EXPECT_EQ(Status(handle), kStateOpen);
  // Opened while the scanner is taken: the open waits 10 s for it.
  Client late(emulator_.path(), "open");
  EXPECT_EQ(late.Line(), "open 32776");
  EXPECT_EQ(late.Finish(), 0);
  holder.Kill();
}

TEST_F(EmulatorLockTest, ProcessThatReturnsFromMainGivesItsCountBack) {
  void* handle = Open();  // keeps the semaphore in being
  ASSERT_NE(handle, nullptr);
  Client holder(emulator_.path(), "open lock=0");
  EXPECT_EQ(holder.Line(), "open 0");
  EXPECT_EQ(holder.Line(), "lock=0 0");
  EXPECT_EQ(holder.Finish(), 0);
  EXPECT_TRUE(Lock(handle, 0).ok);
}

// The semaphore tracks its holder: a killed holder's count comes back while
// this process keeps the semaphore open, before its parent has collected it.
TEST_F(EmulatorLockTest, KilledHolderGivesTheScannerBackWhileAnotherProcessHasItOpen) {
  void* handle = Open();
  ASSERT_NE(handle, nullptr);
  Client holder(emulator_.path(), "open lock=0 sleep");
  EXPECT_EQ(holder.Line(), "open 0");
  EXPECT_EQ(holder.Line(), "lock=0 0");
  EXPECT_FALSE(Lock(handle, 0).ok);
  holder.Kill();
  const lldtest::Reply locked = Lock(handle, 10000);
  EXPECT_TRUE(locked.ok) << platform::to_utf8(locked.result);
  EXPECT_NE(holder.Finish(), 0);
  EXPECT_TRUE(Call(handle, LLD_CC_UNLOCK).ok);
  EXPECT_TRUE(Close(handle).ok);
}

}  // namespace
