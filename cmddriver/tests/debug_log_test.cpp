/*
 * Tests CDebugLog, which is built from a library path and takes its level and save folder from a
 * registry key and from an INI file beside that library. Each test writes its settings under a
 * temporary root first and only then constructs the log. The log is then checked for how it picks
 * the level, how it forms the log path, its line format and size limit, its binary dumps, and how
 * it refuses folders or files it must not touch. The last two tests need root to give folders and
 * files to another uid, and are skipped otherwise.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "cmddriver/debug_log.h"
#include "platform/registry.h"
#include "platform/system_root.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/user_ids.h"

namespace {

namespace fs = std::filesystem;

// Fixture on RootTest, whose root_ gives each test its own temporary root; the helpers write
// settings under it before a test builds its CDebugLog.
class DebugLogTest : public platform::testing::RootTest {
 protected:
  // The path handed to the CDebugLog constructor; the INI is looked for in the same lib folder,
  // which is why set_ini writes there.
  fs::path library() const { return root_.path() / "lib" / "libMK900.so"; }

  // Creates the debug-settings key and writes only the values given, so a test can have the key
  // with no DEBUGLEVEL or no SAVEPATH. ASSERT_EQ in a void helper returns only from the helper, so
  // the calling test goes on after a failure here.
  void set_registry(std::optional<DWORD> level, std::optional<std::string> save_path) {
    platform::RegKey key;
    ASSERT_EQ(key.create(HKEY_LOCAL_MACHINE, cmddriver::kDebugSettingsKey), ERROR_SUCCESS);
    if (level) {
      ASSERT_EQ(key.set_dword("DEBUGLEVEL", *level), ERROR_SUCCESS);
    }
    if (save_path) {
      ASSERT_EQ(key.set_string("SAVEPATH", *save_path), ERROR_SUCCESS);
    }
  }

  // An [Other] section with ISISLevel=9 comes before [DEBUG], and the DEBUG value has spaces
  // around '=', so a level of 9 would show the wrong section being read.
  void set_ini(int isis_level) {
    fs::create_directories(library().parent_path());
    std::ofstream(root_.path() / "lib" / "libMK900.ini")
        << "[Other]\nISISLevel=9\n[DEBUG]\nISISLevel = " << isis_level << "\n";
  }

  // Binary mode keeps "\r\n" endings as written, so the finds below can match them; a missing file
  // gives an empty string.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

// Each case expects the larger of DEBUGLEVEL and the INI's ISISLevel: {3, 5} gives 5 and {6, 2}
// gives 6, and a missing value counts as nothing. Without the key the INI is ignored and the level
// stays 0.
TEST_F(DebugLogTest, LevelIsTheLargerOfRegistryAndIni) {
  struct Case {
    std::optional<DWORD> debug_level;
    std::optional<int> isis_level;
    bool key;
    DWORD expected;
  } cases[] = {
      {3, 5, true, 5},
      {7, std::nullopt, true, 7},
      {6, 2, true, 6},
      {std::nullopt, 4, true, 4},
      {std::nullopt, 5, false, 0},  // the INI is read only when the key exists
  };
  for (const Case& c : cases) {
    // A fresh root per case, apart from the fixture's root_, so the log is built from this root's
    // lib folder.
    platform::testing::TempRoot root;
    fs::create_directories(root.path() / "lib");
    if (c.key) {
      platform::RegKey key;
      ASSERT_EQ(key.create(HKEY_LOCAL_MACHINE, cmddriver::kDebugSettingsKey), ERROR_SUCCESS);
      if (c.debug_level) key.set_dword("DEBUGLEVEL", *c.debug_level);
      key.set_string("SAVEPATH", (root.path() / "Logs").string());
    }
    // Written with no spaces around '=' and no trailing newline, unlike set_ini.
    if (c.isis_level) std::ofstream(root.path() / "lib" / "libMK900.ini") << "[DEBUG]\nISISLevel=" << *c.isis_level;
    CDebugLog log(root.path() / "lib" / "libMK900.so");
    EXPECT_EQ(log.level(), c.expected);
  }
}

// SAVEPATH with or without a trailing '/' gives the same log path with exactly one separator. The
// Logs folder is not made by the test, so the last check shows the log creates it.
TEST_F(DebugLogTest, SavePathGetsOneSeparator) {
  for (const std::string suffix : {"", "/"}) {
    set_registry(1, (root_.path() / "Logs").string() + suffix);
    CDebugLog log(library());
    EXPECT_EQ(std::string(log.log_path()), (root_.path() / "Logs" / "DiViduRazDbg.txt").string());
  }
  EXPECT_TRUE(fs::is_directory(root_.path() / "Logs"));
}

// With no key and no INI the level is 0 and the log lives in the system root's Windows folder. A
// level-0 print is written and ends in "\r\n", while a level-1 print is dropped because 1 exceeds
// the level.
TEST_F(DebugLogTest, WithoutSettingsTheWindowsFolderHoldsTheLog) {
  CDebugLog log(library());
  EXPECT_EQ(log.level(), 0u);
  EXPECT_EQ(fs::path(log.log_path()), platform::SystemRoot::windows_dir() / "DiViduRazDbg.txt");
  log.DebugPrint(0, "always %d", 0);
  log.DebugPrint(1, "never");
  const std::string text = read(log.log_path());
  EXPECT_NE(text.find("always 0\r\n"), std::string::npos);
  EXPECT_EQ(text.find("never"), std::string::npos);
}

// The file opens with a "Start debug" banner and a line of 73 stars. Each line has a prefix
// containing "s)\t" and ", \t". A 600-character message is not written, yet last_counter still
// advances for it.
TEST_F(DebugLogTest, LinesCarryPrefixAndLongLinesAreDropped) {
  set_registry(1, (root_.path() / "Logs").string());
  CDebugLog log(library());
  log.DebugPrint(1, "short %s", "line");
  const int64_t before = log.last_counter();
  log.DebugPrint(1, "%s", std::string(600, 'x').c_str());
  EXPECT_GT(log.last_counter(), before);
  const std::string text = read(log.log_path());
  EXPECT_NE(text.find("************  Start debug :"), std::string::npos);
  EXPECT_NE(text.find(std::string(73, '*') + "\r\n"), std::string::npos);
  const auto pos = text.find("short line\r\n");
  ASSERT_NE(pos, std::string::npos);
  // Cuts the text from just after the previous '\n' up to the message, leaving only that line's
  // prefix.
  const std::string line = text.substr(text.rfind('\n', pos) + 1, pos - text.rfind('\n', pos) - 1);
  EXPECT_NE(line.find("s)\t"), std::string::npos) << line;
  EXPECT_NE(line.find(", \t"), std::string::npos) << line;
  EXPECT_EQ(text.find("xxxxxxxx"), std::string::npos);
}

// At level 8, DebugCreateFile starts the dump and each DebugSaveFileBin appends, so two 4-byte
// saves give "abcdabcd". A level-9 save is skipped and never creates its file.
TEST_F(DebugLogTest, DumpsFollowTheLevelAndAppend) {
  set_registry(8, (root_.path() / "Logs").string());
  CDebugLog log(library());
  const char block[] = "abcd";
  log.DebugCreateFile(8, "WhiteShading.raw");
  log.DebugSaveFileBin(8, "WhiteShading.raw", block, 4);
  log.DebugSaveFileBin(8, "WhiteShading.raw", block, 4);
  log.DebugSaveFileBin(9, "ImageToAP1.raw", block, 4);
  EXPECT_EQ(read(root_.path() / "Logs" / "WhiteShading.raw"), "abcdabcd");
  EXPECT_FALSE(fs::exists(root_.path() / "Logs" / "ImageToAP1.raw"));
}

// A 240-character folder name leaves log_path empty, and neither the log nor a dump is written
// under that folder.
TEST_F(DebugLogTest, OverlongFoldersWriteNothing) {
  const std::string deep = (root_.path() / std::string(240, 'd')).string();
  set_registry(8, deep);
  CDebugLog log(library());
  EXPECT_STREQ(log.log_path(), "");
  log.DebugPrint(0, "lost");
  log.DebugSaveFileBin(0, "dump.raw", "x", 1);
  EXPECT_FALSE(fs::exists(fs::path(deep) / "DiViduRazDbg.txt"));
}

// A folder under /tmp, removed at the end.
class OutsideFolder {
 public:
  // mkdtemp fills in the XXXXXX in place. On failure path_ stays empty, and the error_code in the
  // destructor makes removal failures silent.
  OutsideFolder() {
    std::string pattern = "/tmp/mk900-savepath-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~OutsideFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// SAVEPATH is honoured inside the root and in the user's own folders; any
// other folder is refused, said in the root's log folder, and written
// nothing.
TEST_F(DebugLogTest, SavePathOutsideTheUsersOwnFoldersIsRefused) {
  // chown to another uid needs an effective uid of 0.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to other users";
  const uid_t other = platform::testing::unused_user(66000);
  struct Case {
    const char* name;
    bool honoured;
    // Makes the folder SAVEPATH names, given a fresh folder outside the root.
    fs::path (*make)(const fs::path& outside, const fs::path& root, uid_t other);
  } cases[] = {
      {"the user's own folder", true, [](const fs::path& o, const fs::path&, uid_t) { return o; }},
      {"a folder of the root", true, [](const fs::path&, const fs::path& r, uid_t) { return r / "Logs"; }},
      {"another user's folder", false,
       [](const fs::path& o, const fs::path&, uid_t u) { return ::chown(o.c_str(), u, u) == 0 ? o : fs::path(); }},
      {"another user's folder in the root", false,
       [](const fs::path&, const fs::path& r, uid_t u) {
         // A failed chown returns an empty path, which the ASSERT_FALSE below catches.
         fs::create_directory(r / "Theirs");
         return ::chown((r / "Theirs").c_str(), u, u) == 0 ? r / "Theirs" : fs::path();
       }},
      {"a folder others may write", false,
       [](const fs::path& o, const fs::path&, uid_t) { return ::chmod(o.c_str(), 0777) == 0 ? o : fs::path(); }},
      {"the user's folder through a link", false,
       [](const fs::path& o, const fs::path&, uid_t) {
         fs::create_directory(o / "real");
         fs::create_directory_symlink(o / "real", o / "link");
         return o / "link";
       }},
  };
  // Each case gets a fresh root and outside folder. The log lives in an inner scope so it is
  // destroyed before the files are checked. A refused folder sends the log to the Windows folder,
  // with a "SAVEPATH refused: <folder>" line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::TempRoot root;
    OutsideFolder outside;
    const fs::path folder = c.make(outside.path(), root.path(), other);
    ASSERT_FALSE(folder.empty());
    set_registry(1, folder.string());
    {
      CDebugLog log(library());
      log.DebugSaveFileBin(1, "dump.raw", "x", 1);
    }
    const fs::path fallback = platform::SystemRoot::windows_dir() / "DiViduRazDbg.txt";
    EXPECT_EQ(fs::exists(folder / "DiViduRazDbg.txt"), c.honoured);
    EXPECT_EQ(fs::exists(folder / "dump.raw"), c.honoured);
    EXPECT_EQ(read(fallback).find("SAVEPATH refused: " + folder.string()) != std::string::npos, !c.honoured);
  }
}

// In the log's folder a link or another user's file planted under the name
// of the log or a dump is neither followed nor cut nor added to.
TEST_F(DebugLogTest, PlantedLinksAndOtherUsersFilesAreLeftAlone) {
  // Two names are links to a file outside the root and two are regular files chowned to another
  // uid. Level 9 lets every call below run, and the victim keeping "keep" shows no link was
  // followed, truncated or appended to.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  const uid_t other = platform::testing::unused_user(66000);
  const fs::path logs = root_.path() / "Logs";
  fs::create_directories(logs);
  OutsideFolder outside;
  const fs::path victim = outside.path() / "victim";
  std::ofstream(victim) << "keep";
  struct Planted {
    const char* name;
    bool link;
  } planted[] = {{"DiViduRazDbg.txt", true}, {"Calibration.raw", true}, {"Shading.raw", false}, {"Gain.raw", false}};
  for (const Planted& p : planted) {
    if (p.link) {
      fs::create_symlink(victim, logs / p.name);
    } else {
      std::ofstream(logs / p.name) << "keep";
      ASSERT_EQ(::chown((logs / p.name).c_str(), other, other), 0);
    }
  }
  set_registry(9, logs.string());
  {
    CDebugLog log(library());
    log.DebugPrint(1, "a line");
    log.DebugCreateFile(8, "Calibration.raw");
    log.DebugCreateFile(8, "Shading.raw");
    log.DebugSaveFileBin(8, "Calibration.raw", "x", 1);
    log.DebugSaveFileBin(8, "Gain.raw", "x", 1);
  }
  EXPECT_EQ(read(victim), "keep");
  EXPECT_EQ(read(logs / "Shading.raw"), "keep");
  EXPECT_EQ(read(logs / "Gain.raw"), "keep");
}

}  // namespace
