// mk900-scan: its command line, its PNG writer and its error texts, then the
// program itself run against an emulated MK900 (mk900-devsim) with the exact
// platen pattern on the flatbed, every image checked against that pattern;
// and through the running service and its in-process client, against the
// emulator's chart.
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devsim/testing/device_test_support.h"
#include "driver_errors.h"
#include "driver_page.h"
#include "hal_test_host/hal_test_host.h"
#include "hal_test_host/host_install.h"
#include "inproc/testing/partner_stand_in.h"
#include "install.h"
#include "lld_scan.h"
#include "mk900/device_ids.h"
#include "mk900/device_present.h"
#include "page_encoder.h"
#include "page_plan.h"
#include "platform/com.h"
#include "platform/device/still_image.h"
#include "platform/device/still_image_registry.h"
#include "platform/event.h"
#include "platform/mutex.h"
#include "platform/registry.h"
#include "platform/semaphore.h"
#include "platform/service_manager.h"
#include "platform/system_root.h"
#include "platform/testing/mapping_file.h"
#include "platform/testing/program_run.h"
#include "platform/testing/stray_entry.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/user_child.h"
#include "platform/testing/user_ids.h"
#include "platform/wide_string.h"
#include "png_decode.h"
#include "png_writer.h"
#include "scan_options.h"
#include "scanner_settings.h"
#include "service/testing/lld_holder.h"
#include "service/testing/running_service_fixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace scantool;
using toolstest::decode_png;
using toolstest::Image;

// ---- command line -------------------------------------------------------

TEST(ScanToolOptions, ParsesModesResolutionsAndAreas) {
  struct Case {
    std::vector<std::string> args;
    ScanMode mode;
    uint16_t resolution;
    Area area;
  } cases[] = {
      {{}, ScanMode::colour, 300, kAreaA4},
      {{"--mode", "grey", "--resolution", "150"}, ScanMode::grey, 150, kAreaA4},
      {{"--mode", "gray"}, ScanMode::grey, 300, kAreaA4},
      {{"--mode", "lineart", "--area", "letter"}, ScanMode::lineart, 300, kAreaLetter},
      {{"--via", "driver", "--mode", "error-diffusion"}, ScanMode::diffusion, 300, kAreaA4},
      // Millimetres are kept as given, in 1/300 inch: 10 mm = 118.1 units.
      {{"--area", "10,20,30,40"},
       ScanMode::colour,
       300,
       {from_millimetres(10), from_millimetres(20), from_millimetres(30), from_millimetres(40)}},
      // The unit applies wherever it stands.
      {{"--area", "0.5,1,2,1.5", "--unit", "in"}, ScanMode::colour, 300, {150, 300, 600, 450}},
      {{"--unit", "in", "--area", "1,1,1,1", "--mode", "halftone", "--via", "driver"},
       ScanMode::halftone,
       300,
       {300, 300, 300, 300}},
      // A preset is not changed by the unit.
      {{"--unit", "in", "--area", "a4"}, ScanMode::colour, 300, kAreaA4},
  };
  for (const Case& c : cases) {
    std::string error;
    auto options = parse_arguments(c.args, error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->mode, c.mode) << c.args.size();
    EXPECT_EQ(options->resolution, c.resolution);
    EXPECT_EQ(options->area, c.area) << options->area.left << "," << options->area.top << "," << options->area.width
                                     << "," << options->area.length;
  }
  // The in-process client is the default path.
  for (const auto& [args, via] : {std::pair<std::vector<std::string>, ScanOptions::Via>{{}, ScanOptions::Via::inproc},
                                  {{"--via", "inproc"}, ScanOptions::Via::inproc},
                                  {{"--via", "service"}, ScanOptions::Via::service},
                                  {{"--via", "lld"}, ScanOptions::Via::lld},
                                  {{"--via", "driver"}, ScanOptions::Via::driver}}) {
    std::string error;
    auto options = parse_arguments(args, error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->via, via);
  }
}

TEST(ScanToolOptions, RefusesBadArgumentsWithAReason) {
  const std::vector<std::vector<std::string>> bad = {
      {"--mode", "sepia"},
      {"--mode"},
      {"--resolution", "0"},
      {"--resolution", "72.5"},
      {"--resolution", "70000"},
      {"--resolution", "300dpi"},
      {"--area", "1,2,3"},
      {"--area", "1,2,3,4,5"},
      {"--area", "1,2,x,4"},
      {"--area", "-1,0,10,10"},
      {"--area", "0,0,0,10"},
      {"--area", "0,0,10,1e9"},
      {"--area", "0,0,nan,10"},
      {"--unit", "cm"},
      {"--output", ""},
      {"--device", std::string(256, 'd')},
      {"--frobnicate"},
      {"--via", "twain"},
      // The low-level driver's settings offer only the threshold for 1-bit images.
      {"--mode", "halftone"},
      {"--via", "lld", "--mode", "diffusion"},
      // The driver road scans one source a page; the LLD road none but the flatbed.
      {"--via", "driver", "--source", "ADF,Flatbed"},
      {"--via", "driver", "--source", "Tray"},
      {"--via", "lld", "--source", "ADF"},
  };
  for (const auto& args : bad) {
    std::string error;
    EXPECT_FALSE(parse_arguments(args, error)) << args[0];
    EXPECT_FALSE(error.empty()) << args[0];
  }
}

