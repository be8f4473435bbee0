/*
 * Tests Module, which loads a shared library only from an absolute folder plus a plain file name,
 * finds its exports and maps a code address back to the library's file. It also tests
 * read_file_version, which scans a file's bytes, without loading it, for kFileVersionMarker
 * followed by a NUL-ended four-part version. FileVersion::parse accepts exactly four decimal parts
 * of at most 65535 each.
 */
#include "platform/module.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/testing/temp_root.h"
#include "platform/types.h"

namespace platform {
namespace {

constexpr const char* kTestModule = "libmk900_test_module.so";

class ModuleTest : public testing::RootTest {};

TEST_F(ModuleTest, LoadsFromTheGivenFolderAndFindsExports) {
  const auto folder = platform::testing::build_lib_dir();
  Module module = Module::load(folder, kTestModule);
  ASSERT_TRUE(module);
  auto* add = module.function<int(int, int)>("mk900_test_add");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);

  // A missing export gives null and sets ERROR_PROC_NOT_FOUND.
  EXPECT_EQ(module.symbol("no_such_export"), nullptr);
  EXPECT_EQ(last_error(), ERROR_PROC_NOT_FOUND);

  // The library knows its own file.
  auto* own_path = module.function<const char*()>("mk900_test_own_path");
  ASSERT_NE(own_path, nullptr);
  // Both paths are compared with the canonical file, while path() below keeps the folder and name
  // as given.
  EXPECT_EQ(std::filesystem::path(own_path()), std::filesystem::canonical(folder / kTestModule));
  EXPECT_EQ(module_path_of(reinterpret_cast<const void*>(add)), std::filesystem::canonical(folder / kTestModule));

  Module moved = std::move(module);
  EXPECT_FALSE(module);
  EXPECT_EQ(moved.path(), folder / kTestModule);
  moved.unload();
  EXPECT_FALSE(moved);
}

TEST_F(ModuleTest, NeverSearchesOutsideTheFolder) {
  // A library in the current directory is not found by a bare name.
  const auto lib_dir = platform::testing::build_lib_dir();
  // A copy of the library sits in the current directory, where a bare-name search would find it,
  // yet loading from the empty folder must still fail with ERROR_MOD_NOT_FOUND.
  const auto cwd = root_.path() / "cwd";
  std::filesystem::create_directories(cwd);
  std::filesystem::copy_file(lib_dir / kTestModule, cwd / kTestModule);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(cwd);
  const auto empty_folder = root_.path() / "empty";
  std::filesystem::create_directories(empty_folder);
  Module from_empty = Module::load(empty_folder, kTestModule);
  // The working directory is restored before any check, so a failed expectation cannot leave later
  // tests running inside cwd.
  std::filesystem::current_path(previous);
  EXPECT_FALSE(from_empty);
  EXPECT_EQ(last_error(), ERROR_MOD_NOT_FOUND);

  struct Case {
    std::filesystem::path folder;
    std::string name;
  };
  // A relative folder, an empty name, names holding a separator, and ".." are each refused with
  // ERROR_INVALID_PARAMETER.
  const Case bad[] = {
      {"relative", kTestModule}, {lib_dir, ""}, {lib_dir, "../lib/x.so"}, {lib_dir, "sub/x.so"}, {lib_dir, ".."},
  };
  for (const auto& c : bad) {
    EXPECT_FALSE(Module::load(c.folder, c.name)) << c.folder << " " << c.name;
    EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  }
}

TEST_F(ModuleTest, ReadsTheFileVersionWithoutLoading) {
  EXPECT_EQ(read_file_version(platform::testing::build_lib_dir() / kTestModule), (FileVersion{2, 5, 0, 17}));
  EXPECT_EQ(read_file_version(root_.path() / "missing.so"), std::nullopt);

  // Text without a version, a marker with a broken version, and a marker that
  // straddles the reader's chunk boundary.
  const std::string marker = kFileVersionMarker;
  auto write = [&](const char* name, const std::string& bytes) {
    std::ofstream(root_.path() / name, std::ios::binary) << bytes;
    return root_.path() / name;
  };
  EXPECT_EQ(read_file_version(write("plain.so", "no version here")), std::nullopt);
  // The explicit length keeps the terminating NUL in the bytes, and that NUL ends the version text
  // the reader parses.
  const std::string broken = marker + std::string("1.2.x.4\0", 8);
  EXPECT_EQ(read_file_version(write("broken.so", broken)), std::nullopt);
  // After a marker with a broken version, the scan goes on and takes the next valid marker.
  EXPECT_EQ(read_file_version(write("later.so", broken + marker + std::string("1.2.3.4\0", 8))),
            (FileVersion{1, 2, 3, 4}));
  // The first offset starts the marker 10 bytes before the 65536-byte mark. The second ends it 3
  // bytes before that mark, so the version digits cross it. The third puts it just past 3 * 65536.
  for (size_t at : {size_t{65536 - 10}, 65536 - marker.size() - 3, size_t{65536 * 3 + 1}}) {
    const std::string padded = std::string(at, 'z') + marker + std::string("65535.0.9.1\0", 12);
    EXPECT_EQ(read_file_version(write("padded.so", padded)), (FileVersion{65535, 0, 9, 1})) << at;
  }
}

TEST(FileVersion, ParsesFourPartsWithinRange) {
  EXPECT_EQ(FileVersion::parse("1.0.0.1"), (FileVersion{1, 0, 0, 1}));
  EXPECT_EQ((FileVersion{1, 20, 300, 4000}).text(), "1.20.300.4000");
  // Rejected: three or five parts, a part above 65535, an empty part, non-digits, a trailing
  // blank, and a sign.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "1.2.3.65536", "1..3.4", "a.b.c.d", "1.2.3.4 ", "-1.2.3.4"}) {
    EXPECT_EQ(FileVersion::parse(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace platform
