/*
 * Tests FileReplacement, which writes content under no visible name and only puts it in place of a
 * file when commit is called, and Folder, which opens or makes folders refusing links. start opens
 * or takes the folder, file() appends the content, and commit moves it to the name. Dropping the
 * replacement or committing with Taken::keep when the name is taken leaves the folder as it was.
 * The fixture's names() lists the folder's entries so each test can see what appeared or vanished.
 */
#include "platform/file_replacement.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/temp_root.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class FileReplacementTest : public testing::RootTest {
 protected:
  fs::path folder() const { return root_.path(); }
  fs::path target() const { return folder() / "page.png"; }

  std::set<std::string> names() const {
    std::set<std::string> found;
    // Top-level entries only; the hidden files the tests write sit in this folder.
    for (const auto& entry : fs::directory_iterator(folder())) found.insert(entry.path().filename().string());
    return found;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
};

TEST_F(FileReplacementTest, ContentTakesTheNameOnlyWhenCommitted) {
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "replacing a file" : "a new name");
    if (existed) write(target(), "old");
    const std::set<std::string> before = names();
    FileReplacement replacement = FileReplacement::start(target());
    ASSERT_TRUE(replacement) << last_error();
    ASSERT_TRUE(replacement.file().append("new content", 11));
    // The folder's entries do not change while the content is written.
    EXPECT_EQ(names(), before) << "the content has no name while it is written";
    if (existed) {
      EXPECT_EQ(read(target()), "old");
    }
    ASSERT_TRUE(replacement.commit()) << last_error();
    EXPECT_FALSE(replacement);
    EXPECT_EQ(read(target()), "new content");
    EXPECT_EQ(names(), std::set<std::string>{"page.png"});
    // Clears the name so the next iteration starts with a new name.
    fs::remove(target());
  }
}

TEST_F(FileReplacementTest, DroppedContentLeavesTheFolderAsItWas) {
  write(target(), "old");
  {
    FileReplacement replacement = FileReplacement::start(target());
    ASSERT_TRUE(replacement);
    ASSERT_TRUE(replacement.file().append("partial", 7));
    // Moving leaves one owner; the content is dropped once, when the scope ends, without touching
    // the old file.
    FileReplacement moved = std::move(replacement);
    EXPECT_TRUE(moved);
  }
  EXPECT_EQ(read(target()), "old");
  EXPECT_EQ(names(), std::set<std::string>{"page.png"});
}

TEST_F(FileReplacementTest, AbandonedHiddenFilesOfTheNameAreRemovedAtStart) {
  // Left by writers that died: nobody holds them.
  write(folder() / ".page.png.a1B2c3.part", "dead");
  write(folder() / ".page.png.zzzzzz.part", "dead");
  // A writer that lives holds its file locked.
  write(folder() / ".page.png.LIVE00.part", "alive");
  const int held = ::open((folder() / ".page.png.LIVE00.part").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A writer that is still alive is recognised by this exclusive flock.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // Names of other files, or not of the hidden form, are not touched.
  write(folder() / ".other.png.a1B2c3.part", "x");
  // Seven characters where the removed names have six, so this file does not match the hidden
  // form.
  write(folder() / ".page.png.toolong7.part", "x");
  write(folder() / "page.png.a1B2c3.part", "x");

  FileReplacement replacement = FileReplacement::start(target());
  ASSERT_TRUE(replacement);
  // Only the two unlocked files are gone, and the new replacement adds no entry of its own.
  EXPECT_EQ(names(), (std::set<std::string>{".page.png.LIVE00.part", ".other.png.a1B2c3.part",
                                            ".page.png.toolong7.part", "page.png.a1B2c3.part"}));
  ::close(held);
}

// The folder is held from the start: renaming it, or putting a link to
// another folder under its name, does not move the content elsewhere.
TEST_F(FileReplacementTest, ContentLandsInTheFolderHeldSinceTheStart) {
  const fs::path elsewhere = folder() / "elsewhere";
  fs::create_directory(elsewhere);
  write(elsewhere / "page.png", "theirs");
  for (const bool by_path : {true, false}) {
    SCOPED_TRACE(by_path ? "started by path" : "started in an open folder");
    const fs::path scans = folder() / "scans";
    fs::create_directory(scans);
    FileReplacement replacement = by_path ? FileReplacement::start(scans / "page.png")
                                          : FileReplacement::start(Folder::open_unlinked(scans), "page.png");
    ASSERT_TRUE(replacement);
    ASSERT_TRUE(replacement.file().append("image", 5));
    fs::rename(scans, folder() / "scans.old");
    // A link to elsewhere now stands at the old path, which a new path lookup at commit would
    // follow.
    fs::create_directory_symlink(elsewhere, scans);
    ASSERT_TRUE(replacement.commit());
    EXPECT_EQ(read(folder() / "scans.old" / "page.png"), "image");
    EXPECT_EQ(read(elsewhere / "page.png"), "theirs");
    // Removes only the link; then the renamed folder is cleared so the next iteration can make
    // scans again.
    fs::remove(scans);
    fs::remove_all(folder() / "scans.old");
  }
}

TEST_F(FileReplacementTest, FolderOpenedWithoutLinksRefusesALinkInAnyPart) {
  fs::create_directories(folder() / "a" / "b");
  fs::create_directory_symlink(folder() / "a", folder() / "link");
  EXPECT_TRUE(Folder::open_unlinked(folder() / "a" / "b"));
  // Plain open follows links, while open_unlinked refuses them.
  EXPECT_TRUE(Folder::open(folder() / "link" / "b"));
  for (const fs::path& linked : {folder() / "link", folder() / "link" / "b"}) {
    EXPECT_FALSE(Folder::open_unlinked(linked)) << linked;
    EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED) << linked;
  }
}

