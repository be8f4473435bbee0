/*
 * Drives a unit through the launcher's scan commands and writes its pages as PNG files.
 * initialize_for_page repeats INITIALIZE while the driver reports busy, within the scan tool's
 * busy wait that sees the stop flag. scan_pages then sends CONFIG once, and for each page START,
 * SCAN until no bytes come, and FINISH, then asks the feeder whether another page follows.
 * RowConverter gathers the module's rows and reorders, inverts or trims them for the page sink,
 * which writes the file. Statuses become text through a name table, with busy given in plain
 * words.
 */
#include "unit_scan.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "busy_retry.h"
#include "offer_reason.h"
#include "page_sink.h"
#include "platform/bstr.h"
#include "platform/wide_string.h"
#include "png_writer.h"

namespace launcherhost {
namespace {

// Read by status_name; a status missing here is printed as hexadecimal instead.
constexpr std::pair<_QLSTATUS, const char*> kStatusNames[] = {
    {QLHARDWARE_STATUS_FAIL, "QLHARDWARE_STATUS_FAIL"},
    {QLHARDWARE_STATUS_ADF_EMPTY, "QLHARDWARE_STATUS_ADF_EMPTY"},
    {QLHARDWARE_STATUS_LAMPWARMUP, "QLHARDWARE_STATUS_LAMPWARMUP"},
    {QLHARDWARE_STATUS_DRIVERBUSY, "QLHARDWARE_STATUS_DRIVERBUSY"},
    {QLHARDWARE_STATUS_PAPERJAM, "QLHARDWARE_STATUS_PAPERJAM"},
    {QLHARDWARE_STATUS_LIDOPEN, "QLHARDWARE_STATUS_LIDOPEN"},
    {QLHARDWARE_STATUS_NOTFOUND, "QLHARDWARE_STATUS_NOTFOUND"},
    {QLHARDWARE_STATUS_HWBROKEN, "QLHARDWARE_STATUS_HWBROKEN"},
    {QLHARDWARE_STATUS_POSTFAILED, "QLHARDWARE_STATUS_POSTFAILED"},
    {QLHARDWARE_STATUS_INTERNALFAULT, "QLHARDWARE_STATUS_INTERNALFAULT"},
    {QLHARDWARE_STATUS_SHIPLOCK, "QLHARDWARE_STATUS_SHIPLOCK"},
    {QLHARDWARE_STATUS_TIMEOUT, "QLHARDWARE_STATUS_TIMEOUT"},
    {QLHARDWARE_STATUS_NOPOWER, "QLHARDWARE_STATUS_NOPOWER"},
    {QLHARDWARE_STATUS_LAMPASYNC, "QLHARDWARE_STATUS_LAMPASYNC"},
    {QLHARDWARE_STATUS_TPACOVER, "QLHARDWARE_STATUS_TPACOVER"},
    {QLHARDWARE_STATUS_NOT_CALIBRATION, "QLHARDWARE_STATUS_NOT_CALIBRATION"},
    {QLHARDWARE_STATUS_OUT_OF_MEMORY, "QLHARDWARE_STATUS_OUT_OF_MEMORY"},
    {QLHARDWARE_STATUS_SUSPEND, "QLHARDWARE_STATUS_SUSPEND"},
    {QLHARDWARE_STATUS_RESUME, "QLHARDWARE_STATUS_RESUME"},
    {QLHARDWARE_STATUS_USERCANCEL, "QLHARDWARE_STATUS_USERCANCEL"},
    {QLHARDWARE_STATUS_DOCSKEW, "QLHARDWARE_STATUS_DOCSKEW"},
    {QLHARDWARE_STATUS_NODOCPRESENT, "QLHARDWARE_STATUS_NODOCPRESENT"},
    {QLHARDWARE_STATUS_DRIVERNOLOAD, "QLHARDWARE_STATUS_DRIVERNOLOAD"},
    {QLHARDWARE_STATUS_LINKNOXFER, "QLHARDWARE_STATUS_LINKNOXFER"},
    {QLHARDWARE_STATUS_OCRNOXFER, "QLHARDWARE_STATUS_OCRNOXFER"},
    {QLHARDWARE_STATUS_INTRFCOPEN, "QLHARDWARE_STATUS_INTRFCOPEN"},
    {QLHARDWARE_STATUS_ADF_CARD_CONFLICT, "QLHARDWARE_STATUS_ADF_CARD_CONFLICT"},
    {QLHARDWARE_STATUS_NOTSUPPORTED, "QLHARDWARE_STATUS_NOTSUPPORTED"},
    {QLHARDWARE_STATUS_DOUBLE_FEED, "QLHARDWARE_STATUS_DOUBLE_FEED"},
    {QLHARDWARE_STATUS_LOWDISKSPACE, "QLHARDWARE_STATUS_LOWDISKSPACE"},
    {QLHARDWARE_STATUS_VRS_BUSY, "QLHARDWARE_STATUS_VRS_BUSY"},
};

// The data type and bits a pixel of each mode.
struct ModeFormat {
  LONG data_type;
  LONG pixel_bits;
  scantool::PixelFormat format;
};

// Any mode other than colour and grey, that is lineart, is asked for as bitonal at 1 bit a pixel.
ModeFormat format_of(scantool::ScanMode mode) {
  switch (mode) {
    case scantool::ScanMode::colour: return {QLSCANMODE_COLOR, 24, scantool::PixelFormat::rgb24};
    case scantool::ScanMode::grey: return {QLSCANMODE_GREY, 8, scantool::PixelFormat::grey8};
    default: return {QLSCANMODE_BITONAL, 1, scantool::PixelFormat::bilevel};
  }
}

// "FILE.png", "FILE-2.png", ...
std::filesystem::path page_file(const std::filesystem::path& first, int page) {
  // The first page keeps the given name; page 3 of "out/scan.png" becomes "out/scan-3.png".
  if (page == 1) return first;
  std::filesystem::path file = first;
  file.replace_filename(first.stem().string() + "-" + std::to_string(page) + first.extension().string());
  return file;
}

// The status a failed step left: the object's last status, else the
// step's own answer.
_QLSTATUS failed_status(IHardwareInterface& object, HRESULT answer) {
  LONG last = 0;
  platform::Bstr message;
  // The unit's last error is preferred when it can be read and is an error. Otherwise the call's
  // HRESULT is used when it reads as a launcher error, and else the generic FAIL.
  if (object.GetLastError(&last, message.out()) == S_OK && IsQLError(static_cast<_QLSTATUS>(last))) {
    return static_cast<_QLSTATUS>(last);
  }
  return IsQLError(static_cast<_QLSTATUS>(answer)) ? static_cast<_QLSTATUS>(answer) : QLHARDWARE_STATUS_FAIL;
}

// Turns the module's rows into the PNG's rows for the page sink.
class RowConverter {
 public:
  // row_ holds one module row of WidthBytes, which may be longer than its pixels need; out_ holds
  // one PNG row sized for the format and width.
  RowConverter(scantool::PageSink& sink, const _QLSCANINFO& record, scantool::PixelFormat format)
      : sink_(sink),
        format_(format),
        width_(static_cast<uint32_t>(record.WidthPixels)),
        row_(static_cast<size_t>(record.WidthBytes)),
        out_(scantool::row_bytes(format, width_)) {}

