// CPyxar's firmware download against x40 units and firmware files in the
// test root's system folder: no download when the unit needs none, the
// missing file, the version check switched off, the file with its checksum,
// the logged versions, and names and files the device's text must not
// choose.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cmddriver/byte_order.h"
#include "cmddriver/data_types.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/mk900_api.h"
#include "platform/ini_file.h"
#include "platform/system_root.h"
#include "pyxar_fixture.h"

namespace cmddriver::testing {
namespace {

// Fixture for firmware downloads: it starts an x40 unit with a chosen INQUIRY product text and
// revision, plants firmware files and picks out the firmware SENDs the unit took.
class PyxarFirmware : public PyxarTest {
 protected:
  // Starts an x40 unit whose INQUIRY product text and revision are given.
  void start(const std::string& product = "Corvane X40", const std::string& revision = "1.00") {
    auto options = devsim::mk900_unit_options("x40");
    ASSERT_TRUE(options);
    std::string text = product;
    // The product field is 16 bytes: shorter text is padded with spaces and longer text is cut.
    text.resize(16, ' ');
    std::copy(text.begin(), text.end(), options->profile.inquiry.begin() + 16);
    std::copy(revision.begin(), revision.end(), options->profile.inquiry.begin() + 32);
    ASSERT_NO_FATAL_FAILURE(start_selected(std::move(*options)));
    // Set for every test here so the log holds the lines the tests count.
    set_debug_level(6);
  }
  static void write_file(const std::filesystem::path& path, const std::vector<BYTE>& data) {
    // Folders are made first, so a path above the system folder can be planted too.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
  }
  static std::vector<BYTE> firmware(size_t size) {
    std::vector<BYTE> data(size);
    // A varying pattern gives the equality and checksum checks something to catch: byte 20 is 20 *
    // 13 + 5 = 265, kept as 9.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<BYTE>(i * 13 + 5);
    return data;
  }
  std::vector<devsim::Mk900CommandRecord> downloads() { return sent(SCSI_SEND10, kDataTypeFirmwareStatus); }
};

// A unit in its default state asks for nothing: a file is present, yet the download only reads the
// status once.
TEST_F(PyxarFirmware, NothingIsSentToAUnitThatNeedsNone) {
  ASSERT_NO_FATAL_FAILURE(start());
  write_file(platform::SystemRoot::system_dir() / "Corvane X40.bin", firmware(100));
  EXPECT_TRUE(DownLoadFirmware(nullptr)) << gErrorCode;
  const auto log = commands();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(is_command(log[0], SCSI_READ10, kDataTypeFirmwareStatus));
}

TEST_F(PyxarFirmware, FileWithItsChecksumInOneSend) {
  ASSERT_NO_FATAL_FAILURE(start("Corvane X40", "1.05"));
  // The model reports that firmware is needed, so the download goes ahead.
  ASSERT_EQ(model().control("firmware needed"), "ok");
  std::vector<BYTE> file = firmware(1000);
  const std::string ident = "Corvane X40";
  // The identification sits at byte 200 and the version 16 bytes later at 216; the log gives the
  // digits without the dot, 2.31 as 231 and the revision 1.05 as 105.
  std::copy(ident.begin(), ident.end(), file.begin() + 200);
  const std::string version = "2.31";
  std::copy(version.begin(), version.end(), file.begin() + 216);
  write_file(platform::SystemRoot::system_dir() / "Corvane X40.bin", file);
  ASSERT_TRUE(DownLoadFirmware(nullptr)) << gErrorCode;
  const auto sends = downloads();
  ASSERT_EQ(sends.size(), 1u);
  // 1004 bytes: the 1000 file bytes and a 4-byte checksum in the same SEND.
  ASSERT_EQ(sends[0].data_out.size(), 1004u);
  EXPECT_TRUE(std::equal(file.begin(), file.end(), sends[0].data_out.begin()));
  uint32_t sum = 0;
  // The checksum is the 32-bit sum of every file byte, stored big-endian after the data.
  for (BYTE b : file) sum += b;
  EXPECT_EQ(load_be(&sends[0].data_out[1000], 4), sum);
  EXPECT_EQ(sent(SCSI_TEST_UNIT_READY).size(), 2u);
  EXPECT_EQ(count_in(log_text(), "FW OnBoardVer=105, FileVer=231"), 1u);
  BYTE status[8] = {};
  ASSERT_TRUE(DetectFirmwareStatus(status));
  EXPECT_EQ(status[6], 0);  // byte 0, exchanged: the unit asks no more
}

// With no file the call still returns TRUE, leaves the missing-file code and sends no firmware.
TEST_F(PyxarFirmware, MissingFileLeavesItToTheUnit) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(model().control("firmware needed"), "ok");
  EXPECT_TRUE(DownLoadFirmware(nullptr));
  EXPECT_EQ(gErrorCode, kErrFirmwareFileMissing);
  EXPECT_TRUE(downloads().empty());
  // A unit that does not answer after it then fails the download.
  ASSERT_NO_FATAL_FAILURE(fault("sense 2 04 01 at 00 nth 2"));
  EXPECT_FALSE(DownLoadFirmware(nullptr));
  EXPECT_EQ(count_in(log_text(), "TestUnitCmd after FW disappear"), 1u);
}

TEST_F(PyxarFirmware, VersionCheckOffReadsTheFileAndSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(model().control("firmware needed"), "ok");
  write_file(platform::SystemRoot::system_dir() / "Corvane X40.bin", firmware(1000));
  // A 0 under CALI_INFO/CheckFirmVersion turns the version check off: the call succeeds and
  // nothing is sent.
  ASSERT_TRUE(platform::IniFile::windows_ini().write_string("CALI_INFO", "CheckFirmVersion", "0"));
  EXPECT_TRUE(DownLoadFirmware(nullptr)) << gErrorCode;
  EXPECT_TRUE(downloads().empty());
}

TEST_F(PyxarFirmware, DeviceTextChoosesNoOtherFile) {
  ASSERT_NO_FATAL_FAILURE(start("../../etc/x"));
  ASSERT_EQ(model().control("firmware needed"), "ok");
  // A name built from this product text would resolve two folders above the system folder; the
  // file planted there must not be used.
  const std::filesystem::path planted = platform::SystemRoot::system_dir() / "../../etc/x.bin";
  write_file(planted, firmware(100));
  EXPECT_TRUE(DownLoadFirmware(nullptr));
  EXPECT_EQ(gErrorCode, kErrFirmwareFileMissing);
  EXPECT_TRUE(downloads().empty());
}

TEST_F(PyxarFirmware, IdentificationAtTheFilesEndGivesNoVersion) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(model().control("firmware needed"), "ok");
  std::vector<BYTE> file = firmware(200);
  const std::string ident = "Corvane X40";
  // The identification fills the last 11 bytes, from offset 189, so nothing lies 16 bytes past its
  // start; the file version is logged as 0 and the file is still sent once.
  std::copy(ident.begin(), ident.end(), file.end() - static_cast<ptrdiff_t>(ident.size()));
  write_file(platform::SystemRoot::system_dir() / "Corvane X40.bin", file);
  ASSERT_TRUE(DownLoadFirmware(nullptr)) << gErrorCode;
  EXPECT_EQ(count_in(log_text(), "FileVer=0"), 1u);
  EXPECT_EQ(downloads().size(), 1u);
}

}  // namespace
}  // namespace cmddriver::testing
