/*
 * Answers each triplet the manager forwards to the data source. Handle dispatches by DG/DAT/MSG to
 * a handler and records the resulting condition code for later status queries. A TWAIN state
 * number (4 open, 5 enabled, 6 transfer ready, 7 transferring) guards the operations, and calls
 * made in the wrong state get kSequenceError. Page data comes from a Backend: Enable starts a job,
 * page preparation asks the backend for a format from the current capabilities and layout,
 * Transfer copies rows into the application's buffer, and EndTransfer moves to the next page or
 * ends the job. mutex_ guards the state shared with a worker thread that announces readiness
 * through the manager.
 */
#include "source.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fix32.h"
#include "platform/types.h"
#include "trace.h"

namespace twain_ds {
namespace {

constexpr ReplySpec kSequenceError{TWRC_FAILURE, TWCC_SEQERROR};
constexpr ReplySpec kBadValue{TWRC_FAILURE, TWCC_BADVALUE};
// The buffer size the source prefers for memory transfers.
constexpr TW_UINT32 kPreferredBuffer = 64 * 1024;
// The most entries of an extended image information record it fills.
constexpr TW_UINT32 kMaxInfos = 64;

std::string Number(int64_t value) { return std::to_string(value); }

}  // namespace

Source::Source(const Settings& settings, const TW_ENTRYPOINT& manager, const TW_IDENTITY& application,
               const TW_IDENTITY& self, std::unique_ptr<Backend> backend)
    : settings_(settings),
      manager_(manager),
      application_(application),
      self_(self),
      backend_(std::move(backend)),
      capabilities_(settings_, manager_) {}

// Joining here keeps the readiness thread, which captures this, from outliving the object.
Source::~Source() { JoinThread(); }

// The order matters: the backend is cancelled before the join and closed only after the worker
// thread, which calls backend_->StartPage, has finished.
void Source::Close() {
  backend_->Cancel();
  JoinThread();
  backend_->Close();
}

void Source::Open() {
  // The condition is kept under the lock so that every later capability call fails with it (see
  // Capability). Resolutions are offered only after a successful open.
  const TW_UINT16 condition = backend_->Open();
  std::lock_guard lock(mutex_);
  open_condition_ = condition;
  if (condition == TWCC_SUCCESS) capabilities_.OfferResolutions(backend_->Resolutions());
}

void Source::JoinThread() {
  if (thread_.joinable()) thread_.join();
}

ReplySpec Source::Handle(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data, std::string& detail) {
  // Dispatch runs unlocked and each handler takes mutex_ itself. Every reply, including a success,
  // overwrites condition_, so a success resets it to TWCC_SUCCESS.
  const ReplySpec reply = Dispatch(dg, dat, msg, data, detail);
  std::lock_guard lock(mutex_);
  condition_ = reply.condition;
  return reply;
}

ReplySpec Source::CloseAllowed() {
  std::lock_guard lock(mutex_);
  // Closing is allowed only from state 4; a refusal also sets the reported condition.
  const ReplySpec reply = state_ == 4 ? ReplySpec{} : kSequenceError;
  condition_ = reply.condition;
  return reply;
}

TW_UINT16 Source::Condition() {
  std::lock_guard lock(mutex_);
  return condition_;
}

ReplySpec Source::Dispatch(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data, std::string& detail) {
  if (dg == DG_CONTROL) {
    switch (dat) {
      case DAT_CAPABILITY: return Capability(msg, *static_cast<TW_CAPABILITY*>(data), detail);
      case DAT_USERINTERFACE:
        if (msg == MSG_ENABLEDS) return Enable(detail);
        if (msg == MSG_DISABLEDS) return Disable();
        if (msg == MSG_PRIVATE_SCANDIRECTION) {
          // A 32-bit value in place of the data pointer.
          detail = "value=" + Number(static_cast<int32_t>(reinterpret_cast<intptr_t>(data)));
          return ReplySpec{};
        }
        break;
      case DAT_EVENT:
        if (msg == MSG_PROCESSEVENT) {
          // No window messages here: nothing is the source's.
          return ReplySpec{TWRC_NOTDSEVENT, TWCC_SUCCESS};
        }
        break;
      case DAT_SETUPMEMXFER:
        if (msg == MSG_GET) return SetupTransfer(*static_cast<TW_SETUPMEMXFER*>(data), detail);
        break;
      case DAT_PENDINGXFERS:
        if (msg == MSG_ENDXFER || msg == MSG_RESET) {
          auto& pending = *static_cast<TW_PENDINGXFERS*>(data);
          if (msg == MSG_ENDXFER) return EndTransfer(pending, detail);
          // For MSG_RESET the backend is cancelled before the state check. Under the lock the
          // remaining pages are dropped and the state returns to 5, and EndJob runs after the lock
          // is released.
          backend_->Cancel();
          {
            std::lock_guard lock(mutex_);
            if (state_ < 5) return kSequenceError;
            pages_left_ = 0;
            pending.Count = 0;
            state_ = 5;
            detail = "count=0";
          }
          backend_->EndJob();
          return ReplySpec{};
        }
        break;
    }
  } else if (dg == DG_IMAGE) {
    switch (dat) {
      case DAT_IMAGEINFO:
        if (msg == MSG_GET) return ImageInfo(*static_cast<TW_IMAGEINFO*>(data), detail);
        break;
      case DAT_PRIVATE_PAGEINFO:
      case DAT_EXTIMAGEINFO:
        if (msg == MSG_GET) {
          std::lock_guard lock(mutex_);
          // Private page info is allowed from state 6 on, extended image info only in state 7,
          // which is reached after the first Transfer. PageInfo runs with the lock held.
          const bool ready = dat == DAT_PRIVATE_PAGEINFO ? state_ >= 6 : state_ == 7;
          return ready ? PageInfo(data, detail) : kSequenceError;
        }
        break;
      case DAT_IMAGEMEMXFER:
        if (msg == MSG_GET) return Transfer(*static_cast<TW_IMAGEMEMXFER*>(data), detail);
        break;
      case DAT_IMAGELAYOUT:
        if (msg == MSG_SET) return Layout(*static_cast<const TW_IMAGELAYOUT*>(data), detail);
        break;
      case DAT_GRAYRESPONSE:
      case DAT_RGBRESPONSE:
        if (msg == MSG_SET) return Response(static_cast<const TW_ELEMENT8*>(data), detail);
        break;
    }
  }
  // Every other combination, including any other data group, is answered as a bad protocol.
  return ReplySpec{TWRC_FAILURE, TWCC_BADPROTOCOL};
}

ReplySpec Source::Capability(TW_UINT16 msg, TW_CAPABILITY& capability, std::string& detail) {
  std::lock_guard lock(mutex_);
  // After a failed backend open, every capability operation, RESETALL included, fails with the
  // open's condition.
  if (open_condition_ != TWCC_SUCCESS) return ReplySpec{TWRC_FAILURE, open_condition_};
  if (msg == MSG_RESETALL) {
    if (state_ != 4) return kSequenceError;
    capabilities_.ResetAll();
    return ReplySpec{};
  }
  const bool setting = msg == MSG_SET;
  // Only GET and GETCURRENT reach Get; any other message is a bad operation. SET is allowed only
  // in state 4.
  if (!setting && msg != MSG_GET && msg != MSG_GETCURRENT) return ReplySpec{TWRC_FAILURE, TWCC_CAPBADOPERATION};
  if (setting && state_ != 4) return kSequenceError;
  return setting ? capabilities_.Set(capability, detail) : capabilities_.Get(msg, capability, detail);
}

PageRequest Source::Request() const {
  PageRequest request;
  request.pixel_type = capabilities_.PixelType();
  request.x_dpi = capabilities_.XDpi();
  request.y_dpi = capabilities_.YDpi();
  // A layout set through DAT_IMAGELAYOUT takes precedence; without one the frame runs from 0,0 to
  // the bed size. Width and length pass through from the settings and are 0 by default.
  if (layout_set_) {
    request.left = layout_[0];
    request.top = layout_[1];
    request.right = layout_[2];
    request.bottom = layout_[3];
  } else {
    request.right = capabilities_.BedWidth();
    request.bottom = capabilities_.BedHeight();
  }
  request.width = settings_.page_width;
  request.length = settings_.page_length;
  return request;
}

// Callers hold mutex_, so the backend's StartPage runs under the lock here, unlike in
// ReportReadiness.
TW_UINT16 Source::PreparePage() {
  PageFormat format;
  const ReplySpec reply = backend_->StartPage(Request(), format);
  return PageStarted(reply, format);
}

// Must run with mutex_ held. If the backend cannot signal failed pages, a failure returns its
// condition and leaves the state unchanged, with TWCC_BUMMER in place of a success condition:
// {FAILURE, SUCCESS} gives TWCC_BUMMER. Otherwise the failure is kept for ImageInfo to report, and
// the page still counts as started.
TW_UINT16 Source::PageStarted(const ReplySpec& reply, const PageFormat& format) {
  page_failure_.reset();
  if (reply.rc == TWRC_SUCCESS) {
    format_ = format;
  } else {
    if (!backend_->SignalsFailedPages()) return reply.condition == TWCC_SUCCESS ? TWCC_BUMMER : reply.condition;
    page_failure_ = reply;
  }
  // page_number_ is 0 after Enable, so the first page is numbered 1. next_row_ restarts for
  // Transfer.
  ++page_number_;
  next_row_ = 0;
  state_ = 6;
  return TWCC_SUCCESS;
}

ReplySpec Source::Enable(std::string& detail) {
  ReplySpec reply;
  {
    std::lock_guard lock(mutex_);
    if (state_ != 4) return kSequenceError;
    // The configured reply answers the first enable_times enables, or every enable when
    // enable_times is 0. With 2, the third enable behaves normally. A FAILURE reply returns before
    // the backend is touched; other codes are returned after the source is enabled as usual.
    if (settings_.enable && (settings_.enable_times == 0 || enables_answered_ < settings_.enable_times)) {
      ++enables_answered_;
      reply = *settings_.enable;
      if (reply.rc == TWRC_FAILURE) return reply;
    }
  }
  if (const TW_UINT16 condition = backend_->Enable(); condition != TWCC_SUCCESS) {
    return ReplySpec{TWRC_FAILURE, condition};
  }
  {
    std::lock_guard lock(mutex_);
    state_ = 5;
    pages_left_ = settings_.pages;
    page_number_ = 0;
  }
  detail = "pages=" + Number(settings_.pages);
  // kNever sends no readiness message. kInsideEnable prepares the page and notifies before Enable
  // returns. The other modes run on a worker thread, which Disable, Close and the destructor join.
  switch (settings_.ready) {
    case Readiness::kNever: break;
    case Readiness::kInsideEnable: {
      TW_UINT16 prepared;
      {
        std::lock_guard lock(mutex_);
        prepared = PreparePage();
      }
      Notify(application_, DAT_NULL, prepared == TWCC_SUCCESS ? MSG_XFERREADY : MSG_CLOSEDSREQ);
      break;
    }
    default: thread_ = std::thread([this] { ReportReadiness(); });
  }
  return reply;
}

void Source::ReportReadiness() {
  // kCloseRequest skips page preparation, so prepared stays TWCC_OPERATIONERROR and only
  // MSG_CLOSEDSREQ is sent.
  TW_UINT16 prepared = TWCC_OPERATIONERROR;
  if (settings_.ready != Readiness::kCloseRequest) {
    PageRequest request;
    {
      std::lock_guard lock(mutex_);
      // The request is built under the lock, but StartPage runs unlocked so the application's
      // other calls are not blocked; the lock is taken again to record the result.
      request = Request();
    }
    PageFormat format;
    const ReplySpec reply = backend_->StartPage(request, format);
    std::lock_guard lock(mutex_);
    prepared = PageStarted(reply, format);
  }
  if (prepared != TWCC_SUCCESS) {
    Notify(application_, DAT_NULL, MSG_CLOSEDSREQ);
    return;
  }
  if (settings_.ready == Readiness::kUnknownFirst) {
    // Sends MSG_XFERREADY first to an identity whose Id is 1000 above the application's, then to
    // the application.
    TW_IDENTITY stranger = application_;
    stranger.Id = application_.Id + 1000;
    Notify(stranger, DAT_NULL, MSG_XFERREADY);
  }
  Notify(application_, settings_.ready == Readiness::kCallback ? DAT_CALLBACK : DAT_NULL, MSG_XFERREADY);
}

void Source::Notify(TW_IDENTITY destination, TW_UINT16 dat, TW_UINT16 message) {
  // For DAT_CALLBACK the message travels in a callback record under MSG_INVOKE_CALLBACK. For
  // DAT_NULL the message itself is sent with no data.
  TW_CALLBACK callback{nullptr, 0, static_cast<TW_INT16>(message)};
  const bool invoke = dat == DAT_CALLBACK;
  const TW_UINT16 rc = manager_.DSM_Entry(&self_, &destination, DG_CONTROL, dat, invoke ? MSG_INVOKE_CALLBACK : message,
                                          invoke ? &callback : nullptr);
  const TW_UINT32 id = destination.Id;
  char detail[48];
  std::snprintf(detail, sizeof detail, "dest=%u message=0x%04X", id, message);
  WriteTraceLine(TraceKind::kCallback, DG_CONTROL, dat, invoke ? MSG_INVOKE_CALLBACK : message, detail,
                 ReplyText(rc, TWCC_SUCCESS));
}

ReplySpec Source::Disable() {
  {
    std::lock_guard lock(mutex_);
    if (state_ < 5) return kSequenceError;
  }
  // Cancel and join run outside the lock because the worker thread takes mutex_ in
  // ReportReadiness; holding the lock while joining could deadlock.
  backend_->Cancel();
  JoinThread();
  backend_->EndJob();
  std::lock_guard lock(mutex_);
  state_ = 4;
  return ReplySpec{};
}

ReplySpec Source::ImageInfo(TW_IMAGEINFO& info, std::string& detail) {
  std::lock_guard lock(mutex_);
  if (state_ < 6) return kSequenceError;
  // A page whose start failed reports its stored reply here.
  if (page_failure_) return *page_failure_;
  const TW_UINT16 pixel_type = capabilities_.PixelType();
  const bool colour = pixel_type == TWPT_RGB;
  info = TW_IMAGEINFO{};
  info.XResolution = ToFix32(capabilities_.PerUnit(capabilities_.XDpi()));
  info.YResolution = ToFix32(capabilities_.PerUnit(capabilities_.YDpi()));
  // The zero_width switch reports width 0 while the transfer still uses the real width.
  info.ImageWidth = settings_.zero_width ? 0 : static_cast<TW_INT32>(format_.width);
  info.ImageLength = static_cast<TW_INT32>(format_.length);
  info.SamplesPerPixel = colour ? 3 : 1;
  // RGB gives three 8-bit samples; other types give one sample of the whole pixel depth, so a
  // 1-bit page has BitsPerSample[0] = 1.
  for (int i = 0; i < info.SamplesPerPixel; ++i) info.BitsPerSample[i] = colour ? 8 : format_.bits_per_pixel;
  info.BitsPerPixel = static_cast<TW_INT16>(format_.bits_per_pixel);
  info.Planar = FALSE;
  info.PixelType = static_cast<TW_INT16>(pixel_type);
  info.Compression = capabilities_.Compression();
  detail = "width=" + Number(info.ImageWidth) + " length=" + Number(info.ImageLength) +
           " bits=" + Number(info.BitsPerPixel) + " type=" + Number(pixel_type);
  return ReplySpec{};
}

// The record is a TW_UINT32 count followed by TW_INFO entries, as in TW_EXTIMAGEINFO. Each entry
// is copied out and back with memcpy, so no alignment is assumed.
ReplySpec Source::PageInfo(TW_MEMREF record, std::string& detail) {
  auto* bytes = static_cast<TW_UINT8*>(record);
  TW_UINT32 count = 0;
  std::memcpy(&count, bytes, sizeof count);
  // More than 64 entries is a bad value; a count of 0 succeeds and changes nothing.
  if (count > kMaxInfos) return kBadValue;
  for (TW_UINT32 i = 0; i < count; ++i) {
    TW_UINT8* entry = bytes + offsetof(TW_EXTIMAGEINFO, Info) + i * sizeof(TW_INFO);
    TW_INFO info;
    std::memcpy(&info, entry, sizeof info);
    info.NumItems = 1;
    info.CondCode = TWRC_SUCCESS;
    if (info.InfoID == TWEI_PAGENUMBER) {
      info.ItemType = TWTY_UINT32;
      info.Item = page_number_;
    } else if (info.InfoID == TWEI_PAGESIDE) {
      info.ItemType = TWTY_UINT16;
      info.Item = TWCS_TOP;
    } else {
      info.NumItems = 0;
      info.CondCode = TWRC_INFONOTSUPPORTED;
    }
    std::memcpy(entry, &info, sizeof info);
  }
  detail = "page=" + Number(page_number_) + " side=" + Number(TWCS_TOP);
  return ReplySpec{};
}

ReplySpec Source::Transfer(TW_IMAGEMEMXFER& transfer, std::string& detail) {
  std::lock_guard lock(mutex_);
  if (state_ < 6) return kSequenceError;
  const TW_UINT32 length = transfer.Memory.Length;
  TW_UINT8* memory = static_cast<TW_UINT8*>(transfer.Memory.TheMem);
  const TW_UINT32 flags = TWMF_APPOWNS | TWMF_POINTER;
  detail = "row=" + Number(next_row_) + " length=" + Number(length);
  // Whole rows only: a buffer below one row is refused.
  if ((transfer.Memory.Flags & flags) != flags || !memory || format_.stride == 0 || length < format_.stride) {
    return kBadValue;
  }
  // Rows are bounded by the buffer and by the rows left. With stride 1000, a buffer of 4500, a
  // 10-row page and next_row_ 8, min(4, 2) gives 2.
  const uint32_t rows = std::min(length / format_.stride, format_.length - next_row_);
  // Fails once this block would pass transfer_fail_row; with 0 the first transfer fails. Because
  // next_row_ does not advance, every retry fails the same way.
  if (settings_.transfer_fail && next_row_ + rows > settings_.transfer_fail_row) return *settings_.transfer_fail;
  if (const TW_UINT16 condition = backend_->ReadRows(next_row_, rows, memory); condition != TWCC_SUCCESS) {
    return ReplySpec{TWRC_FAILURE, condition};
  }
  transfer.Compression = capabilities_.Compression();
  transfer.BytesPerRow = format_.stride;
  transfer.Columns = format_.width;
  transfer.Rows = rows;
  transfer.XOffset = 0;
  transfer.YOffset = next_row_;
  // over_report claims one byte more than the buffer holds.
  transfer.BytesWritten = settings_.over_report ? length + 1 : rows * format_.stride;
  next_row_ += rows;
  state_ = 7;
  detail += " rows=" + Number(rows) + " bytes=" + Number(transfer.BytesWritten);
  // TWRC_XFERDONE marks the last row; the state stays 7 until MSG_ENDXFER.
  return ReplySpec{next_row_ >= format_.length ? TWRC_XFERDONE : TWRC_SUCCESS, TWCC_SUCCESS};
}

ReplySpec Source::EndTransfer(TW_PENDINGXFERS& pending, std::string& detail) {
  {
    std::lock_guard lock(mutex_);
    if (state_ < 6) return kSequenceError;
    // The count never drops below 0. When pages remain, the next page is prepared under the lock.
    // If that fails, the state stays 5 and pending.Count is not written.
    if (pages_left_ > 0) --pages_left_;
    state_ = 5;
    if (pages_left_ > 0) {
      if (const TW_UINT16 condition = PreparePage(); condition != TWCC_SUCCESS) {
        return ReplySpec{TWRC_FAILURE, condition};
      }
    }
    pending.Count = static_cast<TW_UINT16>(pages_left_);
    detail = "count=" + Number(pending.Count);
    // Only after the last page does EndJob run, outside the lock.
    if (pending.Count > 0) return ReplySpec{};
  }
  backend_->EndJob();
  return ReplySpec{};
}

ReplySpec Source::SetupTransfer(TW_SETUPMEMXFER& setup, std::string& detail) {
  std::lock_guard lock(mutex_);
  // The stride of the current request's format, at least 1 so MinBufSize is never 0. With a stride
  // of 100000, min and max are both 100000 and preferred is 65536. This works in any state.
  const TW_UINT32 row = std::max<TW_UINT32>(FormatOf(Request()).stride, 1);
  setup.MinBufSize = row;
  setup.Preferred = kPreferredBuffer;
  setup.MaxBufSize = std::max(row, kPreferredBuffer);
  detail = "min=" + Number(setup.MinBufSize) + " preferred=" + Number(setup.Preferred);
  return ReplySpec{};
}

ReplySpec Source::Layout(const TW_IMAGELAYOUT& layout, std::string& detail) {
  std::lock_guard lock(mutex_);
  const TW_FIX32 edges[4] = {layout.Frame.Left, layout.Frame.Top, layout.Frame.Right, layout.Frame.Bottom};
  // The detail is built before the state check, so a refused layout still shows up in the trace.
  for (int i = 0; i < 4; ++i) detail += (i == 0 ? "" : ",") + Fix32Text(edges[i]);
  detail += " " + Number(layout.DocumentNumber) + " " + Number(layout.PageNumber) + " " + Number(layout.FrameNumber);
  if (state_ != 4) return kSequenceError;
  // The frame is converted through Inches and kept for every later page request until it is set
  // again.
  for (int i = 0; i < 4; ++i) layout_[i] = capabilities_.Inches(FromFix32(edges[i]));
  layout_set_ = true;
  return ReplySpec{};
}

ReplySpec Source::Response(const TW_ELEMENT8* response, std::string& detail) {
  std::lock_guard lock(mutex_);
  // All 256 entries are read; an index appears in the detail only when it differs from its
  // position. The values are never stored, and the reply depends only on whether the state is 4.
  for (int i = 0; i < 256; ++i) {
    TW_ELEMENT8 element;
    std::memcpy(&element, reinterpret_cast<const TW_UINT8*>(response) + i * sizeof element, sizeof element);
    if (i > 0) detail += ",";
    if (element.Index != i) detail += Number(element.Index) + "=";
    detail += Number(element.Channel1) + "/" + Number(element.Channel2) + "/" + Number(element.Channel3);
  }
  return state_ == 4 ? ReplySpec{} : kSequenceError;
}

}  // namespace twain_ds
