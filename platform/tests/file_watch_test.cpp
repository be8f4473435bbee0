/*
 * Exercises FolderWatch on a "watched" folder next to an unwatched "outside" folder, both under
 * the fixture's root. Each test changes entries and then calls wait(), which fills a vector with
 * entry names and returns changed, timed_out or stopped. The fixture rebuilds both folders so each
 * case starts with one file named "old" inside. Other tests cover merging repeated changes, stop()
 * called from another thread, and a watch on a folder that does not exist.
 */
#include "platform/file_watch.h"

#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/testing/temp_root.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Long enough never to end a wait that has its change queued already.
constexpr DWORD kPatienceMs = 10000;

class FolderWatchTest : public testing::RootTest {
 protected:
  // folder_ and outside_ are built from root_, a base-class member, so both paths are set before
  // this body runs.
  FolderWatchTest() { fresh_folders(); }

  // The watched folder with one entry "old", and an empty folder beside it.
  void fresh_folders() {
    // remove_all on a missing path removes nothing and does not throw, so the first call and later
    // resets share one path.
    fs::remove_all(folder_);
    fs::remove_all(outside_);
    fs::create_directories(folder_);
    fs::create_directories(outside_);
    write(folder_ / "old", "old");
  }

  // Static so the capture-free case lambdas can call it. A failed ASSERT returns only from write,
  // not from the calling test.
  static void write(const fs::path& path, std::string_view text) {
    // open_always plus append() adds to an existing file, so "more" goes after "old" rather than
    // replacing it.
    File file = File::open(path, FileAccess::write, FileCreation::open_always);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file.append(text.data(), text.size()));
  }

  const fs::path folder_ = root_.path() / "watched";
  const fs::path outside_ = root_.path() / "outside";
};

TEST_F(FolderWatchTest, ReportsEachKindOfChangeByTheEntrysName) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& folder, const fs::path& outside)> change;
    const char* name;
  };
  const Case cases[] = {
      {"created", [](const fs::path& f, const fs::path&) { write(f / "new", "x"); }, "new"},
      {"written and closed", [](const fs::path& f, const fs::path&) { write(f / "old", "more"); }, "old"},
      {"removed", [](const fs::path& f, const fs::path&) { fs::remove(f / "old"); }, "old"},
      {"renamed in",
       [](const fs::path& f, const fs::path& o) {
         // The file is made outside first, so the watched folder sees only the rename's arrival.
         write(o / "x", "x");
         fs::rename(o / "x", f / "in");
       },
       "in"},
      {"renamed out", [](const fs::path& f, const fs::path& o) { fs::rename(f / "old", o / "old"); }, "old"},
      {"folder created", [](const fs::path& f, const fs::path&) { fs::create_directory(f / "sub"); }, "sub"},
  };
  // Each case rebuilds the folders before creating its watch, so the reset's own changes are never
  // reported.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_folders();

    FolderWatch watch(folder_);
    ASSERT_TRUE(watch.watching());
    c.change(folder_, outside_);
    std::vector<std::string> names;
    EXPECT_EQ(watch.wait(names, kPatienceMs), FolderWatch::Wait::changed);
    EXPECT_EQ(names, std::vector<std::string>{c.name});
    // A 0 ms wait returns timed_out at once when nothing is queued.
    EXPECT_EQ(watch.wait(names, 0), FolderWatch::Wait::timed_out) << "each change is reported once";
  }
}

// All four writes happen before one wait, which must merge them: "b" twice and "a" once give ["b",
// "a"], and the outside write is absent.
TEST_F(FolderWatchTest, NamesEachEntryOnceInTheOrderOfItsFirstChange) {
  FolderWatch watch(folder_);
  write(folder_ / "b", "1");
  write(folder_ / "a", "1");
  write(folder_ / "b", "2");
  write(outside_ / "elsewhere", "1");
  std::vector<std::string> names;
  ASSERT_EQ(watch.wait(names, kPatienceMs), FolderWatch::Wait::changed);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a"}));
}

TEST_F(FolderWatchTest, StopEndsTheWaitInProgressAndEveryLaterOne) {
  FolderWatch watch(folder_);
  auto waiting = std::async(std::launch::async, [&] {
    std::vector<std::string> names;
    // Waits with no timeout, so only stop() can end it.
    return watch.wait(names);
  });
  // stop() may run before or after the other thread enters wait; either order must yield stopped.
  watch.stop();
  EXPECT_EQ(waiting.get(), FolderWatch::Wait::stopped);

  // A change made after stop is not reported; every wait keeps returning stopped.
  write(folder_ / "new", "x");
  std::vector<std::string> names;
  EXPECT_EQ(watch.wait(names), FolderWatch::Wait::stopped);
}

TEST_F(FolderWatchTest, AMissingFolderStillTimesOutAndStops) {
  // A missing folder gives watching() false with ERROR_FILE_NOT_FOUND, yet wait and stop still
  // behave as on a live watch.
  FolderWatch watch(root_.path() / "missing");
  EXPECT_FALSE(watch.watching());
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
  std::vector<std::string> names;
  EXPECT_EQ(watch.wait(names, 0), FolderWatch::Wait::timed_out);
  watch.stop();
  EXPECT_EQ(watch.wait(names), FolderWatch::Wait::stopped);
}

}  // namespace
}  // namespace platform