// What needs no scanner is refused with the command line, in the unit given.
TEST(ScanToolOptions, AreaWithoutAWholePixelAtTheResolutionIsRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--resolution", "10", "--unit", "in", "--area", "0,0,0.04,1"}, "(0.04 x 1.00 in) is too small for 10 dpi"},
      {{"--resolution", "100", "--area", "0,0,10,0.1"}, "(10.0 x 0.1 mm) is too small for 100 dpi"},
      // 7 pixels: not one byte of line art.
      {{"--mode", "lineart", "--unit", "in", "--area", "0,0,0.024,1"}, "too small for 300 dpi"},
      {{"--resolution", "20000", "--area", "a4"}, "(210.0 x 297.0 mm) is too wide for 20000 dpi"},
      {{"--area", "-1,0,10,10"}, "cannot be negative"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_arguments(c.args, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

// ---- page plan ------------------------------------------------------------

// What the MK900 reports of itself (its INQUIRY profile, as the driver hands it on).
ScannerAbilityEx mk900_ability() {
  ScannerAbilityEx a{};
  a.OpticalRes = 600;
  a.MaxGrayXRes = a.MaxColorXRes = 600;
  a.FlatbedMaxWidth = 3570;
  a.FlatbedMaxLength = 5100;
  a.HalftoneNum = 2;
  a.ErrorDiffusionNum = 1;
  a.LineartPixelBound = a.HalftonePixelBound = a.ErrorDiffusionPixelBound = 8;
  a.GrayPixelBound = a.ColorPixelBound = 4;
  return a;
}

TEST(ScanToolPlan, RecordPerMode) {
  struct Case {
    ScanMode mode;
    uint16_t dpi;
    Area area;
    BYTE scan_mode, bits, pattern;
    uint32_t width, height;
    size_t line_bytes;
    PixelFormat format;
  } cases[] = {
      // Pixels and lines are the area at the resolution rounded to the
      // nearest (297 mm at 300 dpi: 3507.9 lines).
      {ScanMode::colour, 300, kAreaA4, 4, 24, 0, 2480, 3508, 7440, PixelFormat::rgb24},
      {ScanMode::colour, 600, kAreaA4, 4, 24, 0, 4961, 7016, 14883, PixelFormat::rgb24},
      {ScanMode::grey, 75, {0, 0, 300, 300}, 2, 8, 0, 75, 75, 75, PixelFormat::grey8},
      // 1-bit widths go down to the pixel multiple (letter at 200 dpi: 1700 -> 1696).
      {ScanMode::lineart, 200, kAreaLetter, 0, 1, 1, 1696, 2200, 212, PixelFormat::bilevel},
      {ScanMode::halftone, 300, {0, 0, 301, 10}, 1, 1, 1, 296, 10, 37, PixelFormat::bilevel},
      // Error diffusion is the pattern past the scanner's dither patterns.
      {ScanMode::diffusion, 300, {0, 0, 300, 10}, 1, 1, 3, 296, 10, 37, PixelFormat::bilevel},
  };
  for (const Case& c : cases) {
    ScanOptions options;
    options.mode = c.mode;
    options.resolution = c.dpi;
    options.area = c.area;
    std::string error;
    auto plan = plan_page(options, mk900_ability(), error);
    ASSERT_TRUE(plan) << error;
    const ScanParam& r = plan->record;
    EXPECT_EQ(r.ScanMode, c.scan_mode) << mode_name(c.mode);
    EXPECT_EQ(r.BitsPerPixel, c.bits) << mode_name(c.mode);
    EXPECT_EQ(r.HTPatternNo, c.pattern) << mode_name(c.mode);
    EXPECT_EQ(r.PixelNum, c.width) << mode_name(c.mode);
    EXPECT_EQ(r.LineNum + 65536u * r.HiWordLineNum, c.height) << mode_name(c.mode);
    EXPECT_EQ(r.Width, std::lround(c.area.width));
    EXPECT_EQ(r.Length, std::lround(c.area.length));
    EXPECT_EQ(r.Xres, c.dpi);
    EXPECT_EQ(r.YRes, c.dpi);
    EXPECT_EQ(r.ScanMethod, 0);
    EXPECT_EQ(plan->width, c.width);
    EXPECT_EQ(plan->height, c.height);
    EXPECT_EQ(plan->bytes_per_line, c.line_bytes);
    EXPECT_EQ(plan->format, c.format);
  }
}

TEST(ScanToolPlan, RefusesWhatTheScannerCannotScan) {
  struct Case {
    ScanMode mode;
    uint16_t dpi;
    Area area;
    const char* says;
  } cases[] = {
      {ScanMode::colour, 1200, {0, 0, 300, 300}, "at most 600 dpi"},
      {ScanMode::colour, 300, {3000, 0, 600, 300}, "outside the flatbed"},
      {ScanMode::grey, 300, {0, 5000, 300, 101}, "outside the flatbed"},
      {ScanMode::colour, 1, {0, 0, 100, 100}, "too small"},
      {ScanMode::lineart, 300, {0, 0, 7, 300}, "too small"},  // 7 px, below one byte
      // 2 px at 74 dpi, but the scanner scans at 75 dpi, where 2 px round down to none of 4.
      {ScanMode::grey, 74, {0, 0, 10, 300}, "below 75 dpi the scanner scans at 75 dpi"},
      {ScanMode::colour, 50, {0, 0, 300, 3}, "needs at least 1.4 x 0.3 mm"},
  };
  for (const Case& c : cases) {
    ScanOptions options;
    options.mode = c.mode;
    options.resolution = c.dpi;
    options.area = c.area;
    std::string error;
    EXPECT_FALSE(plan_page(options, mk900_ability(), error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

TEST(ScanToolPlan, SizesAreShownInTheUnitGiven) {
  ScanOptions options;
  options.area = {0, 0, 3600, 300};
  std::string error;
  EXPECT_FALSE(plan_page(options, mk900_ability(), error));
  EXPECT_NE(error.find("reaches 304.8 x 25.4 mm from the corner and lies outside the flatbed (302.3 x 431.8 mm)"),
            std::string::npos)
      << error;
  options.millimetres = false;
  EXPECT_FALSE(plan_page(options, mk900_ability(), error));
  EXPECT_NE(error.find("reaches 12.00 x 1.00 in from the corner and lies outside the flatbed (11.90 x 17.00 in)"),
            std::string::npos)
      << error;
}

TEST(ScanToolErrors, TextsNameTheCauseAndTheCode) {
  EXPECT_NE(driver_error_text(150).find("busy"), std::string::npos);
  EXPECT_NE(driver_error_text(105).find("no paper"), std::string::npos);
  EXPECT_NE(driver_error_text(159).find("cancelled"), std::string::npos);
  EXPECT_NE(driver_error_text(3205).find("(error 3205)"), std::string::npos);
  EXPECT_NE(driver_error_text(4711).find("(error 4711)"), std::string::npos);
}

// ---- PNG -----------------------------------------------------------------

// Gives `image` (its rows one after the other) to an encoder of bands of up
// to `band_rows` rows, in bands of the sizes `bands` lists in turn (a band of
// 0 is a read that gave no whole row), as the scan's read loop does. True
// when every row was encoded; else `error` says why.
bool encode(PngWriter& png, std::span<const uint8_t> image, std::string& error, size_t band_rows = 16,
            std::vector<size_t> bands = {16}, size_t workers = PageEncoder::default_workers()) {
  const size_t line = row_bytes(png.format(), png.width());
  PageEncoder encoder(png, band_rows, workers);
  for (size_t done = 0, turn = 0; done < image.size(); ++turn) {
    const std::span<uint8_t> block = encoder.free_block();
    if (block.empty()) {
      error = encoder.failure();
      return false;
    }
    const size_t bytes = std::min(bands[turn % bands.size()] * line, image.size() - done);
    std::copy_n(image.begin() + static_cast<ptrdiff_t>(done), bytes, block.begin());
    encoder.submit(bytes);
    done += bytes;
  }
  if (encoder.finish()) return true;
  error = encoder.failure();
  return false;
}

class ScanToolPng : public platform::testing::RootTest {};

TEST_F(ScanToolPng, WritesEachFormatAsDecodersReadIt) {
  struct Case {
    PixelFormat format;
    int depth, colour_type;
  } cases[] = {{PixelFormat::bilevel, 1, PNG_COLOR_TYPE_GRAY},
               {PixelFormat::grey8, 8, PNG_COLOR_TYPE_GRAY},
               {PixelFormat::rgb24, 8, PNG_COLOR_TYPE_RGB},
               {PixelFormat::rgba32, 8, PNG_COLOR_TYPE_RGBA}};
  const uint32_t width = 11, height = 3;  // 11 px: a partial last byte at 1 bit
  for (const Case& c : cases) {
    const fs::path path = root_.path() / "out.png";
    std::string error;
    auto writer = PngWriter::create(path, width, height, c.format, 300, error);
    ASSERT_TRUE(writer) << error;
    const size_t line = row_bytes(c.format, width);
    std::vector<uint8_t> rows(line * height);
    for (uint32_t y = 0; y < height; ++y) {
      for (size_t i = 0; i < line; ++i) rows[y * line + i] = static_cast<uint8_t>(17 * i + 101 * y);
    }
    ASSERT_TRUE(encode(*writer, rows, error)) << error;
    EXPECT_FALSE(fs::exists(path)) << "the name appears only when the image is complete";
    ASSERT_TRUE(writer->finish(error)) << error;
    writer.reset();
    EXPECT_EQ(std::distance(fs::directory_iterator(root_.path()), fs::directory_iterator()), 1)
        << "no temporary file left";

    Image image;
    ASSERT_TRUE(decode_png(path, image));
    EXPECT_EQ(image.width, width);
    EXPECT_EQ(image.height, height);
    EXPECT_EQ(image.bit_depth, c.depth);
    EXPECT_EQ(image.colour_type, c.colour_type);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        if (c.format == PixelFormat::bilevel) {
          // The scanner's set bit is black; PNG's black is 0.
          const uint8_t byte = static_cast<uint8_t>(17 * (x / 8) + 101 * y);
          EXPECT_EQ(image.sample(x, y), 1 - ((byte >> (7 - x % 8)) & 1)) << x << "," << y;
        } else {
          const int channels = static_cast<int>(row_bytes(c.format, 1));
          for (int k = 0; k < channels; ++k) {
            EXPECT_EQ(image.sample(x, y, k), static_cast<uint8_t>(17 * (x * channels + k) + 101 * y));
          }
        }
      }
    }
    fs::remove(path);
  }
}

TEST_F(ScanToolPng, UnfinishedImageLeavesNothingBehind) {
  const fs::path path = root_.path() / "out.png";
  std::string error;
  auto writer = PngWriter::create(path, 8, 2, PixelFormat::grey8, 300, error);
  ASSERT_TRUE(writer) << error;
  const std::vector<uint8_t> row(8, 0x80);
  EXPECT_FALSE(encode(*writer, row, error)) << "one row is missing";
  EXPECT_EQ(error, "cannot write " + path.string() + ": the image has 1 of its 2 rows");
  EXPECT_FALSE(writer->finish(error));
  writer.reset();
  EXPECT_TRUE(fs::is_empty(root_.path()));

  // A scan cancelled with bands in flight: the encoder is dropped at once.
  writer = PngWriter::create(path, 4000, 600, PixelFormat::rgb24, 300, error);
  ASSERT_TRUE(writer) << error;
  {
    PageEncoder encoder(*writer, 20);
    for (int band = 0; band < 10; ++band) {
      const std::span<uint8_t> block = encoder.free_block();
      ASSERT_FALSE(block.empty());
      std::fill(block.begin(), block.end(), static_cast<uint8_t>(band));
      encoder.submit(block.size());
    }
  }
  writer.reset();
  EXPECT_TRUE(fs::is_empty(root_.path()));
}

// What --output names, and what becomes of it: the image goes into a
// regular file (new or replaced) through links, and straight into a FIFO.
TEST_F(ScanToolPng, WritesThroughWhatTheOutputNames) {
  const fs::path folder = root_.path() / "out";
  struct Case {
    const char* kind;
    std::function<void()> make;  // prepares folder/given
    fs::path written;            // where the image must be afterwards
  };
  const fs::path given = folder / "given.png";
  const fs::path file = folder / "file.png";
  const Case cases[] = {
      {"absent", [] {}, given},
      {"regular file", [&] { std::ofstream(given) << "old"; }, given},
      {"symlink to a file",
       [&] {
         std::ofstream(file) << "old";
         fs::create_symlink("file.png", given);
       },
       file},
      {"symlink to a missing file", [&] { fs::create_symlink(file, given); }, file},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(given.c_str(), 0600), 0); }, given},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    fs::remove_all(folder);
    fs::create_directory(folder);
    c.make();
    const fs::file_type given_type = fs::symlink_status(given).type();
    std::vector<std::string> before;
    for (const auto& entry : fs::directory_iterator(folder)) before.push_back(entry.path().filename().string());

    // A FIFO is read as the image is written; its end shows it is complete.
    std::string piped;
    std::thread reader;
    if (given_type == fs::file_type::fifo) {
      reader = std::thread([&] {
        std::ifstream in(given, std::ios::binary);
        piped.assign(std::istreambuf_iterator<char>(in), {});
      });
    }
    std::string error;
    auto writer = PngWriter::create(given, 8, 2, PixelFormat::grey8, 300, error);
    ASSERT_TRUE(writer) << error;
    const std::vector<uint8_t> rows(2 * 8, 0x40);
    ASSERT_TRUE(encode(*writer, rows, error)) << error;
    std::vector<std::string> during;
    for (const auto& entry : fs::directory_iterator(folder)) during.push_back(entry.path().filename().string());
    EXPECT_EQ(during, before) << "nothing new appears while the image is written";
    ASSERT_TRUE(writer->finish(error)) << error;
    writer.reset();
    if (reader.joinable()) reader.join();

    EXPECT_EQ(fs::symlink_status(given).type(),
              given_type == fs::file_type::not_found ? fs::file_type::regular : given_type)
        << "what was given stays what it was";
    Image image;
    if (given_type == fs::file_type::fifo) {
      const fs::path copy = root_.path() / "piped.png";
      std::ofstream(copy, std::ios::binary) << piped;
      ASSERT_TRUE(decode_png(copy, image));
    } else {
      ASSERT_TRUE(decode_png(c.written, image));
    }
    EXPECT_EQ(image.width, 8u);
    EXPECT_EQ(image.height, 2u);
    EXPECT_EQ(image.sample(3, 1), 0x40);
  }
}

// Bands of any size, ending at any row, are joined into one image: each
// format decodes to exactly the rows given, on one thread or several.
TEST_F(ScanToolPng, BandsJoinIntoOneImageExactly) {
  const uint32_t width = 1001, height = 301;  // 1001 px: a partial last byte at 1 bit
  std::mt19937 random(12);
  for (const PixelFormat format : {PixelFormat::bilevel, PixelFormat::grey8, PixelFormat::rgb24}) {
    const size_t line = row_bytes(format, width);
    // Smooth rows that the filter turns into little, then noise that does
    // not compress.
    std::vector<uint8_t> rows(line * height);
    for (size_t y = 0; y < height; ++y) {
      for (size_t i = 0; i < line; ++i) {
        rows[y * line + i] = y < height / 2 ? static_cast<uint8_t>(i / 7 + 3 * y) : static_cast<uint8_t>(random());
      }
    }
    for (const size_t workers : {1, 3}) {
      SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(format) << ", " << workers << " threads");
      const fs::path path = root_.path() / "bands.png";
      std::string error;
      auto writer = PngWriter::create(path, width, height, format, 600, error);
      ASSERT_TRUE(writer) << error;
      ASSERT_TRUE(encode(*writer, rows, error, 17, {17, 5, 0, 1, 12}, workers)) << error;
      ASSERT_TRUE(writer->finish(error)) << error;

      Image image;
      ASSERT_TRUE(decode_png(path, image));
      ASSERT_EQ(image.width, width);
      ASSERT_EQ(image.height, height);
      EXPECT_EQ(image.per_metre, 23622u) << "600 dpi";
      size_t differences = 0;
      for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* given = rows.data() + y * line;
        if (format == PixelFormat::bilevel) {
          for (uint32_t x = 0; x < width; ++x) {
            differences += image.sample(x, y) != 1 - ((given[x / 8] >> (7 - x % 8)) & 1);
          }
        } else {
          differences +=
              !std::equal(given, given + line, image.data.begin() + static_cast<ptrdiff_t>(y * image.stride));
        }
      }
      EXPECT_EQ(differences, 0u);
    }
  }
}

TEST_F(ScanToolPng, FailuresNameTheGivenFileAndTheSystemsReason) {
  struct Case {
    fs::path given;
    const char* says;
  } cases[] = {
      {root_.path(), "it is a folder"},
      {root_.path() / "missing" / "page.png", "no such file or directory"},
      {"/dev/full", "no space left on device"},
  };
  for (const Case& c : cases) {
    std::string error;
    auto writer = PngWriter::create(c.given, 2000, 64, PixelFormat::rgb24, 300, error);
    if (writer) {
      // A full device takes the header into the buffer and refuses the rows.
      const std::vector<uint8_t> rows(6000 * 64, 0x11);
      EXPECT_FALSE(encode(*writer, rows, error) && writer->finish(error));
    }
    EXPECT_EQ(error, "cannot write " + c.given.string() + ": " + c.says);
  }

  // Rows that do not compress overflow the file's buffer while bands are in
  // flight: the failed write ends the encoder and the loop that gives rows.
  std::string error;
  auto writer = PngWriter::create("/dev/full", 2000, 400, PixelFormat::rgb24, 300, error);
  ASSERT_TRUE(writer) << error;
  std::mt19937 random(7);
  std::vector<uint8_t> noise(6000 * 400);
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
  EXPECT_FALSE(encode(*writer, noise, error));
  EXPECT_EQ(error, "cannot write /dev/full: no space left on device");
}

// ---- the program against the emulator -----------------------------------------------

