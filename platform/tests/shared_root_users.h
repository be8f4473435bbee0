// Tests of a system root shared with a group across users: a root every
// user can reach, shared by the test (the root's owner, as root), and
// children that run as other users. They need root to take other user ids
// and skip without it.
#pragma once

#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "object_child.h"
#include "platform/system_root.h"
#include "platform/testing/user_ids.h"
#include "platform/types.h"

namespace platform {

// Ends the child with a message when `ok` is false.
#define CHILD_EXPECT(ok)                                                                                             \
  do {                                                                                                               \
    if (!(ok)) {                                                                                                     \
      std::fprintf(stderr, "uid %u: failed: %s (error %u)\n", ::getuid(), #ok, static_cast<unsigned>(last_error())); \
      return 1;                                                                                                      \
    }                                                                                                                \
  } while (0)

// Runs `body` in a child process of user `uid` with primary group `gid` and
// no other groups.
inline std::unique_ptr<testing::ObjectChild> run_as(uid_t uid, gid_t gid, const std::function<int()>& body) {
  return std::make_unique<testing::ObjectChild>([=] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) return 2;
    return body();
  });
}

inline bool wait_readable(int fd, int timeout_ms) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, timeout_ms) == 1;
}

// A root under /tmp, which every user may reach; the test's own root may sit
// under a folder that other users cannot enter.
class ReachableRoot {
 public:
  ReachableRoot() {
    std::string pattern = "/tmp/mk900-shared-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    if (const char* old = std::getenv("MK900_ROOT")) previous_ = old;
    ::setenv("MK900_ROOT", path_.c_str(), 1);
  }
  ~ReachableRoot() {
    if (previous_) {
      ::setenv("MK900_ROOT", previous_->c_str(), 1);
    } else {
      ::unsetenv("MK900_ROOT");
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  bool made() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::optional<std::string> previous_;
};

// A root that every user can reach, shared with an unused group by the test
// (the root's owner). The tests run other users, which needs root to take
// their ids.
class SharedRootAcrossUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start processes under other user ids";
    ASSERT_TRUE(root_.made());
    std::string problem;
    ASSERT_TRUE(SystemRoot::share_with_group(std::to_string(group), problem)) << problem;
  }
  // The `n`-th unused user id (from 0).
  static uid_t user(int n) {
    uid_t uid = testing::unused_user(kFirstId);
    for (; n > 0; --n) uid = testing::unused_user(uid + 1);
    return uid;
  }

  static constexpr uid_t kFirstId = 61000;
  const gid_t group = testing::unused_group(kFirstId);

 private:
  ReachableRoot root_;
};

// A reachable root of its own that `owner` (the administrator, or a member
// of the group) shares with the group.
class RootSharedBy {
 public:
  RootSharedBy(uid_t owner, gid_t group) {
    if (!root_.made() || ::chown(root_.path().c_str(), owner, group) != 0) return;
    auto sharer = run_as(owner, group, [&] {
      std::string problem;
      CHILD_EXPECT(SystemRoot::share_with_group(std::to_string(group), problem));
      return 0;
    });
    shared_ = sharer->exit_status(20000) == 0;
  }
  bool shared() const { return shared_; }

 private:
  ReachableRoot root_;
  bool shared_ = false;
};

// The entries of `folder` whose names start with `prefix`.
inline std::vector<std::string> entries(const std::filesystem::path& folder, const std::string& prefix) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) found.push_back(name);
  }
  return found;
}

// Expects `count` folders moved aside in `folder` ("aside-" names), each
// with the member's file "kept" still in it.
inline void expect_moved_aside(const std::filesystem::path& folder, size_t count) {
  const std::vector<std::string> aside = entries(folder, "aside-");
  EXPECT_EQ(aside.size(), count) << "folders moved aside in " << folder;
  for (const std::string& name : aside) EXPECT_TRUE(std::filesystem::exists(folder / name / "kept")) << name;
}

// Pipes on which the test and its children say "done" to each other.
struct Pipe {
  Pipe() { made = ::pipe(fds) == 0; }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  bool give() const { return ::write(fds[1], "g", 1) == 1; }
  bool take() const {
    char byte = 0;
    return wait_readable(fds[0], 20000) && ::read(fds[0], &byte, 1) == 1;
  }
  int fds[2] = {-1, -1};
  bool made = false;
};

// A member who puts a folder back at `path` as fast as it can, from its
// construction (once the member runs) until stop(), which gives the member's
// exit status (0 when it ran and stopped).
class ReplantingMember {
 public:
  ReplantingMember(uid_t member, gid_t group, const std::filesystem::path& path) {
    if (!started_.made || !stop_.made) return;
    planter_ = run_as(member, group, [this, path] {
      CHILD_EXPECT(started_.give());
      for (int i = 0; i < 10'000'000 && !wait_readable(stop_.fds[0], 0); ++i) ::mkdir(path.c_str(), 0700);
      return 0;
    });
    running_ = started_.take();
  }
  bool running() const { return running_; }
  int stop() { return stop_.give() ? planter_->exit_status(60000) : -1; }

 private:
  Pipe started_, stop_;
  std::unique_ptr<testing::ObjectChild> planter_;
  bool running_ = false;
};

}  // namespace platform