  // Bytes arrive in chunks unrelated to rows and fill row_ across calls, and each completed row is
  // converted and sent. For example, with WidthBytes 12 and chunks of 8 and 10 bytes, the first
  // call keeps 8. The second call takes 4, sends the row and keeps the remaining 6. The method
  // returns false as soon as the sink refuses a row.
  bool add(std::span<const BYTE> bytes) {
    while (!bytes.empty()) {
      const size_t take = std::min(row_.size() - filled_, bytes.size());
      std::copy_n(bytes.begin(), take, row_.begin() + static_cast<ptrdiff_t>(filled_));
      filled_ += take;
      bytes = bytes.subspan(take);
      if (filled_ < row_.size()) break;
      filled_ = 0;
      convert();
      if (!sink_.add(out_)) return false;
    }
    return true;
  }

 private:
  void convert() {
    switch (format_) {
      case scantool::PixelFormat::rgb24:
        for (size_t x = 0; x < width_; ++x) {
          // Reverses the three bytes of each pixel into the PNG's red-green-blue order; padding
          // after the last pixel is dropped.
          out_[3 * x] = row_[3 * x + 2];
          out_[3 * x + 1] = row_[3 * x + 1];
          out_[3 * x + 2] = row_[3 * x];
        }
        break;
      case scantool::PixelFormat::bilevel:
        // The sink takes 1 for black; the module gives 0 for black.
        for (size_t i = 0; i < out_.size(); ++i) out_[i] = static_cast<BYTE>(~row_[i]);
        break;
      // Grey copies one byte a pixel, again leaving out any row padding.
      default: std::copy_n(row_.begin(), out_.size(), out_.begin());
    }
  }

