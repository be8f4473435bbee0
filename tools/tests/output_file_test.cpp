// What --output writes through: links another user planted in a shared
// folder are refused, the image lands in the folder checked when the scan
// started, and a replaced file keeps its permissions, group and hard links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "devsim/testing/device_test_support.h"
#include "file_content.h"
#include "output_file.h"
#include "planted_link.h"
#include "platform/testing/program_run.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/user_child.h"
#include "platform/testing/user_ids.h"
#include "platform/unix_socket.h"
#include "unprotected_hard_links.h"

namespace output_file_test {
namespace {

namespace fs = std::filesystem;
using scantool::OutputFile;
using tools_testing::file_content;

constexpr uid_t kOtherUser = 65534;

// Writes `text` through --output `given`; the error, empty on success.
std::string write_through(const fs::path& given, const std::string& text, bool finish = true) {
  std::string error;
  auto output = OutputFile::open(given, error);
  if (!output) return error;
  if (!output->write(text.data(), text.size())) return output->failure();
  if (finish && !output->finish(error)) return error;
  return {};
}

struct stat status_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

class OutputFileTest : public platform::testing::RootTest {
 protected:
  // A folder as /tmp is: sticky, anyone may put names in it.
  fs::path shared_folder(const char* name) {
    const fs::path folder = root_.path() / name;
    fs::create_directory(folder);
    EXPECT_EQ(::chmod(folder.c_str(), 01777), 0);
    return folder;
  }
  // An empty folder `name` of `owner` with `mode`, and the caller's private
  // file "secret" beside it, whose text is "secret".
  fs::path folder_beside_secret(const char* name, uid_t owner, mode_t mode) {
    const fs::path folder = root_.path() / name;
    fs::remove_all(folder);
    fs::create_directory(folder);
    EXPECT_EQ(::chown(folder.c_str(), owner, 0), 0);
    EXPECT_EQ(::chmod(folder.c_str(), mode), 0);
    std::ofstream(secret()) << "secret";
    EXPECT_EQ(::chmod(secret().c_str(), 0600), 0);
    return folder;
  }
  fs::path secret() const { return root_.path() / "secret"; }
};

// A link another user planted is not followed where that user may have put
// it: in a folder the user owns, or in one of the caller's that others may
// write (the group or everyone, sticky or not), where only the caller's own
// link is followed, and in a sticky one the folder owner's, as the kernel's
// rule for /tmp has it.
TEST_F(OutputFileTest, LinkAnotherUserPlantedInASharedFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link another user's ownership needs the administrator";
  const fs::path secret = this->secret();
  const fs::path secret_folder = root_.path() / "private";
  fs::create_directory(secret_folder);
  enum Refusal { followed, in_sticky_folder, in_shared_folder, in_users_folder };
  struct Case {
    const char* what;
    mode_t folder_mode;
    uid_t folder_owner;
    uid_t link_owner;
    bool link_to_folder;  // the link is a folder of the path, not its file
    Refusal refusal;
  } cases[] = {
      {"another user's link in a shared folder", 01777, 0, kOtherUser, false, in_sticky_folder},
      {"another user's link to a folder of the path", 01777, 0, kOtherUser, true, in_sticky_folder},
      {"the caller's own link", 01777, 0, 0, false, followed},
      {"the caller's own link in another user's folder", 0755, kOtherUser, 0, false, followed},
      {"another user's link in a folder of the caller's no one else may write", 0755, 0, kOtherUser, false, followed},
      {"another user's link in a folder of the caller's that is not sticky", 0777, 0, kOtherUser, false,
       in_shared_folder},
      {"another user's link in a folder the caller's group may write", 02775, 0, kOtherUser, false, in_shared_folder},
      {"another user's link to a folder of the path in a group's folder", 02775, 0, kOtherUser, true, in_shared_folder},
      {"another user's link in a sticky folder the group may write", 03770, 0, kOtherUser, false, in_sticky_folder},
      {"the caller's own link in a folder the group may write", 02775, 0, 0, false, followed},
      {"the folder owner's link in a shared folder of another user", 01777, kOtherUser, kOtherUser, false,
       in_users_folder},
      {"the folder owner's link in another user's folder", 0755, kOtherUser, kOtherUser, false, in_users_folder},
      {"the folder owner's link to a folder of the path", 0755, kOtherUser, kOtherUser, true, in_users_folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = folder_beside_secret("tmp", c.folder_owner, c.folder_mode);
    const fs::path link = folder / (c.link_to_folder ? "planted" : "page.png");
    fs::create_symlink(c.link_to_folder ? secret_folder : secret, link);
    ASSERT_EQ(::lchown(link.c_str(), c.link_owner, c.link_owner), 0);
    const fs::path given = c.link_to_folder ? link / "page.png" : link;
    const fs::path reached = c.link_to_folder ? secret_folder / "page.png" : secret;

    const std::string error = write_through(given, "image");
    if (c.refusal == followed) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(file_content(reached), "image");
    } else {
      const std::string in_shared = " in the shared folder " + folder.string() + " belongs to nobody (uid 65534), ";
      const std::string where = c.refusal == in_sticky_folder ? in_shared + "not to you or the folder's owner"
                                : c.refusal == in_shared_folder
                                    ? in_shared + "not to you"
                                    : " in " + folder.string() + ", a folder of nobody (uid 65534), belongs to " +
                                          "nobody (uid 65534), not to you";
      EXPECT_EQ(error,
                "cannot write " + given.string() + ": the link " + link.string() + where + "; it is not followed");
      EXPECT_EQ(file_content(secret), "secret");
      EXPECT_FALSE(fs::exists(secret_folder / "page.png"));
    }
    fs::remove(secret_folder / "page.png");
  }
}

// The folder a program writes its files into is made only where the rule
// lets its path lead: through another user's link in that user's folder
// nothing is made, the caller's own link there is followed, and a file at
// the folder's name is said to be one.
TEST_F(OutputFileTest, FolderIsMadeOnlyWhereTheLinksOfItsPathMayLead) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link another user's ownership needs the administrator";
  tools_testing::PlantedLink planted;
  ASSERT_NO_FATAL_FAILURE(tools_testing::plant_link(root_.path(), planted));
  const fs::path& theirs = planted.folder;
  const fs::path& secret_folder = planted.target;
  fs::create_directory_symlink(secret_folder, theirs / "mine");
  std::ofstream(theirs / "file") << "a file";
  const struct {
    const char* what;
    fs::path given;
    std::string error;
    fs::path folder;  // where the folder would be made
  } rows[] = {
      {"another user's link", planted.link / "pages" / "new", planted.refusal(), secret_folder / "pages"},
      {"the caller's own link", theirs / "mine" / "pages" / "new", "", secret_folder / "pages" / "new"},
      {"a file at the name", theirs / "file", "it is not a folder", theirs / "file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::string error;
    EXPECT_EQ(scantool::make_output_folder(row.given, error), row.error.empty());
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(fs::is_directory(row.folder), row.error.empty());
  }
}

// A replaced file keeps its permissions; a file with other hard links is
// written in place so that every name shows the image, and stays as it was
// until the image is complete. In a shared folder a hard link may be a plant,
// and the file is replaced instead.
TEST_F(OutputFileTest, ReplacedFileKeepsItsPermissionsAndLinks) {
  const fs::path page = root_.path() / "page.png";
  std::ofstream(page) << "old";
  ASSERT_EQ(::chmod(page.c_str(), 0600), 0);
  ASSERT_EQ(write_through(page, "image"), "");
  EXPECT_EQ(file_content(page), "image");
  EXPECT_EQ(status_of(page).st_mode & 07777, 0600u);

  const fs::path other_name = root_.path() / "also.png";
  fs::create_hard_link(page, other_name);
  ASSERT_EQ(::chmod(page.c_str(), 0640), 0);
  EXPECT_EQ(write_through(page, "unfinished", false), "");
  EXPECT_EQ(file_content(other_name), "image") << "an unfinished image leaves the file as it was";
  ASSERT_EQ(write_through(page, "new"), "");
  EXPECT_EQ(file_content(other_name), "new");
  EXPECT_EQ(status_of(page).st_ino, status_of(other_name).st_ino);
  EXPECT_EQ(status_of(page).st_mode & 07777, 0640u);

  const fs::path shared = shared_folder("tmp");
  const fs::path planted = shared / "page.png";
  fs::create_hard_link(page, planted);
  ASSERT_EQ(write_through(planted, "scan"), "");
  EXPECT_EQ(file_content(planted), "scan");
  EXPECT_EQ(file_content(page), "new") << "the other names of a file in a shared folder are left alone";
  EXPECT_EQ(status_of(planted).st_mode & 07777, 0640u);
}

// Where the kernel lets any user link any file, a file with other names in
// a folder another user may write may be linked to a file of the caller's
// it leads the page into: it is replaced, the caller's file left as it
// was. Where no one else may write, the link is the caller's own and is
// written through.
TEST_F(OutputFileTest, HardLinkAnotherUserMayHavePlantedIsReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching off the protection of hard links needs the administrator";
  const tools_testing::UnprotectedHardLinks unprotected;
  if (!unprotected) GTEST_SKIP() << "the kernel's protection of hard links cannot be switched off here";
  const fs::path secret = this->secret();
  const struct {
    const char* what;
    mode_t folder_mode;
    uid_t folder_owner;
    bool replaced;
  } cases[] = {
      {"a folder the caller's group may write", 02775, 0, true},
      {"a folder anyone may write", 0777, 0, true},
      {"another user's folder", 0755, kOtherUser, true},
      {"a folder no one else may write", 0755, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = folder_beside_secret("linked", c.folder_owner, c.folder_mode);
    fs::create_hard_link(secret, folder / "page.png");

    EXPECT_EQ(write_through(folder / "page.png", "image"), "");
    EXPECT_EQ(file_content(folder / "page.png"), "image");
    EXPECT_EQ(file_content(secret), c.replaced ? "secret" : "image");
  }
}

// A user whose folder root scans into swaps a folder of the output's path
// for a link to root's private folder while the scan runs: the image still
// lands in the folder that was checked, and root's file stays as it was.
// The user acts on folders it holds open, so it needs no way into the
// test's own folders.
TEST_F(OutputFileTest, FolderSwappedForALinkDuringTheScanKeepsTheImageWhereItWasChecked) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs the administrator";
  const fs::path secret_folder = root_.path() / "private";
  fs::create_directory(secret_folder);
  const fs::path secret = secret_folder / "page.png";
  std::ofstream(secret) << "secret";
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const fs::path users = root_.path() / "users";
  fs::create_directories(users / "scans");
  ASSERT_EQ(::chown(users.c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(::chown((users / "scans").c_str(), kOtherUser, kOtherUser), 0);
  const platform::UniqueFd held(::open(users.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held.valid());

  std::string error;
  auto output = OutputFile::open(users / "scans" / "page.png", error);
  ASSERT_TRUE(output) << error;
  ASSERT_TRUE(output->write("image", 5));
  platform::testing::UserChild swapper(kOtherUser, kOtherUser, [&] {
    CHILD_CHECK(::renameat(held.get(), "scans", held.get(), "scans.old") == 0);
    CHILD_CHECK(::symlinkat(secret_folder.c_str(), held.get(), "scans") == 0);
    return 0;
  });
  ASSERT_EQ(swapper.Wait(), 0);
  ASSERT_EQ(fs::read_symlink(users / "scans"), secret_folder);

  ASSERT_TRUE(output->finish(error)) << error;
  EXPECT_EQ(file_content(secret), "secret");
  EXPECT_EQ(status_of(secret).st_mode & 07777, 0600u);
  EXPECT_EQ(file_content(users / "scans.old" / "page.png"), "image");
}

// A replaced file keeps its group with its mode. A user who may not give
// the file its group keeps their own, and that group gets no more than
// others do.
TEST_F(OutputFileTest, ReplacedFileKeepsItsGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file another group and acting as another user need the administrator";
  const gid_t group = platform::testing::unused_group(63700);
  const fs::path page = root_.path() / "page.png";
  std::ofstream(page) << "old";
  ASSERT_EQ(::chown(page.c_str(), 0, group), 0);
  ASSERT_EQ(::chmod(page.c_str(), 0640), 0);
  ASSERT_EQ(write_through(page, "image"), "");
  EXPECT_EQ(file_content(page), "image");
  EXPECT_EQ(status_of(page).st_gid, group);
  EXPECT_EQ(status_of(page).st_mode & 07777, 0640u);

  const fs::path folder = root_.path() / "theirs";
  fs::create_directory(folder);
  ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
  std::ofstream(folder / "page.png") << "old";
  ASSERT_EQ(::chown((folder / "page.png").c_str(), kOtherUser, group), 0);
  ASSERT_EQ(::chmod((folder / "page.png").c_str(), 0640), 0);
  const platform::UniqueFd held(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held.valid());
  platform::testing::UserChild writer(kOtherUser, kOtherUser, [&] {
    CHILD_CHECK(::fchdir(held.get()) == 0);
    const std::string failure = write_through("page.png", "image");
    CHILD_CHECK(failure.empty());
    return 0;
  });
  ASSERT_EQ(writer.Wait(), 0);
  EXPECT_EQ(file_content(folder / "page.png"), "image");
  EXPECT_EQ(status_of(folder / "page.png").st_gid, kOtherUser);
  EXPECT_EQ(status_of(folder / "page.png").st_mode & 07777, 0600u);

  // Another user's file passes nothing on: one planted set-id and writable
  // by all in a folder everyone may write gives the page neither.
  const fs::path shared = root_.path() / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  std::ofstream(shared / "page.png") << "planted";
  ASSERT_EQ(::chown((shared / "page.png").c_str(), kOtherUser, group), 0);
  ASSERT_EQ(::chmod((shared / "page.png").c_str(), 04777), 0);
  ASSERT_EQ(write_through(shared / "page.png", "image"), "");
  EXPECT_EQ(file_content(shared / "page.png"), "image");
  EXPECT_EQ(status_of(shared / "page.png").st_uid, 0u);
  EXPECT_EQ(status_of(shared / "page.png").st_mode & 07022, 0u);
}

// In a shared folder, a user swaps the FIFO root scans into for a link to a
// file of root's just before the tool opens it: the tool writes only to the
// object it checked, and root's file stays as it was.
TEST_F(OutputFileTest, FifoSwappedForALinkBeforeItIsOpenedIsNotWrittenThrough) {
  devsim::testing::RunningEmulator emulator;
  ASSERT_TRUE(emulator.started());
  const fs::path secret = root_.path() / "secret";
  std::ofstream(secret) << "secret";
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const fs::path fifo = shared_folder("tmp") / "page.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const platform::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader.valid());
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  platform::testing::ProgramPlace place;
  place.variables = {"LD_PRELOAD=" + (platform::testing::build_lib_dir() / "libswap_on_open.so").string(),
                     "MK900_TEST_SWAP=" + fifo.string(), "MK900_TEST_SWAP_TO=" + secret.string(),
                     // (the preloaded library comes before the sanitizer's own)
                     "ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") + ":verify_asan_link_order=0"};
  const platform::testing::ProgramResult run = platform::testing::run_program(
      "mk900-scan", {"--via", "driver", "--resolution", "100", "--area", "0,0,10,10", "--output", fifo.string()},
      place);
  ASSERT_TRUE(fs::is_symlink(fifo)) << "the name was swapped: " << run.errors;
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.errors.find("cannot write " + fifo.string() + ": it was replaced while it was opened"),
            std::string::npos)
      << run.errors;
  EXPECT_EQ(file_content(secret), "secret");
}

// With the page on standard output, the summary line goes to stderr and the
// pipe holds the PNG alone.
TEST_F(OutputFileTest, PageOnStandardOutputLeavesTheSummaryOutOfIt) {
  devsim::testing::RunningEmulator emulator;
  ASSERT_TRUE(emulator.started());
  const platform::testing::ProgramResult run = platform::testing::run_program(
      "mk900-scan", {"--via", "driver", "--resolution", "100", "--area", "0,0,10,10", "--output", "/dev/stdout"});
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  ASSERT_GE(run.output.size(), 12u);
  EXPECT_EQ(run.output.substr(1, 3), "PNG");
  EXPECT_EQ(run.output.substr(run.output.size() - 8, 4), "IEND") << "nothing after the image";
  EXPECT_NE(run.errors.find("/dev/stdout: "), std::string::npos) << run.errors;
}

// An image that may only take a new name never replaces what is there: a
// file or a link at the name, or a file another writer put there while the
// image was written.
TEST_F(OutputFileTest, ImageForANewNameNeverReplacesAFile) {
  const fs::path earlier = root_.path() / "earlier.png";
  std::ofstream(earlier) << "earlier page";
  const fs::path dangling = root_.path() / "dangling.png";
  fs::create_symlink(root_.path() / "nowhere.png", dangling);
  for (const fs::path& taken : {earlier, dangling}) {
    SCOPED_TRACE(taken);
    std::string error;
    EXPECT_FALSE(OutputFile::open(taken, error, OutputFile::Existing::refuse));
    EXPECT_EQ(error, "cannot write " + taken.string() + ": file exists");
  }
  EXPECT_EQ(file_content(earlier), "earlier page");
  EXPECT_FALSE(fs::exists(root_.path() / "nowhere.png"));

  const fs::path raced = root_.path() / "raced.png";
  std::string error;
  auto output = OutputFile::open(raced, error, OutputFile::Existing::refuse);
  ASSERT_TRUE(output) << error;
  ASSERT_TRUE(output->write("page", 4));
  std::ofstream(raced) << "another writer's page";
  EXPECT_FALSE(output->finish(error));
  EXPECT_EQ(error, "cannot write " + raced.string() + ": file exists");
  EXPECT_EQ(file_content(raced), "another writer's page");

  const fs::path fresh = root_.path() / "fresh.png";
  output = OutputFile::open(fresh, error, OutputFile::Existing::refuse);
  ASSERT_TRUE(output) << error;
  ASSERT_TRUE(output->write("page", 4));
  ASSERT_TRUE(output->finish(error)) << error;
  EXPECT_EQ(file_content(fresh), "page");

  // Asked for the next free name instead, the image takes the first name
  // it is given that no writer took meanwhile.
  const fs::path first = root_.path() / "page-1.png";
  output = OutputFile::open(first, error, OutputFile::Existing::refuse);
  ASSERT_TRUE(output) << error;
  int number = 1;
  output->take_free_name([&] { return "page-" + std::to_string(++number) + ".png"; });
  ASSERT_TRUE(output->write("page", 4));
  std::ofstream(first) << "another writer's page";
  std::ofstream(root_.path() / "page-2.png") << "a third writer's page";
  ASSERT_TRUE(output->finish(error)) << error;
  EXPECT_EQ(file_content(first), "another writer's page");
  EXPECT_EQ(file_content(root_.path() / "page-2.png"), "a third writer's page");
  EXPECT_EQ(file_content(root_.path() / "page-3.png"), "page");
}

}  // namespace
}  // namespace output_file_test