// One run of mk900-scan; stdout and stderr go to files of the test's root,
// appended to, so that a server the run started, which writes into them
// too, never overwrites what the run wrote. `environment` ("NAME=value")
// replaces or adds variables of the test's own; `program_file` is the
// program run, the build's unless given. The child is always reaped.
class ToolRun {
 public:
  ToolRun(const fs::path& folder, std::vector<std::string> args, std::vector<std::string> environment = {},
          const fs::path& program_file = platform::testing::build_bin_dir() / "mk900-scan")
      : out_(folder / "tool.out"), err_(folder / "tool.err") {
    std::string program = program_file.string();
    std::vector<char*> argv{program.data()};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      const std::string_view entry(*variable);
      const auto replaced = [&](const std::string& given) {
        return entry.substr(0, entry.find('=') + 1) == given.substr(0, given.find('=') + 1);
      };
      if (std::ranges::none_of(environment, replaced)) envp.push_back(*variable);
    }
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ToolRun() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  ToolRun(const ToolRun&) = delete;
  ToolRun& operator=(const ToolRun&) = delete;

  bool started() const { return pid_ > 0; }
  void interrupt() const { ::kill(pid_, SIGINT); }
  void kill() const { ::kill(pid_, SIGKILL); }
  // The exit status; -1 when the child died by a signal.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_code_;
  }
  std::string out() const { return read(out_); }
  std::string err() const { return read(err_); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  fs::path out_;
  fs::path err_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int exit_code_ = -1;
};

// Interrupts `run` and expects it to end as cancelled, with nothing written
// to `output`, within 30 s (a tool that hangs ends the test program).
void expect_interrupt_cancels(ToolRun& run, const fs::path& output) {
  run.interrupt();
  auto exit_code = std::async(std::launch::async, [&] { return run.wait(); });
  if (exit_code.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "mk900-scan did not end";
    std::_Exit(1);
  }
  EXPECT_EQ(exit_code.get(), 130);
  EXPECT_NE(run.err().find("scan cancelled"), std::string::npos) << run.err();
  EXPECT_FALSE(fs::exists(output));
}

class ScanToolProgram : public platform::testing::RootTest {
 protected:
  fs::path output() const { return root_.path() / "page.png"; }

  // Runs the tool through the command driver to its end with the output
  // file added; the exit code.
  int scan(std::vector<std::string> args) {
    args.insert(args.begin(), {"--via", "driver"});
    args.insert(args.end(), {"--output", output().string()});
    run_ = std::make_unique<ToolRun>(root_.path(), std::move(args));
    EXPECT_TRUE(run_->started());
    return run_->wait();
  }

  void expect_cancelled_by_interrupt(ToolRun& run) { expect_interrupt_cancels(run, output()); }

  std::unique_ptr<devsim::testing::RunningEmulator> start_emulator() {
    auto emulator = std::make_unique<devsim::testing::RunningEmulator>(std::string(mk900::kSerialUnit1),
                                                                       std::vector<std::string>{"--page", "pattern"});
    EXPECT_TRUE(emulator->started());
    return emulator;
  }

  std::unique_ptr<ToolRun> run_;
};

TEST_F(ScanToolProgram, WrongArgumentsAndHelp) {
  EXPECT_EQ(scan({"--mode", "sepia"}), 2);
  EXPECT_NE(run_->err().find("unknown mode 'sepia'"), std::string::npos) << run_->err();
  EXPECT_EQ(scan({"--help"}), 0);
  EXPECT_NE(run_->out().find("--resolution"), std::string::npos);
  EXPECT_FALSE(fs::exists(output()));
}

TEST_F(ScanToolProgram, WithoutAScannerSaysSo) {
  EXPECT_EQ(scan({}), 1);
  EXPECT_NE(run_->err().find("no scanner found"), std::string::npos) << run_->err();
  // Which root was searched, and how to start the emulator there.
  EXPECT_NE(run_->err().find("in the system root " + root_.path().string()), std::string::npos) << run_->err();
  EXPECT_NE(run_->err().find("MK900_ROOT=" + root_.path().string() + " mk900-devsim --daemon"), std::string::npos);
  EXPECT_FALSE(fs::exists(output()));
}

TEST_F(ScanToolProgram, ScannerHeldByAnotherJobIsReportedBusy) {
  auto emulator = start_emulator();
  // What another process's scan job holds: the device's control mutex.
  platform::Mutex held = platform::Mutex::create(toolstest::control_mutex_name(), true);
  ASSERT_TRUE(held.valid());
  EXPECT_EQ(scan({}), 1);
  EXPECT_NE(run_->err().find("busy"), std::string::npos) << run_->err();
  EXPECT_FALSE(fs::exists(output()));
  held.release();
}

// Exit 2 for what the command line alone shows wrong, 1 for what only the
// scanner's limits show.
TEST_F(ScanToolProgram, ArgumentErrorsExitByWhetherTheScannerWasAsked) {
  auto emulator = start_emulator();
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* says;
  } cases[] = {
      {{"--area", "-1,0,10,10"}, 2, "cannot be negative"},
      {{"--resolution", "10", "--area", "0,0,1,1"}, 2, "too small for 10 dpi"},
      {{"--resolution", "1200"}, 1, "at most 600 dpi"},
      {{"--unit", "in", "--area", "0,0,12,1"}, 1, "outside the flatbed (11.90 x 17.00 in)"},
      {{"--resolution", "74", "--mode", "grey", "--unit", "in", "--area", "0,0,0.03,1"}, 1, "below 75 dpi"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scan(c.args), c.exit_code) << c.args[0] << " " << c.args[1];
    EXPECT_NE(run_->err().find(c.says), std::string::npos) << run_->err();
    EXPECT_FALSE(fs::exists(output()));
  }
}

TEST_F(ScanToolProgram, ListsTheScanner) {
  auto emulator = start_emulator();
  auto run = std::make_unique<ToolRun>(root_.path(), std::vector<std::string>{"--via", "driver", "--list"});
  ASSERT_EQ(run->wait(), 0) << run->err();
  EXPECT_EQ(run->out(), "usb:0xf4a1:0xf900:HVN90001234\tHalvorn Pagemoor900\tHVN90001234\n");
}

// The platen pattern in 600-dpi units from the window's top left corner (1/300 in).
struct Pattern {
  uint32_t left, top, dpi;
  uint32_t x(uint32_t i) const { return left * 2 + i * 600 / dpi; }
  uint32_t y(uint32_t j) const { return top * 2 + j * 600 / dpi; }
  int red(uint32_t i, uint32_t) const { return x(i) % 256; }
  int green(uint32_t, uint32_t j) const { return y(j) % 256; }
  int blue(uint32_t i, uint32_t j) const { return (x(i) + y(j)) % 256; }
};

// Every pixel exactly as the pattern gives it; the first few mismatches reported.
void expect_exact(const Image& image, const Pattern& p, ScanMode mode) {
  int mismatches = 0;
  for (uint32_t j = 0; j < image.height && mismatches < 5; ++j) {
    for (uint32_t i = 0; i < image.width && mismatches < 5; ++i) {
      bool ok = true;
      if (mode == ScanMode::colour) {
        ok = image.sample(i, j, 0) == p.red(i, j) && image.sample(i, j, 1) == p.green(i, j) &&
             image.sample(i, j, 2) == p.blue(i, j);
      } else if (mode == ScanMode::grey) {
        ok = image.sample(i, j) == p.green(i, j);  // the scanner's grey is its green channel
      } else {
        ok = image.sample(i, j) == (p.green(i, j) >= 128 ? 1 : 0);  // dark below the threshold
      }
      if (!ok) {
        ++mismatches;
        ADD_FAILURE() << mode_name(mode) << " pixel " << i << "," << j << ": " << image.sample(i, j, 0) << " "
                      << (image.colour_type == PNG_COLOR_TYPE_RGB
                              ? std::to_string(image.sample(i, j, 1)) + " " + std::to_string(image.sample(i, j, 2))
                              : "");
      }
    }
  }
}

// Dithered images keep the grey level: over bands of 8 lines the share of
// white pixels follows the green of the pattern.
void expect_density(const Image& image, const Pattern& p) {
  double total_white = 0, total_grey = 0;
  for (uint32_t band = 0; band + 8 <= image.height; band += 8) {
    double white = 0, grey = 0;
    for (uint32_t j = band; j < band + 8; ++j) {
      grey += p.green(0, j) / 255.0 * image.width;
      for (uint32_t i = 0; i < image.width; ++i) white += image.sample(i, j);
    }
    EXPECT_NEAR(white / (8.0 * image.width), grey / (8.0 * image.width), 0.2) << "lines " << band << "..";
    total_white += white;
    total_grey += grey;
  }
  EXPECT_NEAR(total_white / total_grey, 1.0, 0.05);
}

TEST_F(ScanToolProgram, EveryModeGivesThePatternAtItsGeometryAndDepth) {
  auto emulator = start_emulator();
  struct Case {
    ScanMode mode;
    std::string dpi;
    std::string area;  // inches
    uint32_t left, top;
    uint32_t width, height;
    int depth, colour_type;
  } cases[] = {
      {ScanMode::colour, "100", "0.5,0.25,1,0.5", 150, 75, 100, 50, 8, PNG_COLOR_TYPE_RGB},
      {ScanMode::colour, "600", "1,2,0.5,0.25", 300, 600, 300, 150, 8, PNG_COLOR_TYPE_RGB},
      // 75 px is off the colour pixel multiple: the driver scans wider and cuts the padding.
      {ScanMode::colour, "75", "0,0,1,1", 0, 0, 75, 75, 8, PNG_COLOR_TYPE_RGB},
      {ScanMode::grey, "150", "1,1,1,1", 300, 300, 150, 150, 8, PNG_COLOR_TYPE_GRAY},
      {ScanMode::grey, "75", "0.1,0.1,1,1", 30, 30, 75, 75, 8, PNG_COLOR_TYPE_GRAY},
      {ScanMode::lineart, "200", "0,0.5,1,1", 0, 150, 200, 200, 1, PNG_COLOR_TYPE_GRAY},
      {ScanMode::halftone, "300", "0,0,1,1", 0, 0, 296, 300, 1, PNG_COLOR_TYPE_GRAY},
      {ScanMode::diffusion, "300", "0,0,1,1", 0, 0, 296, 300, 1, PNG_COLOR_TYPE_GRAY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(mode_name(c.mode)) + " " + c.dpi + " dpi " + c.area);
    ASSERT_EQ(scan({"--mode", mode_name(c.mode), "--resolution", c.dpi, "--unit", "in", "--area", c.area}), 0)
        << run_->err();
    Image image;
    ASSERT_TRUE(decode_png(output(), image));
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.bit_depth, c.depth);
    EXPECT_EQ(image.colour_type, c.colour_type);
    EXPECT_NE(run_->out().find(std::to_string(c.width) + " x " + std::to_string(c.height) + " pixels"),
              std::string::npos)
        << run_->out();
    const Pattern pattern{c.left, c.top, static_cast<uint32_t>(std::stoi(c.dpi))};
    if (c.mode == ScanMode::halftone || c.mode == ScanMode::diffusion) {
      expect_density(image, pattern);
    } else {
      expect_exact(image, pattern, c.mode);
    }
    fs::remove(output());
  }
}

// Below the scanner's 75 dpi the driver scans at 75 dpi and scales down on
// the host: the geometry is exact, the samples close to the pattern.
TEST_F(ScanToolProgram, ResolutionBelowTheMinimumIsScaledOnTheHost) {
  auto emulator = start_emulator();
  ASSERT_EQ(scan({"--mode", "grey", "--resolution", "50", "--unit", "in", "--area", "0,0,2,2"}), 0) << run_->err();
  Image image;
  ASSERT_TRUE(decode_png(output(), image));
  EXPECT_EQ(image.width, 100u);
  EXPECT_EQ(image.height, 100u);
  const Pattern p{0, 0, 50};
  int far = 0;
  for (uint32_t j = 0; j < image.height; ++j) {
    for (uint32_t i = 0; i < image.width; ++i) {
      const int d = std::abs(image.sample(i, j) - p.green(i, j));
      if (std::min(d, 256 - d) > 16) ++far;
    }
  }
  // Lines where the pattern wraps from 255 to 0 blend the two; nothing else strays.
  EXPECT_LT(far, static_cast<int>(image.width * image.height / 10)) << far << " samples far from the pattern";
}

