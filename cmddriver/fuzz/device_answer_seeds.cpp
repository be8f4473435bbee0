// device_answer_seeds FOLDER: writes the seed corpus of device_answer_fuzz,
// the emulator's answers captured where the driver meets the device:
//   - through the device connection of each MK900 profile: its INQUIRY
//     answer and its calibration and raw-data formats (READ 0x60, 0x70);
//   - from a page scanned with the command driver while a fault fires: the
//     sense data the device sent and the READ it ended (the end of a short
//     page with its valid count, an end of page without one, and the
//     errors of a page);
//   - the family-3 unit's tagged record streams (DeviceInformation, NVRAM).
// Exit 0 when every seed was written, 1 otherwise.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cmddriver/byte_order.h"
#include "cmddriver/io_object.h"
#include "cmddriver/mk900_api.h"
#include "devsim/framed_unit.h"
#include "devsim/mk900.h"
#include "devsim/model_connection.h"
#include "platform/testing/temp_root.h"

namespace {

namespace fs = std::filesystem;

constexpr BYTE kInquirySeed = 0;
constexpr BYTE kSenseSeed = 1;
constexpr BYTE kFormatSeed = 2;
constexpr BYTE kTaggedStreamSeed = 3;
constexpr BYTE kCheckCondition = 2;

bool write_seed(const fs::path& folder, const std::string& name, BYTE kind, const std::vector<BYTE>& bytes) {
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.put(static_cast<char>(kind));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Reads exactly `count` bytes of the device's bulk IN.
bool read_all(platform::DeviceConnection& device, BYTE* out, size_t count) {
  for (size_t done = 0; done < count;) {
    size_t received = 0;
    if (device.bulk_read(std::span<BYTE>(out + done, count - done), received, std::chrono::seconds(10)) !=
            ERROR_SUCCESS ||
        received == 0) {
      return false;
    }
    done += received;
  }
  return true;
}

// One command with a data-in phase of `length` bytes; empty when it failed.
std::vector<BYTE> data_in(platform::DeviceConnection& device, const std::array<BYTE, 10>& cdb, size_t length) {
  std::vector<BYTE> data(length);
  BYTE status = 0xFF;
  if (device.bulk_write(cdb) != ERROR_SUCCESS || !read_all(device, data.data(), length) ||
      !read_all(device, &status, 1) || status != 0) {
    return {};
  }
  return data;
}

bool capture_profile_blocks(const fs::path& folder, const std::string& name, devsim::Mk900Profile profile) {
  devsim::Mk900Options options;
  options.profile = std::move(profile);
  options.warm_up = std::chrono::milliseconds(0);
  devsim::Mk900 model(options);
  const std::unique_ptr<platform::DeviceConnection> device = devsim::connect_model(model, 0);
  if (!device) return false;
  const std::array<BYTE, 10> inquiry = {SCSI_INQUIRY, 0, 0, 0, static_cast<BYTE>(kInquirySize), 0, 0, 0, 0, 0};
  const std::vector<BYTE> answer = data_in(*device, inquiry, kInquirySize);
  bool written = !answer.empty() && write_seed(folder, "inquiry_" + name, kInquirySeed, answer);
  for (const auto& [type, file] :
       {std::pair<BYTE, const char*>{0x60, "calibration_format_"}, {0x70, "raw_data_format_"}}) {
    const std::array<BYTE, 10> read = {SCSI_READ10, 0, type, 0, 0x0A, 0x0D, 0, 0, 32, 0};
    const std::vector<BYTE> format = data_in(*device, read, 32);
    written = written && !format.empty() && write_seed(folder, file + name, kFormatSeed, format);
  }
  return written;
}

// A 600 dpi grey flatbed page of 1 × 1 inch through the C API, with `fault`
// in the device; the sense data of the first command that got CHECK
// CONDITION, followed by that command's data-in length and the page's bytes
// per line. Empty when no command got one.
std::vector<BYTE> sense_of_a_page(const devsim::Fault& fault) {
  devsim::Mk900Options options;
  options.warm_up = std::chrono::milliseconds(0);
  devsim::Mk900 model(options);
  devsim::InProcessModel registration(model);
  if (!InitializeDriver()) return {};
  ScanParam p{};
  p.Width = p.Length = 300;
  p.PixelNum = p.LineNum = 600;
  p.ScanMode = 2;
  p.BitsPerPixel = 8;
  p.Xres = p.YRes = 600;
  p.Highlight = 255;
  const DWORD bytes_per_line = p.PixelNum;
  model.add_fault(fault);
  if (SetScanParameter(&p) && StartScan()) {
    std::vector<BYTE> buffer(bytes_per_line * 100);
    ReadScanExParam read{buffer.data(), static_cast<DWORD>(buffer.size()), 0, 0};
    for (int i = 0; i < 10 && ReadScanEx(&read) && read.dwEffective != 0; ++i) {
    }
    StopScan();
  }
  EndScanJob();
  TerminateDriver();
  for (const devsim::Mk900CommandRecord& record : model.command_log()) {
    if (record.status != kCheckCondition || !record.sense) continue;
    std::vector<BYTE> seed(record.sense->begin(), record.sense->end());
    seed.resize(kSenseSize + 8);
    cmddriver::store_be(&seed[kSenseSize], record.data_in_length, 4);
    cmddriver::store_be(&seed[kSenseSize + 4], bytes_per_line, 4);
    return seed;
  }
  return {};
}

// Sense data at the first command `opcode`; a READ is the page's image READ.
devsim::Fault sense_fault(BYTE opcode, BYTE key, BYTE asc, BYTE ascq, BYTE response = 0x70, BYTE flags = 0) {
  devsim::Fault fault;
  fault.action = devsim::FaultAction::sense;
  fault.opcode = opcode;
  if (opcode == SCSI_READ10) fault.data_type = 0;
  fault.key = key;
  fault.asc = asc;
  fault.ascq = ascq;
  fault.response_code = response;
  fault.flags = flags;
  return fault;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr char kUsage[] =
      "usage: device_answer_seeds FOLDER\n"
      "Writes the seed corpus of device_answer_fuzz, captured from the emulator, into FOLDER.\n"
      "A program of the fuzz tests, not for users.\n";
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "device_answer_seeds: %s (see --help)\n",
                 argc != 2 ? "give one folder" : ("unknown option '" + std::string(argv[1]) + "'").c_str());
    return 2;
  }
  const fs::path folder = argv[1];
  std::error_code error;
  fs::create_directories(folder, error);
  platform::testing::TempRoot root;

