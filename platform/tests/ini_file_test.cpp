/*
 * Tests IniFile against the Windows folder given by SystemRoot::windows_dir(). The tests cover
 * reading strings, integers and listings, writing and deleting keys and sections, rejecting text
 * that would break the file's layout, and two forked processes writing at once. The make helper
 * writes raw bytes into that folder and then opens the file by bare name. The read helper returns
 * the file's exact bytes, so line ends, kept comments and key order can be compared literally.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/system_root.h"
#include "platform/testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using platform::IniFile;

class IniFileTest : public platform::testing::RootTest {
 protected:
  // Writes `content` to a file of the Windows folder and returns it.
  IniFile make(const char* name, const std::string& content) {
    // Binary mode lets the "\r\n" and "\n" line ends in content reach the file unchanged, and the
    // sample mixes both kinds.
    std::ofstream(platform::SystemRoot::windows_dir() / name, std::ios::binary) << content;
    // Only the bare name is passed, so IniFile must resolve it against the Windows folder, which
    // the path check in the first test confirms.
    return IniFile(name);
  }

  static std::string read(const IniFile& ini) {
    std::ifstream in(ini.path(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
};

// Each line of the sample exercises one rule from the case table below: comment lines, a key
// before any section, quoting, a bare key, a duplicate key name in another case, and a second
// "[debug]" header that differs only by case.
constexpr char kSample[] =
    "; settings of the scanner\r\n"
    "top=ignored\r\n"
    "[DEBUG]\r\n"
    "  ISISLevel = 5  \r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Unbalanced=\"x\r\n"
    ";ISISLevel=9\r\n"
    "Trailing=a ; not a comment\r\n"
    "Bare\r\n"
    "isislevel=6\r\n"
    "\r\n"
    "[ twain ]\n"
    "Duplex=1\n"
    "[debug]\n"
    "Other=1\n";

TEST_F(IniFileTest, ReadsAsTheProfileFunctionsDo) {
  const IniFile ini = make("MK900.ini", kSample);
  EXPECT_EQ(ini.path(), platform::SystemRoot::windows_dir() / "MK900.ini");
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  };
  // A result of "dflt" means no key was found. For example, "isislevel=6" never shows up, because
  // "  ISISLevel = 5  " matches first.
  const Case cases[] = {
      {"DEBUG", "ISISLevel", "5"},        // blanks trimmed; the first key of a name counts
      {"debug", "isislevel", "5"},        // without regard to case
      {"DEBUG", "Quoted", "  spaced  "},  // a pair of quotes is removed, blanks inside kept
      {"DEBUG", "Single", "x"},           // single quotes as well
      {"DEBUG", "Unbalanced", "\"x"},     // an unpaired quote stays
      {"DEBUG", "Trailing", "a ; not a comment"},
      {"DEBUG", "Bare", ""},       // a line without '=' is a key with an empty value
      {"DEBUG", "Other", "dflt"},  // only the first section of a name counts
      {"TWAIN", "Duplex", "1"},    // blanks in the header trimmed, LF line ends
      {"DEBUG", "top", "dflt"},    // lines before the first section belong to none
      {"Missing", "ISISLevel", "dflt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ini.get_string(c.section, c.key, "dflt"), c.expected) << c.section << "/" << c.key;
  }
  EXPECT_EQ(ini.get_string("DEBUG", "Missing", "def  "), "def");  // the default loses trailing blanks
  // A file that does not exist gives the default rather than failing.
  EXPECT_EQ(IniFile("Absent.ini").get_string("DEBUG", "ISISLevel", "none"), "none");

  // Names keep the case written in the file and lose the header's blanks ("[ twain ]" gives
  // "twain"), and the second "[debug]" is not listed again.
  EXPECT_EQ(ini.section_names(), (std::vector<std::string>{"DEBUG", "twain"}));
  // Keys come in file order, and both "ISISLevel" and "isislevel" are listed; the commented
  // ";ISISLevel=9" and the blank line are not.
  EXPECT_EQ(ini.key_names("debug"),
            (std::vector<std::string>{"ISISLevel", "Quoted", "Single", "Unbalanced", "Trailing", "Bare", "isislevel"}));
  EXPECT_EQ(ini.section("TWAIN"), std::vector<std::string>{"Duplex=1"});
  // Raw lines keep their quotes. Index 5 is "Bare" because the comment line between Unbalanced and
  // Trailing is not counted (ISISLevel 0, Quoted 1, Single 2, Unbalanced 3, Trailing 4).
  EXPECT_EQ(ini.section("DEBUG")[1], "Quoted=\"  spaced  \"");
  EXPECT_EQ(ini.section("DEBUG")[5], "Bare");
}

TEST_F(IniFileTest, ParsesIntegersAsGetPrivateProfileInt) {
  struct Case {
    const char* text;
    UINT expected;
  };
  // Traced rules: "-12abc" keeps -12 and wraps it to UINT; "0x10" stops at the 'x' and gives 0;
  // 4294967297 is 2^32+1, which wraps to 1; quotes are stripped before parsing, so "\"33\"" gives
  // 33, while "\"\"" and "" count as empty and give the default 99.
  const Case cases[] = {
      {"15", 15},        {"  42", 42}, {"+7", 7},      {"-12abc", static_cast<UINT>(-12)},
      {"0x10", 0},       {"abc", 0},   {"\"33\"", 33}, {"12 34", 12},
      {"4294967297", 1}, {"-", 0},     {"\"\"", 99},   {"", 99},
  };
  std::string content = "[TWAIN]\n";
  // The keys are k0 to k11 under "[TWAIN]", and they are read back under "twain" to check that
  // section names match without regard to case.
  for (size_t i = 0; i < std::size(cases); ++i) content += "k" + std::to_string(i) + "=" + cases[i].text + "\n";
  const IniFile ini = make("HWProps.ini", content);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(ini.get_int("twain", "k" + std::to_string(i), 99), cases[i].expected) << cases[i].text;
  }
  EXPECT_EQ(ini.get_int("TWAIN", "absent", -1), static_cast<UINT>(-1));
  // The expected value is the default that was passed, 1.
  EXPECT_EQ(IniFile::windows_ini().get_int("CALI_INFO", "CheckFirmVersion", 1), 1u);
}

TEST_F(IniFileTest, WritesCreateSectionsAndKeysAndKeepTheRest) {
  // The file does not exist yet, so the first write creates it with a new section header, and keys
  // follow in write order with CRLF line ends.
  IniFile ini("HWProps.ini");
  ASSERT_TRUE(ini.write_string("TWAIN", "DriversProfile", "Default"));
  ASSERT_TRUE(ini.write_string("TWAIN", "Duplex", "1"));
  EXPECT_EQ(read(ini), "[TWAIN]\r\nDriversProfile=Default\r\nDuplex=1\r\n");

  // The edited object only reads the file back; writer does all the changes to the same file.
  const IniFile edited = make("Edit.ini",
                              "; keep me\r\n"
                              "[A]\r\n"
                              "Key = old\r\n"
                              "; inside\r\n"
                              "\r\n"
                              "[B]\r\n"
                              "x=1\r\n");
  IniFile writer("Edit.ini");
  // "a"/"KEY" matches "[A]"/"Key" without regard to case. The rewritten line keeps "Key" and drops
  // the blanks around '=', as the expected "Key=new" shows.
  ASSERT_TRUE(writer.write_string("a", "KEY", "new"));  // the key keeps its case
  ASSERT_TRUE(writer.write_string("A", "Added", "2"));  // before the section's blank line
  // A section that is missing is added at the end of the file.
  ASSERT_TRUE(writer.write_string("C", "y", "3"));
  EXPECT_EQ(read(edited), "; keep me\r\n[A]\r\nKey=new\r\n; inside\r\nAdded=2\r\n\r\n[B]\r\nx=1\r\n[C]\r\ny=3\r\n");

  ASSERT_TRUE(writer.delete_key("A", "key"));
  // Deleting a key that is not there still returns true, and the section name "b" matches "[B]".
  ASSERT_TRUE(writer.delete_key("A", "absent"));
  ASSERT_TRUE(writer.delete_section("b"));
  EXPECT_EQ(read(edited), "; keep me\r\n[A]\r\n; inside\r\nAdded=2\r\n\r\n[C]\r\ny=3\r\n");
  // This read sees the file as it now is after the deletes.
  EXPECT_EQ(writer.get_string("C", "y"), "3");

  // Deleting from a file that does not exist creates nothing.
  IniFile absent("Absent.ini");
  EXPECT_TRUE(absent.delete_key("A", "k"));
  EXPECT_TRUE(absent.delete_section("A"));
  EXPECT_FALSE(fs::exists(absent.path()));
}

TEST_F(IniFileTest, RejectsTextThatWouldChangeTheFileStructure) {
  const IniFile ini = make("Safe.ini", "[A]\r\nk=1\r\n");
  IniFile writer("Safe.ini");
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  // Each case would add a line break, put '=' in a key or ']' in a section, leave a name empty, or
  // start a key with ';' or '['. Each one must fail with ERROR_INVALID_PARAMETER and leave the
  // file as it was.
  const Case cases[] = {
      {"A", "k", "1\r\n[B]"}, {"A", "k=v", "1"}, {"A]x", "k", "1"}, {"", "k", "1"},
      {"A", "", "1"},         {"A", ";k", "1"},  {"A", "[k", "1"},  {"A\n", "k", "1"},
  };
  for (const Case& c : cases) {
    // The last error is cleared first, so each failing call has to set ERROR_INVALID_PARAMETER
    // itself.
    platform::set_last_error(ERROR_SUCCESS);
    EXPECT_FALSE(writer.write_string(c.section, c.key, c.value)) << c.section << "/" << c.key << "/" << c.value;
    EXPECT_EQ(platform::last_error(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(read(ini), "[A]\r\nk=1\r\n");

  // The folder named here does not exist, so the write fails with ERROR_PATH_NOT_FOUND rather than
  // creating it.
  IniFile nowhere(platform::SystemRoot::windows_dir() / "NoFolder" / "x.ini");
  EXPECT_FALSE(nowhere.write_string("A", "k", "1"));
  EXPECT_EQ(platform::last_error(), ERROR_PATH_NOT_FOUND);
}

// Each child writes 40 keys of its own, p0_0 to p0_39 or p1_0 to p1_39, to section S of one file.
// Finding all 2 * 40 = 80 keys shows that no write erased keys the other process added.
TEST_F(IniFileTest, WritersInTwoProcessesLoseNothing) {
  constexpr int kKeys = 40;
  std::vector<pid_t> children;
  for (int child = 0; child < 2; ++child) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(60);
      IniFile ini("Shared.ini");
      bool ok = true;
      for (int i = 0; i < kKeys; ++i) {
        // Because of the &&, the first failed write stops further writes and the child exits 1.
        ok = ok && ini.write_string("S", "p" + std::to_string(child) + "_" + std::to_string(i), std::to_string(i));
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const IniFile ini("Shared.ini");
  EXPECT_EQ(ini.key_names("S").size(), 2u * kKeys);
  EXPECT_EQ(ini.get_int("S", "p1_39", -1), 39u);
}

}  // namespace