TEST_F(ScanToolProgram, DeviceErrorMidPageFailsWithItsTextAndWritesNothing) {
  auto emulator = start_emulator();
  // The lamp fails on the second image READ (about 1 MB of page, 256 KiB a READ).
  ASSERT_EQ(emulator->ctl("fault sense 4 60 00 at 28:00 nth 2").exit_code, 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(scan({"--unit", "in", "--area", "0,0,2,2"}), 1);
  EXPECT_NE(run_->err().find("lamp cannot be turned on (error 178)"), std::string::npos) << run_->err();
  EXPECT_FALSE(fs::exists(output()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

// The scanner's command log once it sends image data: nothing else tells.
constexpr char kImageData[] = "cdb 28 00 00";

TEST_F(ScanToolProgram, KilledMidPageLeavesTheFolderAsItWas) {
  auto emulator = start_emulator();
  ASSERT_EQ(emulator->ctl("latency 50").exit_code, 0);
  const fs::path folder = root_.path() / "out";
  fs::create_directory(folder);
  std::ofstream(folder / "page.png") << "old";
  ToolRun run(root_.path(), {"--via", "driver", "--output", (folder / "page.png").string()});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(emulator->wait_for_log(kImageData));
  run.kill();
  EXPECT_EQ(run.wait(), -1);
  std::vector<fs::path> left(fs::directory_iterator(folder), fs::directory_iterator{});
  EXPECT_EQ(left, std::vector<fs::path>{folder / "page.png"});
  std::ifstream in(folder / "page.png");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
}

// On a scanner that answers slowly (a page of about 100 READs of 50 ms) and
// on one that stopped answering a READ (no time-out ends that READ: only the
// cancel does).
TEST_F(ScanToolProgram, InterruptCancelsTheScanAndReleasesTheScanner) {
  struct Case {
    const char* setting;
    const char* seen;  // in the scanner's log once the page is under way
  };
  for (const Case c : {Case{"latency 50", "cdb 28 00 00"}, Case{"fault stall at 28:00 nth 3", "stall"}}) {
    SCOPED_TRACE(c.setting);
    ::setenv("MK900_IO_WATCHDOG_MS", "0", 1);
    auto emulator = start_emulator();
    ASSERT_EQ(emulator->ctl(c.setting).exit_code, 0);
    std::vector<std::string> args{"--via", "driver", "--output", output().string()};
    ToolRun run(root_.path(), args);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(emulator->wait_for_log(c.seen));
    expect_cancelled_by_interrupt(run);
    // The driver stopped the page: the last command the scanner saw releases it.
    const std::string log = emulator->ctl("log").output;
    const size_t last = log.rfind("cdb ");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(log.substr(last, 6), "cdb 17") << log.substr(last);
  }
}

// ---- through the low-level driver library ------------------------------------

// The emulator installed as the system's scanner: the instance and both
// libraries in the root's system folder.
class ScanToolLld : public ScanToolProgram {
 protected:
  void SetUp() override {
    emulator_ = start_emulator();
    path_ = emulator_->path();
    mk900install::Options options;
    options.interface_path = path_;
    const mk900install::Result installed = mk900install::install(options);
    ASSERT_TRUE(installed.ok) << installed.error;
    instance_ = installed.instance;
  }
  // Runs the tool through the library to its end; the exit code.
  int scan_lld(std::vector<std::string> args) { return scan_via("lld", std::move(args)); }
  int scan_via(const std::string& via, std::vector<std::string> args) {
    args.insert(args.begin(), {"--via", via});
    args.insert(args.end(), {"--output", output().string()});
    run_ = std::make_unique<ToolRun>(root_.path(), std::move(args));
    EXPECT_TRUE(run_->started());
    return run_->wait();
  }
  std::string event_name() const {
    return platform::to_utf8(mk900::device_present_event_name(platform::to_utf16(path_)));
  }

  std::unique_ptr<devsim::testing::RunningEmulator> emulator_;
  std::string instance_;
  std::string path_;
};

// With no scanner service, and so no device-present event, the tool makes
// the event itself; each way of naming the scanner finds it, and the image
// has the size the settings give (the width aligned to the scanner's pixel
// bound).
TEST_F(ScanToolLld, ScansWithNoDevicePresentEventBeforehand) {
  ASSERT_FALSE(platform::Event::open(event_name()));
  for (const std::string& device : {std::string(), instance_, std::string(mk900::kFriendlyName), path_}) {
    SCOPED_TRACE(device);
    std::vector<std::string> args{"--mode", "grey", "--resolution", "100", "--area", "letter"};
    if (!device.empty()) args.insert(args.end(), {"--device", device});
    ASSERT_EQ(scan_lld(args), 0) << run_->err();
    Image image;
    ASSERT_TRUE(decode_png(output(), image));
    EXPECT_EQ(image.width, 848u);
    EXPECT_EQ(image.height, 1100u);
    EXPECT_EQ(image.bit_depth, 8);
    fs::remove(output());
    // The event went with the tool.
    EXPECT_FALSE(platform::Event::open(event_name()));
  }
}

// A device-present event that exists is the scanner service's: the tool
// leaves it as it is, and a scanner the service does not report is not used.
TEST_F(ScanToolLld, LeavesTheServicesEventAsItIs) {
  platform::Event service = platform::Event::create_protected(event_name(), true, false);
  ASSERT_TRUE(service.valid());
  EXPECT_EQ(scan_lld({"--resolution", "100"}), 1);
  EXPECT_NE(run_->err().find("Cannot connect to the scanner"), std::string::npos) << run_->err();
  EXPECT_EQ(service.wait(0), WAIT_TIMEOUT);
  EXPECT_FALSE(fs::exists(output()));
}

TEST_F(ScanToolLld, ListsTheLibrarysDevices) {
  auto run = std::make_unique<ToolRun>(root_.path(), std::vector<std::string>{"--via", "lld", "--list"});
  ASSERT_EQ(run->wait(), 0) << run->err();
  EXPECT_EQ(run->out(), instance_ + "\t" + std::string(mk900::kFriendlyName) + "\t" + path_ + "\n");
}

TEST_F(ScanToolLld, HalftoneAndDiffusionAreUsageErrors) {
  for (const char* mode : {"halftone", "diffusion"}) {
    EXPECT_EQ(scan_lld({"--mode", mode}), 2) << mode;
    EXPECT_NE(run_->err().find("only with --via driver"), std::string::npos) << run_->err();
  }
}

// ---- through the scanner service ----------------------------------------------

// The instance's service class is that of hal_test_host, which serves the
// scanner object over the installed libraries and the emulator, as the
// service does.
class ScanToolService : public ScanToolLld {
 protected:
  void SetUp() override {
    ScanToolLld::SetUp();
    servicetest::InstallHost();
    servicetest::ServeDevice(path_);
    set_service_class(platform::format_guid(CLSID_HalTestHost));
  }
  void TearDown() override {
    ::unsetenv(kHalTestHostDeviceVariable);
    servicetest::WaitForHostEnd();
  }
  void set_service_class(const std::string& clsid) {
    platform::RegKey key;
    ASSERT_EQ(
        key.open(HKEY_LOCAL_MACHINE, std::string(platform::kStillImageClassKey) + "\\" + instance_, KEY_SET_VALUE),
        ERROR_SUCCESS);
    ASSERT_EQ(key.set_string("HAL_CLSID", clsid), ERROR_SUCCESS);
  }
};

// The service's page is the library's page, byte for byte, and each way of
// naming the scanner finds it.
TEST_F(ScanToolService, ScansTheLibrarysPage) {
  const std::vector<std::string> settings{"--mode", "colour", "--resolution", "150", "--area", "0,0,60,40"};
  ASSERT_EQ(scan_lld(settings), 0) << run_->err();
  Image expected;
  ASSERT_TRUE(decode_png(output(), expected));
  for (const std::string& device : {std::string(), instance_, std::string(mk900::kFriendlyName), path_}) {
    SCOPED_TRACE(device);
    fs::remove(output());
    std::vector<std::string> args = settings;
    if (!device.empty()) args.insert(args.end(), {"--device", device});
    ASSERT_EQ(scan_via("service", args), 0) << run_->err();
    Image image;
    ASSERT_TRUE(decode_png(output(), image));
    EXPECT_EQ(image.width, expected.width);
    EXPECT_EQ(image.height, expected.height);
    EXPECT_EQ(image.colour_type, expected.colour_type);
    EXPECT_TRUE(image.data == expected.data);
  }
}

TEST_F(ScanToolService, ListsTheInstalledScanners) {
  auto run = std::make_unique<ToolRun>(root_.path(), std::vector<std::string>{"--via", "service", "--list"});
  ASSERT_EQ(run->wait(), 0) << run->err();
  EXPECT_EQ(run->out(), instance_ + "\t" + std::string(mk900::kFriendlyName) + "\t" + path_ + "\n");
}

// What the tool cannot reach it names, and writes nothing.
TEST_F(ScanToolService, FailuresNameTheirCause) {
  EXPECT_EQ(scan_via("service", {"--device", "0007"}), 1);
  EXPECT_NE(run_->err().find("no scanner named '0007'"), std::string::npos) << run_->err();

  // The emulator's lamp fails on the second image READ: the library's Result
  // names it.
  ASSERT_EQ(emulator_->ctl("fault sense 4 60 00 at 28:00 nth 2").exit_code, 0);
  EXPECT_EQ(scan_via("service", {"--unit", "in", "--area", "0,0,2,2"}), 1);
  EXPECT_NE(run_->err().find("reading the page failed: The scanner lamp cannot be turned on. (40)"), std::string::npos)
      << run_->err();
  EXPECT_FALSE(fs::exists(output()));

  set_service_class("");
  EXPECT_EQ(scan_via("service", {}), 1);
  EXPECT_NE(run_->err().find("mk900-install --service"), std::string::npos) << run_->err();
}

// Ctrl-C between Reads cancels the page; the scanner is free again at once.
TEST_F(ScanToolService, InterruptCancelsThePage) {
  ASSERT_EQ(emulator_->ctl("latency 50").exit_code, 0);
  ToolRun run(root_.path(), {"--via", "service", "--output", output().string()});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(emulator_->wait_for_log(kImageData));
  expect_cancelled_by_interrupt(run);
  ASSERT_EQ(emulator_->ctl("latency 0").exit_code, 0);
  EXPECT_EQ(scan_via("service", {"--resolution", "100", "--area", "0,0,20,20"}), 0) << run_->err();
}

// ---- through the in-process client (the default) ---------------------------

const char* const kRoads[] = {"inproc", "service", "lld", "driver"};

// The emulator installed with its running service and in-process client.
class ScanToolInproc : public servicetest::RunningServiceTest {
 protected:
  fs::path output() const { return root_.path() / "page.png"; }
  // Runs the tool with `args` and the output file to its end, in the
  // environment the test's with `environment`; the exit code.
  int scan(std::vector<std::string> args, std::vector<std::string> environment = {}) {
    args.insert(args.end(), {"--output", output().string()});
    run_ = std::make_unique<ToolRun>(root_.path(), std::move(args), std::move(environment));
    EXPECT_TRUE(run_->started());
    return run_->wait();
  }
  // Runs every road of the tool while `hold` keeps the gate of the root's
  // objects; `hold` returns what lets go of it, or nothing when it could not
  // take the gate.
  void ExpectEveryRoadInUseWhileTheGateIsHeld(const std::function<std::function<void()>()>& hold);
  // Starts the tool with `args` on a 100 dpi page whose third READ the
  // scanner holds back, and waits until it does.
  std::unique_ptr<ToolRun> start_stalled_scan(std::vector<std::string> args) {
    EXPECT_EQ(emulator_.ctl("log clear").exit_code, 0);
    EXPECT_EQ(emulator_.ctl("fault stall at 28:00 nth 3").exit_code, 0);
    args.insert(args.end(), {"--resolution", "100", "--output", output().string()});
    auto run = std::make_unique<ToolRun>(root_.path(), std::move(args));
    EXPECT_TRUE(run->started());
    EXPECT_TRUE(emulator_.wait_for_log("fault stall"));
    return run;
  }

  std::unique_ptr<ToolRun> run_;
};

// Each mode's page through the default path is the page the service gives
// its direct client, at the size the settings ask for, and the same file:
// the rows go to the encoder in the same bands whatever the ring's blocks.
// The colour page at 200 dpi (11 MB) takes several Reads, the tool's ring
// going round more than once.
TEST_F(ScanToolInproc, ScansAPagePerModeAsTheServiceGivesIt) {
  const auto file_bytes = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  struct Case {
    const char* mode;
    const char* resolution;
    uint32_t width, height;
  };
  for (const Case& c : {Case{"colour", "100", 848, 1100}, Case{"grey", "100", 848, 1100},
                        Case{"lineart", "100", 848, 1100}, Case{"colour", "200", 1700, 2200}}) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.resolution);
    const std::vector<std::string> settings{"--mode", c.mode, "--resolution", c.resolution, "--area", "letter"};
    std::vector<std::string> direct = settings;
    direct.insert(direct.begin(), {"--via", "service"});
    ASSERT_EQ(scan(direct), 0) << run_->err();
    Image expected;
    ASSERT_TRUE(decode_png(output(), expected));
    const std::string expected_file = file_bytes(output());
    fs::remove(output());
    ASSERT_EQ(scan(settings), 0) << run_->err();
    Image image;
    ASSERT_TRUE(decode_png(output(), image));
    EXPECT_TRUE(file_bytes(output()) == expected_file);
    fs::remove(output());
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.bit_depth, std::string(c.mode) == "lineart" ? 1 : 8);
    EXPECT_EQ(image.colour_type, expected.colour_type);
    EXPECT_TRUE(image.data == expected.data);
  }
}

TEST_F(ScanToolInproc, ListsTheScannerWithItsRegistrations) {
  auto run = std::make_unique<ToolRun>(root_.path(), std::vector<std::string>{"--list"});
  ASSERT_EQ(run->wait(), 0) << run->err();
  EXPECT_EQ(run->out(), platform::find_still_image_instance(emulator_.path()) + "\t" +
                            std::string(mk900::kFriendlyName) +
                            "\tservice: registered\tin-process client: registered\n");
}

// Another process holds the scanner: the tool waits for it to let go.
TEST_F(ScanToolInproc, ScannerHeldByAnotherProcessIsWaitedFor) {
  auto holder = std::make_unique<servicetest::Holder>(emulator_.path());
  ASSERT_TRUE(holder->holds());
  run_ = std::make_unique<ToolRun>(root_.path(), std::vector<std::string>{"--resolution", "100", "--area", "0,0,20,20",
                                                                          "--output", output().string()});
  ASSERT_TRUE(run_->started());
  holder.reset();
  EXPECT_EQ(run_->wait(), 0) << run_->err();
  EXPECT_TRUE(fs::exists(output()));
}

// Eight applications scan at once: each waits its turn while another holds
// or scans, and each writes the page whole.
TEST_F(ScanToolInproc, ConcurrentScansEachWaitTheirTurn) {
  const std::vector<std::string> settings{"--mode", "colour", "--resolution", "100", "--area", "0,0,60,40"};
  ASSERT_EQ(scan(settings), 0) << run_->err();
  Image expected;
  ASSERT_TRUE(decode_png(output(), expected));
  constexpr int kScans = 8;
  std::vector<std::unique_ptr<ToolRun>> runs;
  for (int i = 0; i < kScans; ++i) {
    const fs::path folder = root_.path() / ("scan" + std::to_string(i));
    fs::create_directory(folder);
    std::vector<std::string> args = settings;
    args.insert(args.end(), {"--output", (folder / "page.png").string()});
    runs.push_back(std::make_unique<ToolRun>(folder, args));
    ASSERT_TRUE(runs.back()->started());
  }
  for (int i = 0; i < kScans; ++i) {
    SCOPED_TRACE(i);
    ToolRun& run = *runs[i];
    // An upper bound, so that a scan that hangs fails the test.
    auto exit_code = std::async(std::launch::async, [&] { return run.wait(); });
    if (exit_code.wait_for(std::chrono::minutes(5)) != std::future_status::ready) {
      ADD_FAILURE() << "mk900-scan did not end";
      std::_Exit(1);
    }
    EXPECT_EQ(exit_code.get(), 0) << run.err();
    Image image;
    ASSERT_TRUE(decode_png(root_.path() / ("scan" + std::to_string(i)) / "page.png", image));
    EXPECT_EQ(image.width, expected.width);
    EXPECT_EQ(image.height, expected.height);
    EXPECT_TRUE(image.data == expected.data);
  }
}

// Each road gives up within its bound while the gate is held and says that
// the scanner is in use, possibly by another member of the shared root, not
// that memory, resources or the connection failed. A second attempt on each
// road, after every road failed once, says the same within the same bound:
// a failed attempt leaves the service nothing that sends the next one into
// a wait for its turn. Every road scans once the gate is free.
void ScanToolInproc::ExpectEveryRoadInUseWhileTheGateIsHeld(const std::function<std::function<void()>()>& hold) {
  const std::vector<std::string> page{"--resolution", "100", "--area", "0,0,20,20"};
  const auto road = [&](const char* via) {
    std::vector<std::string> args{"--via", via};
    args.insert(args.end(), page.begin(), page.end());
    return args;
  };
  const std::function<void()> release = hold();
  ASSERT_TRUE(release);
  for (const char* attempt : {"first", "second"}) {
    for (const char* via : kRoads) {
      SCOPED_TRACE(std::string(attempt) + " attempt --via " + via);
      EXPECT_EQ(scan(road(via)), 1) << run_->err();
      EXPECT_NE(run_->err().find("in use by another application, possibly by another member of the shared root"),
                std::string::npos)
          << run_->err();
      EXPECT_FALSE(fs::exists(output()));
    }
  }
  release();
  for (const char* via : kRoads) {
    SCOPED_TRACE(via);
    EXPECT_EQ(scan(road(via)), 0) << run_->err();
    fs::remove(output());
  }
}

// A stand-in for another member: a lock through another open of the gate's
// file, which conflicts as another process's would.
TEST_F(ScanToolInproc, ObjectsHeldByAnotherMemberSayTheScannerIsInUse) {
  ExpectEveryRoadInUseWhileTheGateIsHeld([]() -> std::function<void()> {
    const int gate = ::open((platform::SystemRoot::objects_dir() / ".gate").c_str(), O_RDONLY | O_CLOEXEC);
    if (gate < 0 || ::flock(gate, LOCK_EX) != 0) return {};
    return [gate] { ::close(gate); };
  });
}

// The member itself, another user of the root shared with a group.
using ScanToolSharedRoot = servicetest::SharedRoot<ScanToolInproc>;

TEST_F(ScanToolSharedRoot, ObjectsHeldByAMemberSayTheScannerIsInUse) {
  const uid_t member = platform::testing::unused_user(63600);
  std::unique_ptr<platform::testing::UserChild> holder;
  ExpectEveryRoadInUseWhileTheGateIsHeld([&]() -> std::function<void()> {
    auto held = std::make_shared<platform::testing::Signal>();
    auto release = std::make_shared<platform::testing::Signal>();
    holder = std::make_unique<platform::testing::UserChild>(member, group_, [&] {
      const int gate = ::open((platform::SystemRoot::objects_dir() / ".gate").c_str(), O_RDONLY | O_CLOEXEC);
      CHILD_CHECK(gate >= 0 && ::flock(gate, LOCK_EX) == 0);
      CHILD_CHECK(held->Give());
      // Held through two attempts on every road; each wait is 20 s at most.
      bool released = false;
      for (int waits = 0; waits < 15 && !released; ++waits) released = release->Take();
      CHILD_CHECK(released);
      return 0;
    });
    if (!held->Take()) return {};
    return [&, release] {
      EXPECT_TRUE(release->Give());
      EXPECT_EQ(holder->Wait(), 0) << "the member";
    };
  });
}

// The emulator ran before the root was shared (the fixture shares it as it
// installs): the status file it writes after a command is the group's to
// read, so a member reaches the scanner on the roads below the service.
TEST_F(ScanToolSharedRoot, AnEmulatorStartedBeforeTheSharingServesTheMembers) {
  const platform::testing::ReachableProgram tool("mk900-scan");
  ASSERT_FALSE(tool.path().empty()) << tool.error();
  ASSERT_EQ(emulator_.ctl("latency 0").exit_code, 0);
  platform::testing::UserChild member(platform::testing::unused_user(63600), group_, [&] {
    char folder[] = "/tmp/mk900-member-XXXXXX";
    CHILD_CHECK(::mkdtemp(folder) != nullptr);
    for (const char* via : {"lld", "driver"}) {
      ToolRun run(folder,
                  {"--via", via, "--resolution", "100", "--area", "0,0,20,20", "--output",
                   (fs::path(folder) / "page.png").string()},
                  {}, tool.path());
      const int exit_code = run.wait();
      if (exit_code != 0) std::fprintf(stderr, "--via %s: exit %d: %s", via, exit_code, run.err().c_str());
      CHILD_CHECK(exit_code == 0);
    }
    fs::remove_all(folder);
    return 0;
  });
  EXPECT_EQ(member.Wait(), 0) << "the member";
}

// The low-level driver's semaphore of the scanner at `path`: its prefix and
// the path's instance part, as the path spells it.
std::string lld_semaphore_name(const std::string& path) {
  const size_t start = path.find('#', path.find("pid_")) + 1;
  return "Global\\MK900LLD_" + path.substr(start, path.find('#', start) - start);
}

// With the service stopped, two members and the root's owner scan through
// the low-level driver at the same time, again and again: each scan waits
// its turn, or says that the scanner is busy, and none is told that the
// scanner cannot be reached while it is there (a member believes no event
// that another member's scan made, and waits until that scan lets go of
// it; the owner's scan takes no event away from a member's).
TEST_F(ScanToolSharedRoot, ScansThroughTheLibraryWithTheServiceStoppedWaitTheirTurn) {
  const platform::testing::ReachableProgram tool("mk900-scan");
  ASSERT_FALSE(tool.path().empty()) << tool.error();
  StopService();
  ASSERT_EQ(emulator_.ctl("latency 0").exit_code, 0);
  // Scans a few pages one after the other in `folder`; 0 when each was
  // scanned or said busy.
  const auto scans = [](const fs::path& folder, const fs::path& program) {
    for (int page = 0; page < 4; ++page) {
      ToolRun run(
          folder,
          {"--via", "lld", "--resolution", "100", "--area", "0,0,20,20", "--output", (folder / "page.png").string()},
          {}, program);
      const int exit_code = run.wait();
      const std::string err = run.err();
      if (exit_code != 0 && (exit_code != 1 || err.find("in use by another application") == std::string::npos)) {
        std::fprintf(stderr, "uid %u, page %d: exit %d: %s", ::getuid(), page, exit_code, err.c_str());
        return 1;
      }
      fs::remove(folder / "page.png");
    }
    return 0;
  };
  const uid_t first = platform::testing::unused_user(63600);
  std::vector<std::unique_ptr<platform::testing::UserChild>> members;
  for (const uid_t member : {first, platform::testing::unused_user(first + 1)}) {
    members.push_back(std::make_unique<platform::testing::UserChild>(member, group_, [&] {
      char folder[] = "/tmp/mk900-member-XXXXXX";
      CHILD_CHECK(::mkdtemp(folder) != nullptr);
      const int result = scans(folder, tool.path());
      fs::remove_all(folder);
      return result;
    }));
  }
  EXPECT_EQ(scans(root_.path(), tool.path()), 0) << "the owner";
  for (auto& member : members) EXPECT_EQ(member->Wait(), 0) << "a member";
}

// While the objects a scan uses are held (here by the test, as the service
// holds them between scans), a member writes one byte into their files'
// headers: into the name of the device mutex's, into the kind of the
// low-level driver's semaphore's. The next scans, the owner's and a
// member's, through the driver and through the library, write the headers
// back and scan, with no restart of anything.
TEST_F(ScanToolSharedRoot, AMembersWriteIntoAHeldObjectsHeaderLastsUntilTheNextScan) {
  const platform::testing::ReachableProgram tool("mk900-scan");
  ASSERT_FALSE(tool.path().empty()) << tool.error();
  ASSERT_EQ(emulator_.ctl("latency 0").exit_code, 0);
  constexpr off_t kKindAt = 4;  // after the header's magic number
  const std::string mutex_name = toolstest::control_mutex_name();
  const std::string semaphore_name = lld_semaphore_name(emulator_.path());
  platform::Mutex mutex = platform::Mutex::create(mutex_name, false);
  platform::Semaphore semaphore =
      platform::Semaphore::create(semaphore_name, 1, 1, platform::SemaphoreHolders::tracked);
  ASSERT_TRUE(mutex && semaphore);
  const fs::path mutex_file = platform::testing::mapping_file(mutex_name);
  std::string head(4096, '\0');
  {
    std::ifstream in(mutex_file, std::ios::binary);
    ASSERT_TRUE(in.read(head.data(), std::streamsize(head.size()))) << mutex_file;
  }
  const size_t name_at = head.find(mutex_name.substr(mutex_name.find('\\') + 1));
  ASSERT_NE(name_at, std::string::npos);
  const uid_t member = platform::testing::unused_user(63600);
  platform::testing::UserChild vandal(member, group_, [&] {
    const int mutex_fd = ::open(mutex_file.c_str(), O_WRONLY | O_CLOEXEC);
    const int semaphore_fd = ::open(platform::testing::mapping_file(semaphore_name).c_str(), O_WRONLY | O_CLOEXEC);
    const char name_byte = 'X', kind_byte = 1;
    CHILD_CHECK(mutex_fd >= 0 && ::pwrite(mutex_fd, &name_byte, 1, static_cast<off_t>(name_at)) == 1);
    CHILD_CHECK(semaphore_fd >= 0 && ::pwrite(semaphore_fd, &kind_byte, 1, kKindAt) == 1);
    return 0;
  });
  ASSERT_EQ(vandal.Wait(), 0) << "the member wrote nothing";

  const auto page = [](const char* via, const fs::path& folder) {
    return std::vector<std::string>{"--via",  via,         "--resolution", "100",
                                    "--area", "0,0,20,20", "--output",     (folder / "page.png").string()};
  };
  for (const char* via : {"driver", "lld"}) {
    SCOPED_TRACE(via);
    ToolRun owners(root_.path(), page(via, root_.path()), {}, tool.path());
    EXPECT_EQ(owners.wait(), 0) << owners.err();
    platform::testing::UserChild members(member, group_, [&] {
      char folder[] = "/tmp/mk900-member-XXXXXX";
      CHILD_CHECK(::mkdtemp(folder) != nullptr);
      ToolRun run(folder, page(via, folder), {}, tool.path());
      const int exit_code = run.wait();
      if (exit_code != 0) std::fprintf(stderr, "--via %s: exit %d: %s", via, exit_code, run.err().c_str());
      fs::remove_all(folder);
      return exit_code;
    });
    EXPECT_EQ(members.Wait(), 0) << "the member";
  }
}

// With the service stopped, a member's plain file (which the group may
// read) at the name of the device-present event or of the low-level
// driver's semaphore: another member's scan through the library fails,
// saying the scanner cannot be reached, with the line that names the
// entry; the owner's scan takes it away and scans, and the member's next.
TEST_F(ScanToolSharedRoot, AMembersPlainFileAtAnObjectsNameIsNamedToTheOtherMembers) {
  const platform::testing::ReachableProgram tool("mk900-scan");
  ASSERT_FALSE(tool.path().empty()) << tool.error();
  StopService();
  ASSERT_EQ(emulator_.ctl("latency 0").exit_code, 0);
  const uid_t member = platform::testing::unused_user(63600);
  const uid_t other_member = platform::testing::unused_user(member + 1);
  const std::string present = platform::to_utf8(mk900::device_present_event_name(platform::to_utf16(emulator_.path())));
  const auto page = [](const fs::path& folder) {
    return std::vector<std::string>{"--via",  "lld",       "--resolution", "100",
                                    "--area", "0,0,20,20", "--output",     (folder / "page.png").string()};
  };
  // The member's scan: its exit code, and what it said on failure.
  const auto members_scan = [&](const char* says) {
    platform::testing::UserChild scan(other_member, group_, [&] {
      char folder[] = "/tmp/mk900-member-XXXXXX";
      CHILD_CHECK(::mkdtemp(folder) != nullptr);
      ToolRun run(folder, page(folder), {}, tool.path());
      const int exit_code = run.wait();
      const std::string err = run.err();
      fs::remove_all(folder);
      const bool as_said = says ? exit_code == 1 && err.find(says) != std::string::npos : exit_code == 0;
      if (!as_said) std::fprintf(stderr, "exit %d: %s", exit_code, err.c_str());
      return as_said ? 0 : 1;
    });
    return scan.Wait();
  };
  for (const std::string& name : {present, lld_semaphore_name(emulator_.path())}) {
    SCOPED_TRACE(name);
    const fs::path file = platform::testing::mapping_file(name);
    platform::testing::UserChild planter(member, group_, [&] {
      CHILD_CHECK(platform::testing::plant(platform::testing::Stray::kFile, file));
      return 0;
    });
    ASSERT_EQ(planter.Wait(), 0) << "the member planted nothing";
    EXPECT_EQ(members_scan((file.string() + " is a file of uid").c_str()), 0) << "the other member";
    EXPECT_EQ(members_scan("Cannot connect to the scanner. (32768)"), 0) << "the other member";
    ToolRun owners(root_.path(), page(root_.path()), {}, tool.path());
    EXPECT_EQ(owners.wait(), 0) << owners.err();
    EXPECT_EQ(members_scan(nullptr), 0) << "the other member, afterwards";
  }
}

// While the owner scans a page through the driver, a member puts back the
// state its device mutex has when free, again and again (clearing the owner
// word), and scans an area of its own: each page is exactly the one asked
// for, or its scan fails with a message; neither gets the other's page or a
// page mixed with it.
TEST_F(ScanToolSharedRoot, AMemberClearingTheDeviceMutexGetsNoScanBesideTheOwners) {
  const platform::testing::ReachableProgram tool("mk900-scan");
  ASSERT_FALSE(tool.path().empty()) << tool.error();
  const std::string name = toolstest::control_mutex_name();
  platform::Mutex mutex = platform::Mutex::create(name, false);
  ASSERT_TRUE(mutex.valid());
  const fs::path file = platform::testing::mapping_file(name);
  std::string free_state(4096, '\0');
  {
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in.read(free_state.data(), std::streamsize(free_state.size()))) << file;
  }
  const std::vector<std::string> owners{"--via", "driver", "--resolution", "100", "--area", "0,0,200,200"};
  const std::vector<std::string> members{"--via", "driver", "--resolution", "100", "--area", "120,150,20,20"};
  // The two pages as each comes alone.
  Image owners_page, members_page;
  ASSERT_EQ(scan(owners), 0) << run_->err();
  ASSERT_TRUE(decode_png(output(), owners_page));
  ASSERT_EQ(scan(members), 0) << run_->err();
  ASSERT_TRUE(decode_png(output(), members_page));
  fs::remove(output());

  ASSERT_EQ(emulator_.ctl("latency 150").exit_code, 0);
  ASSERT_EQ(emulator_.ctl("log clear").exit_code, 0);
  std::vector<std::string> args = owners;
  args.insert(args.end(), {"--output", output().string()});
  ToolRun owner(root_.path(), args);
  ASSERT_TRUE(owner.started());
  // The owner's page is coming: its scan job holds the device mutex.
  ASSERT_TRUE(emulator_.wait_for_log(kImageData));

  char folder[] = "/tmp/mk900-member-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  ASSERT_EQ(::chown(folder, platform::testing::unused_user(63600), group_), 0);
  const fs::path members_output = fs::path(folder) / "page.png";
  platform::testing::Signal owner_done;
  platform::testing::UserChild member(platform::testing::unused_user(63600), group_, [&] {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    CHILD_CHECK(fd >= 0);
    std::atomic<bool> clearing{true};
    std::thread clearer([&] {
      while (clearing.load()) ::pwrite(fd, free_state.data(), free_state.size(), 0);
    });
    std::vector<std::string> scan_args = members;
    scan_args.insert(scan_args.end(), {"--output", members_output.string()});
    ToolRun run(folder, scan_args, {}, tool.path());
    const int exit_code = run.wait();
    owner_done.Take();
    clearing.store(false);
    clearer.join();
    return exit_code;
  });

  const int owners_exit = owner.wait();
  EXPECT_TRUE(owner_done.Give());
  const int members_exit = member.Wait();
  ASSERT_EQ(emulator_.ctl("latency 0").exit_code, 0);
  const struct {
    const char* who;
    int exit_code;
    std::string err;
    fs::path output;
    const Image& expected;
  } scans[] = {
      {"the owner", owners_exit, owner.err(), output(), owners_page},
      {"the member", members_exit, ToolRun::read(fs::path(folder) / "tool.err"), members_output, members_page}};
  for (const auto& s : scans) {
    SCOPED_TRACE(s.who);
    if (s.exit_code != 0) {
      EXPECT_EQ(s.exit_code, 1);
      EXPECT_FALSE(s.err.empty()) << "a failed scan says why";
      continue;
    }
    Image image;
    ASSERT_TRUE(decode_png(s.output, image));
    EXPECT_EQ(image.width, s.expected.width);
    EXPECT_EQ(image.height, s.expected.height);
    EXPECT_TRUE(image.data == s.expected.data) << "exit 0 with another page";
  }
  fs::remove_all(folder);
}

