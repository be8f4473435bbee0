// The scanner backend: pages scanned by the unit this copy of the library
// serves, through the unit's in-process client and the scanner service, as
// any scanning application reaches the scanner. One worker thread in the
// multithreaded apartment makes every call into the client. A page is
// reported ready once its first rows came, and the worker reads on while
// the application transfers them (page_stream.h).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "backend.h"
#include "busy_retry.h"
#include "common/xml_store.h"
#include "hal_client.h"
#include "installed_scanners.h"
#include "module_host.h"
#include "page_start_wait.h"
#include "page_stream.h"
#include "pattern.h"
#include "pipeline_session.h"
#include "platform/module.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"
#include "raster_payload.h"
#include "result_text.h"
#include "scan_sources.h"
#include "scanner_reach.h"
#include "scanner_settings.h"
#include "settings_document.h"
#include "trace.h"
#include "worker.h"

namespace twain_ds {
namespace {

// The Operation document's ErrorCode when the scanner has no document.
constexpr uint32_t kNoDocuments = 7;
// The folder below the TWAIN folder that holds one copy per unit.
constexpr char kMakerFolder[] = "Halvorn";

// The unit this copy serves: the instance named by the folder it was loaded
// from, when that folder is the unit's own below the TWAIN folder.
std::optional<scantool::InstalledScanner> OwnUnit() {
  const std::filesystem::path file = platform::module_path_of(reinterpret_cast<const void*>(&OwnUnit));
  const std::filesystem::path folder = file.parent_path();
  if (folder.parent_path() != platform::SystemRoot::twain_dir() / kMakerFolder) return std::nullopt;
  for (scantool::InstalledScanner& scanner : scantool::installed_scanners()) {
    if (scanner.key == folder.filename().string()) return std::move(scanner);
  }
  return std::nullopt;
}

// A call into the in-process client and its result, in the trace.
void TraceCall(const char* what, HRESULT hr) { WriteClientLine(what, static_cast<uint32_t>(hr)); }

// The condition of a failed open or lock: busy, or the scanner is not there.
TW_UINT16 ReachCondition(HRESULT hr) { return hr == QRMHAL_BUSY ? TWCC_MAXCONNECTIONS : TWCC_CHECKDEVICEONLINE; }

scantool::ScanMode ModeOf(TW_UINT16 pixel_type) {
  switch (pixel_type) {
    case TWPT_RGB: return scantool::ScanMode::colour;
    case TWPT_GRAY: return scantool::ScanMode::grey;
    default: return scantool::ScanMode::lineart;
  }
}

// The ring between the worker and the application: a few of the payload's
// blocks, enough to keep both busy.
constexpr size_t kStreamBytes = size_t{16} << 20;

// A page other than the one asked for is refused, never scanned: the
// reason goes to the trace.
ReplySpec Refused(const std::string& why) {
  WriteClientLine("refused: " + why, TWCC_BADVALUE);
  return ReplySpec{TWRC_FAILURE, TWCC_BADVALUE};
}

class ScannerBackend : public Backend {
 public:
  ~ScannerBackend() override { Close(); }

