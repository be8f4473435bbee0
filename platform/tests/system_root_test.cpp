/*
 * Tests the folder that holds the platform's state, which MK900_ROOT points at: SystemRoot::check
 * reports whether the root and its subfolders are safe to use and never changes them, while the
 * folder accessors create what is missing. Each test builds folders under the RootTest temporary
 * folder and points MK900_ROOT there. SystemRoot::check returns a verdict and fills a text that
 * names the offending path and the reason. The tests also check that a refused root gets no
 * folders, registry keys or kernel objects, and that without any environment the location falls
 * back to the user's home folder from the password database.
 */
#include "platform/system_root.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/event.h"
#include "platform/registry.h"
#include "platform/testing/temp_root.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Masks with 07777 so that only the permission bits remain, with setuid, setgid and sticky kept
// and the file-type bits dropped; 01777 then compares unequal to 0777. If stat fails, a test
// failure is recorded and the zeroed st gives 0.
mode_t mode_of(const fs::path& dir) {
  struct stat st {};
  EXPECT_EQ(::stat(dir.c_str(), &st), 0) << dir;
  return st.st_mode & 07777;
}

// Sets an environment variable (or unsets it) for the object's life.
class EnvSetting {
 public:
  EnvSetting(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string, because a later setenv or unsetenv may invalidate the
    // pointer getenv returned, and the destructor needs it to restore the variable.
    if (const char* old = std::getenv(name)) previous_ = old;
    // A null value means the variable is absent for the object's life, not set to an empty text.
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Restores the state seen at construction: the old value if there was one, otherwise no variable
  // at all.
  ~EnvSetting() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Kept as a pointer, not a copy, so the name's storage must outlive the object; the tests pass
  // string literals.
  const char* name_;
  std::optional<std::string> previous_;
};

// Runs in a temporary root from RootTest, whose folder root_ gives the place to build test roots.
class SystemRootTest : public testing::RootTest {
 protected:
  // An existing folder of `mode` made the root.
  fs::path root_with_mode(const char* name, mode_t mode) {
    // The folder is created under the fixture's temporary folder, so every case gets its own root.
    const fs::path dir = root_.path() / name;
    // mkdir's mode is reduced by the umask, so the exact mode is set with chmod afterwards; this
    // is how 0777 and 01777 are reached.
    EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0);
    EXPECT_EQ(::chmod(dir.c_str(), mode), 0);
    ::setenv("MK900_ROOT", dir.c_str(), 1);
    return dir;
  }
};

TEST_F(SystemRootTest, AnExistingRootIsCheckedAndNeverChanged) {
  struct Case {
    const char* name;
    mode_t mode;
    bool usable;
  };
  // Owner-only bits and read or search bits for group and others pass. Any group or other write
  // bit is refused, and the sticky bit does not rescue a folder everyone can write.
  for (const Case& c : {Case{"private", 0700, true}, Case{"readable", 0755, true}, Case{"group", 0770, false},
                        Case{"everyone", 0777, false}, Case{"sticky", 01777, false}}) {
    SCOPED_TRACE(c.name);
    const fs::path dir = root_with_mode(c.name, c.mode);
    std::string problem;
    // The verdict comes back as the result, and the reason text only fills when the check refuses.
    EXPECT_EQ(SystemRoot::check(problem), c.usable) << problem;
    if (!c.usable) {
      EXPECT_NE(problem.find(dir.string()), std::string::npos) << problem;
      EXPECT_NE(problem.find("writable by other users"), std::string::npos) << problem;
    }
    // root() gives the configured folder even when check refuses it.
    EXPECT_EQ(SystemRoot::root(), dir);
    // Refused folders are not tightened either, so the check reads permissions and never repairs
    // them.
    EXPECT_EQ(mode_of(dir), c.mode) << "the mode of an existing folder is left alone";
  }
}

TEST_F(SystemRootTest, AFolderBelowTheRootIsCheckedToo) {
  const fs::path dir = root_with_mode("root", 0700);
  // The root itself is private; only its run subfolder is open, so the refusal comes from the
  // subfolder.
  ASSERT_EQ(::mkdir((dir / "run").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((dir / "run").c_str(), 0777), 0);
  std::string problem;
  EXPECT_FALSE(SystemRoot::check(problem));
  EXPECT_NE(problem.find((dir / "run").string()), std::string::npos) << problem;
  EXPECT_EQ(mode_of(dir / "run"), 0777u);
}

TEST_F(SystemRootTest, FoldersItCreatesArePrivate) {
  // Neither folder exists yet. A missing root is not an error, and the check must pass without
  // creating anything.
  const fs::path dir = root_.path() / "new" / "root";
  ::setenv("MK900_ROOT", dir.c_str(), 1);
  std::string problem;
  ASSERT_TRUE(SystemRoot::check(problem)) << problem;
  // Only the accessor calls in the loop below create folders, including the missing intermediate
  // "new".
  EXPECT_FALSE(fs::exists(root_.path() / "new")) << "the check makes nothing";
  for (const fs::path& created : {root_.path() / "new", dir, SystemRoot::system_dir(), SystemRoot::run_dir(),
                                  SystemRoot::objects_dir(), SystemRoot::common_files_dir()}) {
    EXPECT_EQ(mode_of(created), 0700u) << created;
  }
}

// In a root the check refuses, or below a folder that others may change,
// the platform makes no folder and opens no registry or kernel object.
TEST_F(SystemRootTest, NothingIsMadeOrOpenedInARefusedRoot) {
  const fs::path open_above = root_.path() / "open";
  ASSERT_EQ(::mkdir(open_above.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(open_above.c_str(), 0777), 0);
  const fs::path below_open = open_above / "root";
  ASSERT_EQ(::mkdir(below_open.c_str(), 0700), 0);
  struct Case {
    const char* name;
    fs::path root;
    const char* reason;
  };
  // The two ways a root is refused: the root itself is writable by others, or a folder above it
  // is. Both case roots are built before the loop runs.
  for (const Case& c : {Case{"everyone's", root_with_mode("everyone", 0777), "writable by other users"},
                        Case{"below an open folder", below_open, "above the root"}}) {
    SCOPED_TRACE(c.name);
    ::setenv("MK900_ROOT", c.root.c_str(), 1);
    std::string problem;
    EXPECT_FALSE(SystemRoot::check(problem));
    EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
    // Called only for their side effects; in a refused root they must create nothing, which the
    // last check below proves.
    SystemRoot::system_dir();
    SystemRoot::objects_dir();
    RegKey key;
    // Registry writes under a refused root fail with access denied instead of creating files.
    EXPECT_EQ(key.create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Refused"), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(Event::create("Global\\refused", true, false));
    // An empty root shows that no folder, registry store or object file appeared.
    EXPECT_TRUE(fs::is_empty(c.root));
  }
}

TEST_F(SystemRootTest, WithoutHomeTheRootIsInTheUsersHomeFolder) {
  // All three variables are removed for the test and restored afterwards, so the location can come
  // only from the passwd entry's home folder.
  EnvSetting root("MK900_ROOT", nullptr), state("XDG_STATE_HOME", nullptr), home("HOME", nullptr);
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(SystemRoot::location(), fs::path(entry->pw_dir) / ".local" / "state" / "mk900");
}

}  // namespace
}  // namespace platform