// A member holding as many connections to the scanner service as one member
// may is told so on the roads through the service, not that the service
// cannot start or that the scanner is not connected: the service's refusal
// is said first, also while the device is away.
TEST_F(ScanToolSharedRoot, AMemberPastItsConnectionBoundIsToldSo) {
  constexpr int kConnectionsPerMember = 16;  // the service's bound for a user other than the root's owner
  const platform::testing::ReachableProgram tool("mk900-scan");
  ASSERT_FALSE(tool.path().empty()) << tool.error();
  ASSERT_EQ(emulator_.ctl("unplug").exit_code, 0);
  platform::testing::UserChild member(platform::testing::unused_user(63600), group_, [&] {
    CHILD_CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    std::vector<platform::ComPtr<IQRMHAL>> held;
    for (int i = 0; i < kConnectionsPerMember; ++i) {
      held.push_back(CreateServiceObject());
      CHILD_CHECK(held.back());
    }
    char folder[] = "/tmp/mk900-member-XXXXXX";
    CHILD_CHECK(::mkdtemp(folder) != nullptr);
    for (const char* via : {"service", "inproc"}) {
      ToolRun run(folder,
                  {"--via", via, "--resolution", "100", "--area", "0,0,20,20", "--output",
                   (fs::path(folder) / "page.png").string()},
                  {}, tool.path());
      const int exit_code = run.wait();
      const std::string err = run.err();
      const bool told = exit_code == 1 &&
                        err.find("the scanner service turns the connection away") != std::string::npos &&
                        err.find("cannot start") == std::string::npos && err.find("not connected") == std::string::npos;
      if (!told) std::fprintf(stderr, "--via %s: exit %d: %s", via, exit_code, err.c_str());
      CHILD_CHECK(told);
    }
    fs::remove_all(folder);
    held.clear();
    CoUninitialize();
    return 0;
  });
  EXPECT_EQ(member.Wait(), 0) << "the member";
}