// Missing folders are made one part at a time; a link on the way, also one
// that leads nowhere yet, is refused and nothing is made where it leads.
TEST_F(FileReplacementTest, FolderMadeWithoutLinksMakesNothingThroughALink) {
  fs::create_directory(folder() / "a");
  fs::create_directory_symlink(folder() / "a", folder() / "link");
  fs::create_directory_symlink(folder() / "nowhere", folder() / "dangling");
  EXPECT_TRUE(Folder::make_unlinked(folder() / "made" / "deeper"));
  EXPECT_TRUE(fs::is_directory(folder() / "made" / "deeper"));
  EXPECT_TRUE(Folder::make_unlinked(folder() / "made" / "deeper")) << "a folder that is there is opened";
  for (const fs::path& linked : {folder() / "link" / "new", folder() / "dangling" / "new", folder() / "dangling"}) {
    EXPECT_FALSE(Folder::make_unlinked(linked)) << linked;
    EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED) << linked;
  }
  // The refused calls made nothing where the links lead.
  EXPECT_FALSE(fs::exists(folder() / "a" / "new"));
  EXPECT_FALSE(fs::exists(folder() / "nowhere"));
}

// Content that may only take a new name never replaces a file that took
// the name while it was written.
TEST_F(FileReplacementTest, KeptNamesAreNeverReplaced) {
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "the name was taken meanwhile" : "the name stayed free");
    FileReplacement replacement = FileReplacement::start(target());
    ASSERT_TRUE(replacement) << last_error();
    ASSERT_TRUE(replacement.file().append("new content", 11));
    if (taken) write(target(), "another writer's");
    // With keep, commit succeeds only if the name is still free.
    EXPECT_EQ(replacement.commit(FileReplacement::Taken::keep), !taken);
    if (taken) {
      EXPECT_EQ(last_error(), ERROR_ALREADY_EXISTS);
      EXPECT_EQ(read(target()), "another writer's");
    } else {
      EXPECT_FALSE(replacement);
      EXPECT_EQ(read(target()), "new content");
    }
    // Drops any uncommitted content, so page.png is the only entry left in either case.
    replacement = {};
    EXPECT_EQ(names(), std::set<std::string>{"page.png"});
    fs::remove(target());
  }
}

TEST_F(FileReplacementTest, MissingFolderFails) {
  EXPECT_FALSE(FileReplacement::start(folder() / "missing" / "page.png"));
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
  FileReplacement empty;
  // An empty replacement has nothing to commit, so commit fails.
  EXPECT_FALSE(empty.commit());
}

}  // namespace
}  // namespace platform