  scantool::PageSink& sink_;
  const scantool::PixelFormat format_;
  const uint32_t width_;
  std::vector<BYTE> row_;
  size_t filled_ = 0;
  std::vector<BYTE> out_;
};

}  // namespace

std::string status_name(_QLSTATUS status) {
  for (const auto& [value, name] : kStatusNames) {
    if (value == status) return name;
  }
  char text[16];
  // "0x" plus eight hex digits and the terminator fit in 16 bytes.
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

std::string status_text(_QLSTATUS status) {
  // Only the busy status gets words of its own; every other status shows its name.
  return status == QLHARDWARE_STATUS_DRIVERBUSY ? "scanner busy" : status_name(status);
}

std::string failure_text(const ScanOutcome& outcome) {
  // A busy failure shows "scanner busy" in place of "STEP: QLHARDWARE_STATUS_DRIVERBUSY"; an
  // outcome without an error shows its status.
  if (outcome.status == QLHARDWARE_STATUS_DRIVERBUSY || outcome.error.empty()) return status_text(outcome.status);
  return outcome.error;
}

_QLSTATUS initialize(Unit& unit) {
  // The module works on a copy of the unit's defaults, so whatever it writes into the record
  // leaves unit.defaults unchanged. The status stays FAIL when the call itself fails.
  _QLSCANINFO record = unit.defaults;
  _QLSTATUS status = QLHARDWARE_STATUS_FAIL;
  if (unit.object->ScanCommand(QLSCAN_INITIALIZE, &record, &status) != S_OK) return QLHARDWARE_STATUS_FAIL;
  return status;
}

_QLSTATUS uninitialize(Unit& unit) {
  _QLSCANINFO record = unit.defaults;
  _QLSTATUS status = QLHARDWARE_STATUS_FAIL;
  if (unit.object->ScanCommand(QLSCAN_UNINITIALIZE, &record, &status) != S_OK) return QLHARDWARE_STATUS_FAIL;
  return status;
}

_QLSTATUS initialize_for_page(Unit& unit, const StopRequest& stop) {
  // The busy wait gets the stop flag, so whether turn.again() grants another try can depend on a
  // stop as well as on the launcher's page wait.
  scantool::BusyTurn turn(scantool::BusyWait{&stop.flag(), nullptr, scantool::kLauncherPageBusyWait});
  for (;;) {
    const _QLSTATUS status = initialize(unit);
    // Any answer other than busy is returned at once, and so is busy when the turn allows no
    // further try.
    if (status != QLHARDWARE_STATUS_DRIVERBUSY || !turn.again()) return status;
    // Each busy INITIALIZE is undone before the next one; the caller uninitializes after a final
    // failure.
    uninitialize(unit);
  }
}

std::optional<PageFiles> PageFiles::open(const std::filesystem::path& first, scantool::OutputFile::Existing existing,
                                         std::string& error, std::function<std::filesystem::path()> next_first) {
  // The first page's path is shared so the naming callback below can change it after this struct
  // is moved into scan_pages.
  PageFiles files{std::make_shared<std::filesystem::path>(first), existing,
                  scantool::OutputFile::open(first, error, existing)};
  if (!files.first_output) return std::nullopt;
  if (next_first) {
    // When the output file takes another name through this callback, the new full path is stored
    // in `first`. Further page names and the reported file follow the name actually used.
    files.first_output->take_free_name([named = files.first, next_first = std::move(next_first)] {
      *named = next_first();
      return named->filename();
    });
  }
  return files;
}

ScanOutcome scan_pages(Unit& unit, const LauncherOptions& options, PageFiles files, const StopRequest& stop) {
  IHardwareInterface& object = *unit.object.get();
  ScanOutcome outcome;
  // Records the status and "STEP: NAME" and returns a copy of the outcome, so callers can return
  // it directly.
  const auto failed_with = [&](_QLSTATUS status, const char* step) {
    outcome.status = status;
    outcome.error = std::string(step) + ": " + status_name(status);
    return outcome;
  };
  const auto failed = [&](HRESULT answer, const char* step) {
    return failed_with(failed_status(object, answer), step);
  };
  // A failure whose status names no reason: what the scanner offers may
  // be it, in the scan tool's words.
  const auto explained = [&] {
    // Only the generic FAIL is explained further; a named status already says what went wrong.
    if (outcome.status != QLHARDWARE_STATUS_FAIL) return outcome;
    scantool::ScanOptions asked;
    asked.device = platform::to_utf8(unit.name);
    asked.mode = options.mode;
    asked.resolution = static_cast<uint16_t>(options.resolution);
    asked.area = options.area;
    if (const std::optional<std::string> reason = scantool::offer_reason(asked.device, asked)) {
      outcome.error += ": " + *reason;
    }
    return outcome;
  };
  const auto stopped = [&] {
    outcome.status = QLHARDWARE_STATUS_USERCANCEL;
    outcome.error = "stopped";
    return outcome;
  };
  const ModeFormat mode = format_of(options.mode);
  const auto dpi = static_cast<uint32_t>(options.resolution);
  _QLSCANINFO record = unit.defaults;
  record.DataType = mode.data_type;
  record.Xresolution = record.Yresolution = options.resolution;
  record.Window = {0, 0, static_cast<LONG>(scantool::count_at(options.area.width, dpi)),
                   static_cast<LONG>(scantool::count_at(options.area.length, dpi))};
  // For CONFIG, Value carries a pointer to the option text, which lives in `options` for the whole
  // call; 0 means no text.
  record.Value = options.config_text.empty() ? 0 : reinterpret_cast<LONG_PTR>(options.config_text.c_str());
  // The buffer has at least one byte, even when the defaults give a MaxBufferSize of zero or less.
  const size_t buffer_size = static_cast<size_t>(std::max<LONG>(record.MaxBufferSize, 1));
  std::vector<BYTE> buffer(buffer_size);
  LONG written = 0;
  if (const HRESULT hr = object.Scan(QLSCAN_CONFIG, &record, 0, buffer.data(), &written); hr != S_OK) {
    // CONFIG answers its launcher status in `written`; the HRESULT only
    // says that it failed.
    const auto status = static_cast<_QLSTATUS>(written);
    failed_with(IsQLError(status) ? status : failed_status(object, hr), "CONFIG");
    return explained();
  }
  // The pointer is meant for CONFIG only, so START and later calls get 0.
  record.Value = 0;
  for (int page = 1;; ++page) {
    if (stop.requested()) return stopped();
    // START blocks while the module gets the page, and delivers its first
    // bytes; the record then describes the image.
    HRESULT hr = object.Scan(QLSCAN_START, &record, static_cast<LONG>(buffer_size), buffer.data(), &written);
    // A stop during START ends it, since the stop posts WM_QUIT to this thread and closes the
    // service connections, so its answer is not trusted then.
    if (stop.requested()) return stopped();
    if (hr != S_OK) {
      failed(hr, "START");
      return explained();
    }
    // The image must match the asked bits and have room for its pixels. For example, 100 pixels at
    // 24 bits need 300 bytes, so WidthBytes 299 fails. At 1 bit a pixel, 13 bytes give 104 bits
    // and pass, while 12 bytes give only 96.
    if (record.PixelBits != mode.pixel_bits || record.WidthPixels <= 0 || record.Lines <= 0 ||
        static_cast<int64_t>(record.WidthBytes) * 8 < int64_t{record.WidthPixels} * record.PixelBits) {
      outcome.error = "the module described another image than asked (" + std::to_string(record.WidthPixels) + " x " +
                      std::to_string(record.Lines) + " pixels, " + std::to_string(record.PixelBits) + " bits)";
      return outcome;
    }
    scantool::ScanOptions page_options;
    page_options.mode = options.mode;
    page_options.output = page_file(*files.first, page).string();
    page_options.progress = false;
    scantool::ImageDescription image;
    image.pixels = static_cast<uint32_t>(record.WidthPixels);
    image.lines = static_cast<uint32_t>(record.Lines);
    // The sink's line length is the packed PNG row, not the module's WidthBytes; RowConverter
    // makes up the difference.
    image.bytes_per_line = static_cast<uint32_t>(scantool::row_bytes(mode.format, image.pixels));
    image.x_resolution = image.y_resolution = static_cast<uint32_t>(record.Xresolution);
    // Page 1 uses the file opened before the scan. Later pages are opened now, with the same rule
    // for a file that already exists.
    std::unique_ptr<scantool::OutputFile> output =
        page == 1 ? std::move(files.first_output)
                  : scantool::OutputFile::open(page_options.output, outcome.error, files.existing);
    if (!output) return outcome;
    std::unique_ptr<scantool::PageSink> sink =
        scantool::PageSink::create(page_options, image, buffer_size, nullptr, std::move(output), outcome.error);
    if (!sink) return outcome;
    RowConverter rows(*sink, record, mode.format);
    for (;;) {
      // The bytes START delivered go in first. SCAN then refills the buffer until it answers with
      // no bytes, which ends the page, and a partial row left at that point is dropped.
      if (written > 0 && !rows.add(std::span<const BYTE>(buffer.data(), static_cast<size_t>(written)))) {
        outcome.error = sink->failure();
        return outcome;
      }
      if (written == 0) break;
      if (stop.requested()) return stopped();
      hr = object.Scan(QLSCAN_SCAN, &record, static_cast<LONG>(buffer_size), buffer.data(), &written);
      if (hr != S_OK) return failed(hr, "SCAN");
    }
    // FINISH closes the page with the module before the sink finishes the file.
    if (const HRESULT finish = object.Scan(QLSCAN_FINISH, &record, 0, buffer.data(), &written); finish != S_OK) {
      return failed(finish, "FINISH");
    }
    const scantool::ScanResult result = sink->finish();
    if (result.exit_code != 0) {
      outcome.error = result.error;
      return outcome;
    }
    // The first page's name may have given way to a free one.
    outcome.files.push_back(page == 1 ? *files.first : page_file(*files.first, page));
    _QLSTATUS more = QLHARDWARE_STATUS_FAIL;
    // Another page follows only while the feeder reports a page. A failing call or any other
    // status ends the scan with the pages written so far.
    if (object.ScanCommand(QLSCAN_GETADFSTATUS, &record, &more) != S_OK || more != QLHARDWARE_STATUS_ADF_PAGE) {
      return outcome;
    }
  }
}

}  // namespace launcherhost