  TW_UINT16 Open() override {
    const std::optional<scantool::InstalledScanner> unit = OwnUnit();
    const std::optional<GUID> inproc = unit ? platform::parse_guid(unit->inproc_class) : std::nullopt;
    if (!unit || unit->hal_class.empty() || !inproc) {
      WriteClientLine("no unit", static_cast<uint32_t>(REGDB_E_CLASSNOTREG));
      return open_condition_ = TWCC_CHECKDEVICEONLINE;
    }
    unit_ = *unit;
    worker_.emplace();
    worker_->Run([&] {
      // The open reports a busy scanner to the source's caller at once: the
      // caller knows whether to wait (the launcher does for a page, not
      // when it only checks a unit). Enable waits itself, asking the lock
      // again.
      session_.emplace(scantool::BusyWait{.limit = std::chrono::milliseconds{0}});
      host_ = scantool::make_module_host(cancel_);
      if (session_->create(*inproc)) {
        TraceCall("create", E_FAIL);
        open_condition_ = TWCC_CHECKDEVICEONLINE;
        return;
      }
      HRESULT hr = S_OK;
      session_->open(unit_.hal_class, &hr);
      TraceCall("open", hr);
      if (hr != S_OK) {
        open_condition_ = ReachCondition(hr);
        return;
      }
      // The resolutions and the bed the scanner offers.
      const bool read = !session_->read_supported(supported_);
      TraceCall("supported", read ? S_OK : E_FAIL);
      if (!read) open_condition_ = TWCC_CHECKDEVICEONLINE;
    });
    if (open_condition_ == TWCC_SUCCESS) {
      for (const TW_UINT16 pixel_type : {TWPT_BW, TWPT_GRAY, TWPT_RGB}) {
        resolutions_[pixel_type] = scantool::flatbed_resolutions(supported_, ModeOf(pixel_type));
      }
    }
    return open_condition_;
  }

  ResolutionLists Resolutions() const override { return resolutions_; }

  TW_UINT16 Enable() override {
    if (open_condition_ != TWCC_SUCCESS) return open_condition_;
    // A cancel belongs to the job it came in.
    cancel_ = false;
    // Another application's page, or one that holds the scanner, is waited
    // for as the page's start waits for it, within the launcher's bound: the
    // application's own wait for the page begins only once this returns.
    const HRESULT hr = scantool::retry_while_busy(
        [&] {
          HRESULT locked = S_OK;
          worker_->Run([&] { session_->lock(&locked); });
          TraceCall("lock", locked);
          return locked;
        },
        scantool::BusyWait{&cancel_, nullptr, scantool::kLauncherPageBusyWait});
    return hr == S_OK ? TWCC_SUCCESS : ReachCondition(hr);
  }

  ReplySpec StartPage(const PageRequest& request, PageFormat& format) override {
    if (open_condition_ != TWCC_SUCCESS) return ReplySpec{TWRC_FAILURE, open_condition_};
    scantool::ScanOptions options;
    options.mode = ModeOf(request.pixel_type);
    options.resolution = static_cast<uint16_t>(std::lround(request.x_dpi));
    options.millimetres = false;
    if (std::lround(request.y_dpi) != options.resolution) return Refused("the resolutions across and down differ");
    // The layout in the scan tool's units, with its rounding of lengths.
    const std::optional<double> edges[] = {scantool::to_device_units(request.left, false),
                                           scantool::to_device_units(request.top, false),
                                           scantool::to_device_units(request.right - request.left, false),
                                           scantool::to_device_units(request.bottom - request.top, false)};
    if (!std::ranges::all_of(edges, [](const std::optional<double>& edge) { return edge.has_value(); })) {
      return Refused("the layout has a negative or too large edge");
    }
    options.area = {*edges[0], *edges[1], *edges[2], *edges[3]};
    // What the scanner offers: the resolution of the mode's stream, a
    // window inside the bed.
    if (const std::optional<std::string> problem = scantool::offer_problem(options, supported_)) {
      return Refused(*problem);
    }
    {
      std::lock_guard lock(page_mutex_);
      page_described_ = page_ended_ = false;
      page_failure_.reset();
    }
    worker_->Post([this, options] { EndPage(ScanPage(options)); });
    std::unique_lock lock(page_mutex_);
    page_changed_.wait(lock, [&] { return page_described_ || page_ended_; });
    if (!page_described_) return page_failure_.value_or(ReplySpec{TWRC_FAILURE, TWCC_BUMMER});
    format = format_;
    return ReplySpec{};
  }