// Ctrl-C is seen by the client after its Read: the page is cancelled and the
// scanner is free again at once.
TEST_F(ScanToolInproc, InterruptCancelsThePage) {
  ASSERT_EQ(emulator_.ctl("latency 50").exit_code, 0);
  ToolRun run(root_.path(), {"--output", output().string()});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(emulator_.wait_for_log(kImageData));
  expect_interrupt_cancels(run, output());
  ASSERT_EQ(emulator_.ctl("latency 0").exit_code, 0);
  EXPECT_EQ(scan({"--resolution", "100", "--area", "0,0,20,20"}), 0) << run_->err();
}

// With a sheet feeder paired to the scanner, --source chooses among the
// combined scanner's sources.
class ScanToolSource : public ScanToolInproc {
 protected:
  void SetUp() override {
    ScanToolInproc::SetUp();
    if (HasFatalFailure()) return;
    partner_.emplace(partnertest::PartnerStandIn::install());
  }
  // Whether the page is one grey value, as the feeder stand-in's pages are
  // (the emulator's chart is not).
  bool flat_page() {
    Image image;
    EXPECT_TRUE(decode_png(output(), image));
    fs::remove(output());
    return !image.data.empty() &&
           std::all_of(image.data.begin(), image.data.end(), [&](uint8_t b) { return b == image.data[0]; });
  }

