// What mk900-scan says of a root it finds no scanner in: one that did not
// exist (a mistyped MK900_ROOT), one whose registry is damaged (as the
// service manager and the installer say it too), and another user's root
// this user may not read.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/program_run.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/user_ids.h"

namespace root_messages_test {
namespace {

namespace fs = std::filesystem;

class RootMessages : public platform::testing::RootTest {
 protected:
  // Runs mk900-scan (the file `program`) in the root `root`, as `uid` when
  // given; its stderr.
  std::string scan_errors(const fs::path& root, std::optional<uid_t> uid = std::nullopt,
                          const fs::path& program_file = platform::testing::build_bin_dir() / "mk900-scan") {
    // Stderr goes to a file in the test's own root rather than in `root`, which may be missing or
    // belong to another user; each call truncates it.
    const fs::path errors = root_.path() / "errors";
    const std::string program = program_file.string();
    const std::string output = (root_.path() / "page.png").string();
    // The program's environment holds this one variable alone, so MK900_ROOT picks the root and
    // nothing else of the test's environment reaches the scan.
    const std::string variable = "MK900_ROOT=" + root.string();
    const pid_t child = ::fork();
    if (child == 0) {
      // Opened before the user is changed, so the file is created with the test's own rights.
      const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      // The child's own failures exit with 97, 98 or 99, never 1, so the exit-1 expectation below
      // fails on each and its printed status shows which step failed.
      if (fd < 0 || ::dup2(fd, 2) < 0) ::_exit(97);
      // Supplementary groups, then the gid, then the uid: once setuid drops the administrator's
      // rights, setgroups and setgid could no longer be called. The uid is reused as the gid.
      if (uid && (::setgroups(0, nullptr) != 0 || ::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(98);
      char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--output"),
                      const_cast<char*>(output.c_str()), nullptr};
      // With execve the program is found by its full path alone, and its environment is exactly
      // `envp`.
      char* envp[] = {const_cast<char*>(variable.c_str()), nullptr};
      ::execve(program.c_str(), argv, envp);
      ::_exit(99);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Every call here expects exit 1; otherwise the raw wait status is printed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    // Read only after the child is reaped, so the file holds all it wrote.
    std::ifstream in(errors);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(RootMessages, MistypedRootIsSaidToBeNew) {
  // A name under the test's root that does not exist before the first run.
  const fs::path typo = root_.path() / "mk900-rooot";
  const std::string errors = scan_errors(typo);
  EXPECT_NE(errors.find("no scanner is installed in the system root " + typo.string() + " (MK900_ROOT)"),
            std::string::npos)
      << errors;
  // The message's tail, from the hint about --service on, says that this run created the root.
  EXPECT_NE(errors.find("--service). The root did not exist and was made just now: is MK900_ROOT spelt right?"),
            std::string::npos)
      << errors;
  // The first run made the root, so a second run finds it there and must not repeat the hint.
  EXPECT_EQ(scan_errors(typo).find("made just now"), std::string::npos) << "only the run that made it says so";
}

TEST_F(RootMessages, DamagedRegistryIsNamed) {
  // A real install creates registry.sqlite3 in the test's root before it is damaged.
  const auto installed = platform::testing::run_program("mk900-install", {});
  ASSERT_EQ(installed.exit_code, 0) << installed.errors;
  const fs::path registry = root_.path() / "registry.sqlite3";
  // The write-ahead log and shared-memory files go first, so nothing of the valid database
  // survives beside the overwritten main file.
  for (const char* part : {"-wal", "-shm"}) fs::remove(registry.string() + part);
  // 8192 bytes of 'x': the file has a size but no valid database in it.
  std::ofstream(registry, std::ios::trunc) << std::string(8192, 'x');
  const std::string says = "the registry of the system root " + root_.path().string() + " (MK900_ROOT), " +
                           registry.string() + ", is damaged";
  const std::string errors = scan_errors(root_.path());
  EXPECT_NE(errors.find(says), std::string::npos) << errors;
  // The service manager's and the installer's first registry call say the
  // same, not the error's number.
  const struct {
    const char* program;
    std::vector<std::string> args;
  } others[] = {{"mk900-sc", {"query", "MK900HS_0000_0"}}, {"mk900-install", {}}, {"mk900-install", {"--service"}}};
  // Each of the other programs must fail with exit 1, name itself, and give the same text as
  // mk900-scan.
  for (const auto& other : others) {
    const auto run = platform::testing::run_program(other.program, other.args);
    EXPECT_EQ(run.exit_code, 1) << other.program;
    EXPECT_NE(run.errors.find(std::string(other.program) + ": "), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find(says), std::string::npos) << run.errors;
  }
}

TEST_F(RootMessages, AnotherUsersRootSaysPermissionIsDenied) {
  // Changing to another uid in the child needs the administrator.
  if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs the administrator";
  // A root of this user's, in a folder the other user may enter.
  char folder_name[] = "/tmp/mk900-other-XXXXXX";
  ASSERT_NE(::mkdtemp(folder_name), nullptr);
  const fs::path folder = folder_name;
  // 0755 lets the other user enter the folder and reach the root inside it.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  const fs::path root = folder / "root";
  ::setenv("MK900_ROOT", root.c_str(), 1);
  // MK900_ROOT points at the new root only for this install and is set back to the test's root
  // right after, so later runs use root_.
  const auto installed = platform::testing::run_program("mk900-install", {});
  ::setenv("MK900_ROOT", root_.path().c_str(), 1);
  EXPECT_EQ(installed.exit_code, 0) << installed.errors;
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0) << "readable, yet not the other user's";
  ASSERT_EQ(::chmod(root_.path().c_str(), 0777), 0);  // where the errors are written

  const platform::testing::ReachableProgram scan("mk900-scan");
  ASSERT_FALSE(scan.path().empty()) << scan.error();
  // The scan runs under another uid, with the program from ReachableProgram rather than the build
  // folder.
  const std::string errors = scan_errors(root, platform::testing::unused_user(60000), scan.path());
  // Removed before the checks, so a failed expectation leaves no folder behind.
  fs::remove_all(folder);
  EXPECT_NE(errors.find("permission denied on " + (root / "registry.sqlite3").string()), std::string::npos) << errors;
  // Besides the denial, the message tells how to share the root with a group.
  EXPECT_NE(errors.find("share the root with a group of yours (mk900-install --share-group <group>)"),
            std::string::npos)
      << errors;
}

}  // namespace
}  // namespace root_messages_test