  // The rows come in order, as the worker reads them: each waits for its
  // bytes.
  TW_UINT16 ReadRows(uint32_t /*first_row*/, uint32_t rows, TW_UINT8* out) override {
    const size_t stride = format_.stride;
    if (bytes_per_line_ == stride) {
      if (!stream_.Read({out, size_t{rows} * stride})) return ReadFailure();
    } else {
      const size_t take = std::min<size_t>(bytes_per_line_, stride);
      std::vector<uint8_t> rest(bytes_per_line_ - take);
      for (uint32_t row = 0; row < rows; ++row) {
        uint8_t* line = out + size_t{row} * stride;
        std::memset(line + take, 0, stride - take);
        if (!stream_.Read({line, take}) || !stream_.Read(rest)) return ReadFailure();
      }
    }
    // The service sets a bit for black; TWAIN's line art clears it.
    if (format_.bits_per_pixel == 1) {
      for (size_t i = 0; i < size_t{rows} * stride; ++i) out[i] = static_cast<TW_UINT8>(~out[i]);
    }
    return TWCC_SUCCESS;
  }

  void Cancel() override {
    cancel_ = true;
    stream_.Stop();
  }

  void EndJob() override {
    if (!worker_ || !session_) return;
    // A page the application did not take whole is cancelled; one it took
    // ends with the worker's last read. The unlock runs after it, once per
    // job: the job's later ends (the application disables the source after
    // its last transfer) find the scanner given back.
    if (!stream_.AllRead()) Cancel();
    std::optional<HRESULT> unlocked;
    worker_->Run([&] { unlocked = session_->unlock(); });
    if (unlocked) TraceCall("unlock", *unlocked);
  }

  void Close() override {
    if (!worker_) return;
    Cancel();
    worker_->Run([&] {
      payload_.reset();
      session_.reset();
      host_ = {};
    });
    TraceCall("close", S_OK);
    worker_.reset();
  }

  bool SignalsFailedPages() const override { return true; }

 private:
  // On the worker: configures the client for `options` and reads its page
  // to the end into the stream; what ended it.
  ReplySpec ScanPage(const scantool::ScanOptions& options) {
    // A job cancelled before its page reached the worker (its scanner may
    // be given back already) scans nothing.
    if (cancel_) return ReplySpec{TWRC_CANCEL, TWCC_SUCCESS};
    std::string error;
    // The flatbed's page among the scanner's sources as it offers them,
    // the scan tool's document: with a sheet feeder paired, a document of
    // the flatbed alone does not choose the flatbed's stream.
    MSXML6StoreSTL offered;
    offered.LoadFromString(supported_.c_str());
    const std::optional<std::u16string> settings = scantool::source_settings_document(options, offered, error);
    if (!settings) return Refused(error);
    if (session_->configure(*settings, host_.get())) {
      TraceCall("configure", E_FAIL);
      return ReplySpec{TWRC_FAILURE, TWCC_BUMMER};
    }
    TraceCall("configure", S_OK);
    // The values the scanner settled on must be those asked for.
    if (const std::optional<std::string> problem = scantool::check_settled(session_->hal(), options)) {
      return Refused(*problem);
    }
    // One ring for every page of the session: the service keeps its view of
    // a ring it knows, so only the first page pays for mapping it.
    if (!payload_) {
      payload_ = scantool::RasterPayload::make(scantool::kPayloadBlockBytes, scantool::kPayloadBlockCount, error);
    }
    if (!payload_) return ReplySpec{TWRC_FAILURE, TWCC_LOWMEMORY};
    scantool::RasterPayload* const payload = payload_.get();
    // Blocks a cancelled or failed page left in the ring are not this page's.
    LONG left_over = 0;
    payload->take_filled([](std::span<const uint8_t>, LONG) { return true; }, left_over);
    bool described = false;
    bool wrong = false;
    const auto take = [&](std::span<const uint8_t> rows) {
      if (!described) {
        described = true;
        const scantool::ImageDescription image = scantool::describe_image(session_->operation());
        const std::optional<std::string> problem = scantool::image_problem(options, image);
        wrong = problem.has_value() || image.bytes_per_line == 0;
        if (problem) WriteClientLine("refused: " + *problem, TWCC_BUMMER);
        if (wrong) return false;
        Describe(options, image);
      }
      return stream_.Write(rows);
    };
    // A lamp that warms up (after the scanner's power-saving time), or
    // another application's page, fails the page's first Produce: the page
    // is asked for again until it comes, within the scan tool's bounds, or
    // until a cancel.
    scantool::PageStartWait start(cancel_, nullptr);
    const HRESULT produced = session_->produce_page(*payload, take, start);
    TraceCall("produce", produced);
    if (produced == E_ABORT || cancel_) return ReplySpec{TWRC_CANCEL, TWCC_SUCCESS};
    if (FAILED(produced)) {
      if (scantool::element_number(session_->operation(), u"ErrorCode") == kNoDocuments) {
        return ReplySpec{TWRC_FAILURE, TWCC_NOMEDIA};
      }
      const bool gone = produced == RPC_E_DISCONNECTED || scantool::device_problem(unit_.path).has_value();
      return ReplySpec{TWRC_FAILURE, gone ? TWCC_CHECKDEVICEONLINE : TWCC_BUMMER};
    }
    if (produced != S_OK || wrong || !described) return ReplySpec{TWRC_FAILURE, TWCC_BUMMER};
    return ReplySpec{};
  }