  std::optional<partnertest::PartnerStandIn> partner_;
};

TEST_F(ScanToolSource, SourceTheScannerLacksIsAUsageError) {
  EXPECT_EQ(scan({"--source", "ADF,Tray"}), 2);
  EXPECT_NE(run_->err().find("no source 'Tray' (its sources: ADF, Flatbed)"), std::string::npos) << run_->err();
  EXPECT_FALSE(fs::exists(output()));
}

TEST_F(ScanToolSource, FeederWithASheetGivesThePartnersPage) {
  partner_->set(feeder_partner::kSheetsValue, 1);
  // At the resolutions of its own settings only.
  EXPECT_EQ(scan({"--source", "ADF", "--resolution", "100"}), 1);
  EXPECT_NE(run_->err().find("the scanner's source ADF scans at 150, 200 or 300 dpi, not at 100 dpi"),
            std::string::npos)
      << run_->err();
  ASSERT_EQ(scan({"--source", "ADF"}), 0) << run_->err();
  EXPECT_TRUE(flat_page());
}

// The sensor reports paper but the feeder has no sheet: it fails with "no
// documents" and the flatbed scans the page instead.
TEST_F(ScanToolSource, EmptyFeederHandsThePageToTheFlatbed) {
  partner_->set(feeder_partner::kSensorValue, "paper");
  ASSERT_EQ(scan({"--source", "Flatbed,ADF", "--mode", "grey", "--resolution", "150", "--area", "letter"}), 0)
      << run_->err();
  EXPECT_FALSE(flat_page());
  const auto produced = partner_->calls();
  EXPECT_EQ(std::count_if(produced.begin(), produced.end(),
                          [](const partnertest::PartnerCall& call) { return call.operation == "Produce"; }),
            1);
}

// ---- every road: what the scanner scans, and what keeps the tool from it ----

using ScanToolRoads = ScanToolInproc;

bool above_the_driver(const std::string& via) { return via != "driver"; }

// The roads above the driver scan at the resolutions and within the bed of
// the scanner's settings document, and fail with what it offers otherwise;
// the driver road scales from 75 dpi down on the host. A page is never
// written at another resolution or size than asked: 40 x 50 mm is 236 x 295
// pixels at 150 dpi on every road (50 mm rounds to 295.3 lines), and the
// PNG's resolution is that of its pixels.
TEST_F(ScanToolRoads, EachRoadScansWhatItsScannerOffersOrSaysWhatItOffers) {
  struct Outcome {
    int exit_code;
    const char* says;  // in the message of a failure
    uint32_t width, height;
  };
  const Outcome offered_only = {1, "scans at 100, 150, 200, 300, 400, 500 or 600 dpi, not at", 0, 0};
  const Outcome beyond_the_bed = {1,
                                  "reaches 400.0 x 500.0 mm from the corner and lies outside the flatbed (302.3 x "
                                  "431.8 mm)",
                                  0, 0};
  struct Case {
    std::string dpi;
    std::string area;
    Outcome above, driver;
  } cases[] = {
      {"75", "0,0,40,50", offered_only, {0, nullptr, 118, 148}},
      {"50", "0,0,40,50", offered_only, {0, nullptr, 79, 98}},
      {"120", "0,0,40,50", offered_only, {0, nullptr, 189, 236}},
      {"250", "0,0,40,50", offered_only, {0, nullptr, 394, 492}},
      {"1200", "0,0,40,50", offered_only, {1, "at most 600 dpi", 0, 0}},
      {"150", "0,0,400,500", beyond_the_bed, beyond_the_bed},
      {"150", "0,0,40,50", {0, nullptr, 236, 295}, {0, nullptr, 236, 295}},
  };
  for (const Case& c : cases) {
    for (const std::string via : kRoads) {
      SCOPED_TRACE(via + " " + c.dpi + " dpi " + c.area);
      const Outcome& expected = above_the_driver(via) ? c.above : c.driver;
      ASSERT_EQ(scan({"--via", via, "--mode", "grey", "--resolution", c.dpi, "--area", c.area}), expected.exit_code)
          << run_->err();
      if (expected.exit_code != 0) {
        EXPECT_NE(run_->err().find(expected.says), std::string::npos) << run_->err();
        EXPECT_FALSE(fs::exists(output()));
        continue;
      }
      Image image;
      ASSERT_TRUE(decode_png(output(), image));
      EXPECT_EQ(image.width, expected.width);
      EXPECT_EQ(image.height, expected.height);
      EXPECT_EQ(image.per_metre, static_cast<uint32_t>(std::lround(std::stoi(c.dpi) / 0.0254)));
      fs::remove(output());
    }
  }
}

// What keeps a road from the scanner, said with the system root and what to
// do there, by road: a root that cannot be used, a root with nothing
// installed, an emulator that turns connections away, a removal in the
// middle of the page, a device that is not connected, and a service that is
// stopped and does not start.
TEST_F(ScanToolRoads, WhatKeepsARoadFromTheScannerIsSaidWithTheRootAndWhatToDo) {
  const std::string root = root_.path().string();
  const fs::path blocked = root_.path() / "a-file";
  std::ofstream(blocked) << "not a folder";
  const fs::path empty = root_.path() / "empty-root";
  struct Expect {
    std::string via;
    std::string says;
  };
  const auto expect_all = [&](const std::vector<Expect>& cases, std::vector<std::string> environment = {}) {
    for (const Expect& e : cases) {
      SCOPED_TRACE(e.via);
      EXPECT_EQ(scan({"--via", e.via, "--mode", "grey", "--resolution", "100", "--area", "0,0,40,40"}, environment), 1);
      EXPECT_NE(run_->err().find(e.says), std::string::npos) << run_->err();
      EXPECT_FALSE(fs::exists(output()));
    }
  };
  {
    SCOPED_TRACE("a root that cannot be used");
    const std::string says = "cannot use the system root " + (blocked / "root").string() + " (MK900_ROOT): ";
    expect_all({{"inproc", says}, {"service", says}, {"lld", says}, {"driver", says}},
               {"MK900_ROOT=" + (blocked / "root").string()});
  }
  {
    SCOPED_TRACE("nothing installed");
    const std::string says = "no scanner is installed in the system root " + empty.string() +
                             " (MK900_ROOT): start an emulated scanner there (MK900_ROOT=" + empty.string() +
                             " mk900-devsim --daemon --serial <serial>) and install it";
    expect_all({{"inproc", says},
                {"service", says},
                {"lld", says},
                {"driver", "no scanner found in the system root " + empty.string()}},
               {"MK900_ROOT=" + empty.string()});
  }
  {
    SCOPED_TRACE("an emulator that turns connections away");
    // The running service keeps its own connection to the device, which a
    // refusal of new ones leaves open: the service roads would be served
    // through it. Stopped, the service is started by the first road that
    // needs it, and then has to connect anew.
    StopService();
    // As at its limit of connections: the tool cannot tell the two apart.
    ASSERT_EQ(emulator_.ctl("connections refuse").exit_code, 0);
    const std::string says = "the emulated scanner " + emulator_.path() + " in the system root " + root +
                             " (MK900_ROOT) turns connections away";
    expect_all({{"inproc", says}, {"service", says}, {"lld", says}, {"driver", says}});
    ASSERT_EQ(emulator_.ctl("connections accept").exit_code, 0);
  }
  for (const std::string via : {"inproc", "service", "lld"}) {
    SCOPED_TRACE("a removal in the middle of the page");
    ASSERT_TRUE(servicetest::WaitFor([&] { return servicetest::PresentEvent(emulator_.path()) == 1; }, 30000));
    ASSERT_EQ(emulator_.ctl("fault unplug at 28:00 nth 2").exit_code, 0);
    EXPECT_EQ(scan({"--via", via, "--mode", "grey", "--resolution", "300", "--area", "0,0,100,100"}), 1);
    EXPECT_NE(run_->err().find("the scanner was disconnected during the scan"), std::string::npos) << run_->err();
    ASSERT_EQ(emulator_.ctl("plug").exit_code, 0);
    ASSERT_EQ(emulator_.ctl("faults clear").exit_code, 0);
  }
  {
    SCOPED_TRACE("a device that is not connected");
    ASSERT_EQ(
        devsim::testing::run_program("mk900-devsim", {"stop", "--serial", std::string(mk900::kSerialUnit1)}).exit_code,
        0);
    const std::string says = " installed in the system root " + root +
                             " (MK900_ROOT) is not connected: connect it, or start its emulated scanner there with: "
                             "MK900_ROOT=" +
                             root + " mk900-devsim --daemon --serial " + std::string(mk900::kSerialUnit1);
    expect_all({{"inproc", says},
                {"service", says},
                {"lld", says},
                {"driver", "no scanner found in the system root " + root}});
    // With another scanner connected, the library lists that one alone: the
    // scanner named is still said to be not connected.
    devsim::testing::RunningEmulator second(std::string(mk900::kSerialUnit2), {});
    ASSERT_TRUE(second.started());
    const auto installed =
        devsim::testing::run_program("mk900-install", {"--serial", std::string(mk900::kSerialUnit2)});
    ASSERT_EQ(installed.exit_code, 0) << installed.errors;
    const std::string first = platform::find_still_image_instance(emulator_.path());
    EXPECT_EQ(scan({"--via", "lld", "--device", first, "--resolution", "100", "--area", "0,0,40,40"}), 1);
    EXPECT_NE(run_->err().find(says), std::string::npos) << run_->err();
    // Named by no one, the first installed scanner is the one on every
    // road: the second one is not scanned in its place.
    expect_all({{"inproc", says}, {"service", says}, {"lld", says}, {"driver", says}});
  }
  {
    SCOPED_TRACE("a service that is stopped and does not start");
    StopService();
    // Its program gone from the root (a link to the build's: the name alone
    // goes), the service cannot start.
    fs::remove(platform::SystemRoot::windows_dir() / (std::string(servicetest::kServiceName) + ".exe"));
    const std::string says = "the scanner service " + std::string(servicetest::kServiceName) +
                             " installed in the system root " + root + " (MK900_ROOT) is stopped and did not start";
    const std::string start = "start it with: MK900_ROOT=" + root + " mk900-sc start " + servicetest::kServiceName;
    expect_all({{"inproc", says}, {"inproc", start}, {"service", says}, {"service", start}});
  }
}