  bool written = capture_profile_blocks(folder, "mk900", devsim::Mk900Profile::mk900()) &&
                 capture_profile_blocks(folder, "feeder", devsim::Mk900Profile::mk900_feeder()) &&
                 capture_profile_blocks(folder, "line_planes", devsim::Mk900Profile::mk900_line_planes());

  const devsim::FramedUnit framed{devsim::FramedUnitOptions{}};
  written = written && write_seed(folder, "tagged_device_information", kTaggedStreamSeed, framed.device_info()) &&
            write_seed(folder, "tagged_nvram", kTaggedStreamSeed, framed.nvram());

  devsim::Fault short_page;
  short_page.action = devsim::FaultAction::short_page;
  short_page.opcode = SCSI_SCAN;
  short_page.lines = 150;
  devsim::Fault eop_zero;
  eop_zero.action = devsim::FaultAction::eop_zero_count;
  eop_zero.opcode = SCSI_READ10;
  eop_zero.data_type = 0;
  const struct {
    const char* name;
    devsim::Fault fault;
  } pages[] = {
      {"sense_short_page", short_page},
      {"sense_end_of_page_without_count", eop_zero},
      {"sense_paper_jam", sense_fault(SCSI_READ10, 3, 0x80, 0x01)},
      {"sense_multifeed", sense_fault(SCSI_READ10, 3, 0x80, 0x05)},
      {"sense_deferred_lamp", sense_fault(SCSI_READ10, 4, 0x60, 0x00, 0x71)},
      {"sense_recovered", sense_fault(SCSI_SET_WINDOW, 1, 0x00, 0x00)},
      {"sense_not_ready", sense_fault(SCSI_SCAN, 2, 0x04, 0x01)},
      {"sense_illegal_request", sense_fault(SCSI_SET_WINDOW, 5, 0x26, 0x00, 0x70, 0x40)},
      {"sense_vendor", sense_fault(SCSI_READ10, 3, 0x81, 0x03, 0x7F)},
  };
  for (const auto& page : pages) {
    const std::vector<BYTE> seed = sense_of_a_page(page.fault);
    if (seed.empty() || !write_seed(folder, page.name, kSenseSeed, seed)) {
      std::fprintf(stderr, "device_answer_seeds: no sense data for %s\n", page.name);
      written = false;
    }
  }
  return written ? 0 : 1;
}