  // The page's geometry as the first Operation document gives it, its
  // length checked there (image_problem): the page may now be reported.
  void Describe(const scantool::ScanOptions& options, const scantool::ImageDescription& image) {
    PageFormat format;
    format.width = image.pixels;
    format.length = image.lines;
    format.bits_per_pixel = options.mode == scantool::ScanMode::colour ? 24
                            : options.mode == scantool::ScanMode::grey ? 8
                                                                       : 1;
    format.stride = PatternStride(format.width, format.bits_per_pixel);
    stream_.Start(uint64_t{image.bytes_per_line} * image.lines);
    {
      std::lock_guard lock(page_mutex_);
      format_ = format;
      bytes_per_line_ = image.bytes_per_line;
      page_described_ = true;
    }
    page_changed_.notify_all();
  }

  // On the worker, when the page's reading ended: a failure stays for the
  // application's next request (ReadFailure).
  void EndPage(const ReplySpec& reply) {
    {
      std::lock_guard lock(page_mutex_);
      if (reply.rc != TWRC_SUCCESS) page_failure_ = reply;
      page_ended_ = true;
    }
    stream_.Finish();
    page_changed_.notify_all();
  }

  // Why rows the application asked for do not come.
  TW_UINT16 ReadFailure() {
    std::lock_guard lock(page_mutex_);
    return page_failure_ && page_failure_->condition != TWCC_SUCCESS ? page_failure_->condition : TWCC_BUMMER;
  }

  std::atomic<bool> cancel_{false};
  TW_UINT16 open_condition_ = TWCC_SUCCESS;
  scantool::InstalledScanner unit_;
  // The scanner's supported settings, read at the open, and the
  // resolutions they offer.
  std::u16string supported_;
  ResolutionLists resolutions_;
  // Only the worker touches these.
  std::optional<scantool::PipelineSession> session_;
  std::unique_ptr<scantool::RasterPayload> payload_;
  platform::ComPtr<IQRMModuleHost> host_;
  // The page being read: its rows on their way, its TWAIN geometry and how
  // far the worker got.
  PageStream stream_{kStreamBytes};
  std::mutex page_mutex_;
  std::condition_variable page_changed_;
  bool page_described_ = false;
  bool page_ended_ = false;
  std::optional<ReplySpec> page_failure_;
  uint32_t bytes_per_line_ = 0;
  PageFormat format_;
  // Last, so that it ends before what its calls use.
  std::optional<Worker> worker_;
};

}  // namespace

std::unique_ptr<Backend> MakeScannerBackend() { return std::make_unique<ScannerBackend>(); }

}  // namespace twain_ds