// ---- a scanner that stops answering in the middle of the page ---------------

constexpr char kWatchdogVariable[] = "MK900_IO_WATCHDOG_MS";
constexpr char kNoWatchdog[] = "0";
constexpr char kShortWatchdog[] = "2000";
// The service runs without a no-progress deadline, so that nothing but a
// cancel ends a READ the scanner does not answer.
using ScanToolStall = servicetest::WithVariable<ScanToolInproc, kWatchdogVariable, kNoWatchdog>;

// Ctrl-C ends the page on every road while the scanner holds back a READ,
// and the scanner scans the next page whole.
TEST_F(ScanToolStall, InterruptEndsAStalledPageOnEveryRoad) {
  for (const std::string via : kRoads) {
    SCOPED_TRACE(via);
    const std::unique_ptr<ToolRun> run = start_stalled_scan({"--via", via});
    expect_interrupt_cancels(*run, output());
    ASSERT_EQ(emulator_.ctl("faults clear").exit_code, 0);
    ASSERT_EQ(scan({"--via", via, "--mode", "grey", "--resolution", "100", "--area", "letter"}), 0) << run_->err();
    Image image;
    ASSERT_TRUE(decode_png(output(), image));
    EXPECT_EQ(image.width, above_the_driver(via) ? 848u : 850u);
    EXPECT_EQ(image.height, 1100u);
    fs::remove(output());
  }
}

// A stop of the service ends a page whose READ the scanner holds back: the
// client is told that the service stopped, not only that its scan was
// cancelled, on both roads through the service, also when the scan started
// the service itself.
TEST_F(ScanToolStall, AStopOfTheServiceDuringThePageIsSaid) {
  for (const bool started_by_scan : {false, true}) {
    for (const std::string via : {"service", "inproc"}) {
      SCOPED_TRACE(via + (started_by_scan ? ", started by the scan" : ""));
      if (started_by_scan) {
        ASSERT_EQ(servicetest::RunSc({"stop", servicetest::kServiceName}).exit_code, 0);
        ASSERT_TRUE(servicetest::WaitForServiceState(SERVICE_STOPPED, 60000));
      }
      const std::unique_ptr<ToolRun> run = start_stalled_scan({"--via", via});
      ASSERT_EQ(servicetest::RunSc({"stop", servicetest::kServiceName}).exit_code, 0);
      EXPECT_EQ(run->wait(), 1);
      EXPECT_NE(run->err().find("the scanner service " + std::string(servicetest::kServiceName) +
                                " stopped during the scan ("),
                std::string::npos)
          << run->err();
      EXPECT_FALSE(fs::exists(output()));
      ASSERT_TRUE(servicetest::WaitForServiceState(SERVICE_STOPPED, 60000));
      ASSERT_EQ(emulator_.ctl("faults clear").exit_code, 0);
      ASSERT_EQ(servicetest::RunSc({"start", servicetest::kServiceName}).exit_code, 0);
    }
  }
}

// The service with a short no-progress deadline: a page whose READ the
// scanner holds back fails after it.
using ScanToolStallDeadline = servicetest::WithVariable<ScanToolInproc, kWatchdogVariable, kShortWatchdog>;

// While the scanner holds back a READ of one client's page, another client
// and a stop of the service wait for the service no longer than the
// deadline: the stalled page fails, the other client scans its page whole,
// and the service stops.
TEST_F(ScanToolStallDeadline, OtherClientsAndAStopWaitOnlyUntilTheDeadline) {
  {
    const std::unique_ptr<ToolRun> stalled = start_stalled_scan({});
    const fs::path folder = root_.path() / "second";
    fs::create_directory(folder);
    ToolRun second(folder, {"--via", "service", "--resolution", "100", "--area", "0,0,20,20", "--output",
                            (folder / "page.png").string()});
    EXPECT_EQ(second.wait(), 0) << second.err();
    EXPECT_TRUE(fs::exists(folder / "page.png"));
    EXPECT_EQ(stalled->wait(), 1);
    EXPECT_FALSE(fs::exists(output()));
  }
  const std::unique_ptr<ToolRun> stalled = start_stalled_scan({});
  EXPECT_EQ(servicetest::RunSc({"stop", servicetest::kServiceName}).exit_code, 0);
  EXPECT_TRUE(servicetest::WaitForServiceState(SERVICE_STOPPED, 60000));
  EXPECT_NE(stalled->wait(), 0);
  EXPECT_FALSE(fs::exists(output()));
}

// A page whose READ the scanner holds back past the deadline fails on every
// road saying that the scanner stopped answering, not that it cannot be
// reached.
TEST_F(ScanToolStallDeadline, AStalledPageSaysTheScannerStoppedAnsweringOnEveryRoad) {
  for (const std::string via : kRoads) {
    SCOPED_TRACE(via);
    const std::unique_ptr<ToolRun> run = start_stalled_scan({"--via", via});
    EXPECT_EQ(run->wait(), 1);
    EXPECT_NE(run->err().find("the scanner stopped answering"), std::string::npos) << run->err();
    EXPECT_EQ(run->err().find("onnect"), std::string::npos) << run->err();
    ASSERT_EQ(emulator_.ctl("faults clear").exit_code, 0);
  }
}

// The checks of the roads above the driver on documents of a scanner whose
// flatbed is 8.5 x 11 in, at least 0.15 in, and whose grey stream offers
// 100, 200 and 300 dpi: what it offers, what it settled on, and what its
// first block describes, each against 1 x 2 in at 200 dpi in grey.
TEST(ScanToolSettings, ChecksWhatTheScannerOffersSettledOnAndDelivers) {
  const auto stream = [](const std::string& type, const std::string& resolutions, const std::string& frame) {
    return platform::to_utf16(
        "<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"Flatbed\"><Limits><Width>8500</Width>"
        "<Length>11000</Length><MinWidth>150</MinWidth><MinLength>150</MinLength></Limits><ImageSources><List>"
        "<Item Name=\"ImageSource\" ID=\"Front10\"><Streams><List><Item Name=\"Stream\" ID=\"Gray10\" Type=\"" +
        type + "\" IsSet=\"true\"><Frame>" + frame + "</Frame><Resolutions><Enum>" + resolutions +
        "</Enum></Resolutions></Item></List></Streams></Item></List></ImageSources></Item></List></DocumentSources>"
        "</Scanner>");
  };
  const std::string asked_frame = "<Top>0</Top><Left>0</Left><Width>1000</Width><Length>2000</Length>";
  const std::u16string supported =
      stream("Gray", "<Value>100</Value><Value IsCurrent=\"true\">200</Value><Value>300</Value>", asked_frame);
  ScanOptions options;
  options.mode = ScanMode::grey;
  options.resolution = 200;
  options.area = {0, 0, 300, 600};
  options.millimetres = false;

  const struct {
    uint16_t dpi;
    Area area;
    const char* says;  // null: offered
  } offers[] = {
      {200, {0, 0, 300, 600}, nullptr},
      {250, {0, 0, 300, 600}, "the scanner scans at 100, 200 or 300 dpi, not at 250 dpi"},
      {200,
       {0, 0, 2700, 600},
       "the area reaches 9.00 x 2.00 in from the corner and lies outside the flatbed (8.50 x 11.00 in)"},
      {200,
       {0, 0, 30, 600},
       "the area (0.10 x 2.00 in) is smaller than the smallest the scanner scans (0.15 x 0.15 in)"},
  };
  for (const auto& o : offers) {
    ScanOptions asked = options;
    asked.resolution = o.dpi;
    asked.area = o.area;
    const std::optional<std::string> problem = offer_problem(asked, supported);
    EXPECT_EQ(problem.value_or(""), o.says ? o.says : "");
  }

  const struct {
    std::u16string current;
    const char* says;  // null: as asked
  } settled[] = {
      {stream("Gray", "<Value IsCurrent=\"true\">200</Value>", asked_frame), nullptr},
      {stream("Color", "<Value IsCurrent=\"true\">200</Value>", asked_frame),
       "the scanner settled on its Color stream instead of its Gray stream"},
      {stream("Gray", "<Value IsCurrent=\"true\">100</Value>", asked_frame),
       "the scanner settled on 100 dpi instead of 200 dpi"},
      {stream("Gray", "<Value IsCurrent=\"true\">200</Value>",
              "<Top>0</Top><Left>0</Left><Width>1000</Width><Length>1500</Length>"),
       "the scanner settled on an area of 1.00 x 1.50 in at 0.00 x 0.00 in from the corner instead of 1.00 x 2.00 in "
       "at 0.00 x 0.00 in from the corner"},
  };
  for (const auto& c : settled) {
    EXPECT_EQ(settled_problem(options, c.current).value_or(""), c.says ? c.says : "");
  }

  const struct {
    ImageDescription image;
    const char* says;  // null: the image asked for
  } images[] = {
      {{200, 200, 200, 400, 200}, nullptr},
      {{200, 200, 196, 400, 196}, nullptr},  // the width aligned down
      {{100, 100, 100, 200, 100}, "the scanner delivers 100 x 100 dpi instead of the 200 dpi asked for"},
      {{200, 200, 200, 399, 200}, "the scanner delivers 399 lines instead of the 400 asked for"},
      {{200, 200, 201, 400, 201}, "the scanner delivers 201 pixels a line instead of the 200 asked for"},
  };
  for (const auto& c : images) {
    EXPECT_EQ(image_problem(options, c.image).value_or(""), c.says ? c.says : "");
  }
  options.area.width = 900;  // 600 pixels: 256 short is past any alignment
  EXPECT_EQ(image_problem(options, {200, 200, 344, 400, 344}).value_or(""),
            "the scanner delivers 344 pixels a line instead of the 600 asked for");
  EXPECT_EQ(describe_image(u"<Operation><Result><Format><BytesPerLine>600</BytesPerLine></Format><ImageDimensions>"
                           u"<Width>600</Width></ImageDimensions><Resolutions><X>200</X><Y>300</Y></Resolutions>"
                           u"<EstimateLength>400</EstimateLength></Result><Result/></Operation>")
                .y_resolution,
            300u);
}

// The settings document chooses the mode's stream, the resolution and the
// frame in thousandths of an inch.
TEST(ScanToolSettings, DocumentChoosesStreamResolutionAndFrame) {
  ScanOptions options;
  options.mode = ScanMode::lineart;
  options.resolution = 150;
  options.area = {300, 150, 2550, 3300};
  const std::string document = platform::to_utf8(current_settings_document(options));
  for (const char* part : {"<Item ID=\"Flatbed\" IsSet=\"true\">", "<Item ID=\"Front10\" IsSet=\"true\">",
                           "<Item ID=\"Mono10\" IsSet=\"true\">",
                           "<Frame><Top>500</Top><Left>1000</Left><Width>8500</Width><Length>11000</Length></Frame>",
                           "<Value IsCurrent=\"true\">150</Value>"}) {
    EXPECT_NE(document.find(part), std::string::npos) << part << " in " << document;
  }
  options.mode = ScanMode::colour;
  EXPECT_NE(platform::to_utf8(current_settings_document(options)).find("Color10"), std::string::npos);
  options.mode = ScanMode::grey;
  EXPECT_NE(platform::to_utf8(current_settings_document(options)).find("Gray10"), std::string::npos);
  // 50 mm at 150 dpi is 295.3 lines, 295 rounded: the frame's length gives
  // exactly that many lines as the scanner counts them (1967 x 150 / 1000,
  // rounded down).
  options.area = {0, 0, from_millimetres(40), from_millimetres(50)};
  EXPECT_EQ(settings_request(options).lines, 295u);
  EXPECT_NE(platform::to_utf8(current_settings_document(options)).find("<Width>1574</Width><Length>1967</Length>"),
            std::string::npos)
      << platform::to_utf8(current_settings_document(options));
}

}  // namespace
