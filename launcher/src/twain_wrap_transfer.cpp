// START, SCAN and FINISH: a job of one or more images, each read in memory
// transfers of whole lines straight into the launcher's buffer.
#include "launcher/line_swap.h"
#include "launcher/twain_result.h"
#include "launcher/twain_session.h"
#include "launcher/twain_wrap.h"
#include "platform/message_queue.h"

namespace {

// The request for the page number and side of the current image.
TW_EXTIMAGEINFO2 PageInfoRequest() {
  TW_EXTIMAGEINFO2 info{};
  info.NumInfos = 2;
  info.Info[0].InfoID = TWEI_PAGENUMBER;
  info.Info[1].InfoID = TWEI_PAGESIDE;
  return info;
}

LONG DataTypeOf(TW_INT16 pixel_type, TW_INT16 bits_per_pixel, LONG current) {
  switch (pixel_type) {
    case TWPT_BW: return QLSCANMODE_BITONAL;
    case TWPT_GRAY: return bits_per_pixel <= 8 ? QLSCANMODE_GREY : QLSCANMODE_GREY16;
    case TWPT_RGB: return bits_per_pixel <= 24 ? QLSCANMODE_COLOR : QLSCANMODE_COLOR48;
    default: return current;
  }
}

}  // namespace

_QLSTATUS CTWAINwrap::CloseAfterFailure(CTWAINSession& session) {
  session.CloseDS();
  session.CloseDSM();
  return QLHARDWARE_STATUS_FAIL;
}

void CTWAINwrap::ReadPageInfo(CTWAINSession& session, _QLSCANINFO& record, bool after_transfer) {
  TW_EXTIMAGEINFO2 info = PageInfoRequest();
  const TW_UINT32 result = after_transfer ? session.GetExtImageInfo(info) : session.GetPageInfo(info);
  if (result != 0) return;
  record.PagesScanned = static_cast<LONG>(info.Info[0].Item);
  record.ActiveSide = info.Info[1].Item == TWCS_BOTTOM ? 1 : 0;
}

_QLSTATUS CTWAINwrap::WaitForTransfer(CTWAINSession& session, platform::Event& event) {
  DWORD idle = 0;
  for (;;) {
    MSG message{};
    const bool taken = PeekMessage(&message, nullptr, 0, 0, PM_REMOVE) != FALSE;
    if (taken) {
      if (message.message == WM_QUIT) return QLHARDWARE_STATUS_OK;
      bool source_event = false;
      TW_UINT16 source_message = 0;
      if (session.ProcessEvent(message, source_event, source_message) != 0) return QLHARDWARE_STATUS_OK;
      if (!source_event) {
        TranslateMessage(&message);
        DispatchMessage(&message);
      }
    }
    // The source signals through the manager from any thread, so the event
    // is looked at on every turn, also while no message comes.
    const DWORD signalled = event.wait(0);
    if (signalled == WAIT_OBJECT_0) {
      return session.LastMessage() == MSG_XFERREADY ? QLHARDWARE_STATUS_OK : QLHARDWARE_STATUS_USERCANCEL;
    }
    if (signalled != WAIT_TIMEOUT) return QLHARDWARE_STATUS_USERCANCEL;
    if (!taken) {
      m_IdleWait.sleep(m_IdleWait.step_ms);
      idle += m_IdleWait.step_ms;
      if (idle > m_IdleWait.limit_ms) return QLHARDWARE_STATUS_USERCANCEL;
    }
  }
}

_QLSTATUS CTWAINwrap::Start(_QLSCANINFO* record) {
  CTWAINSession* session = Session();
  if (!session || !record) return QLHARDWARE_STATUS_FAIL;
  if (!m_bJobActive) {
    if (session->SendPrivateUI(record->ScanDirection) == kTwainBummer) return CloseAfterFailure(*session);
    platform::Event* event = nullptr;
    const TW_UINT32 enabled = session->EnableDS(event);
    if (const _QLSTATUS status = MapResult(enabled); status != QLHARDWARE_STATUS_OK) return status;
    // Active only once the source is enabled, so that the next START
    // enables it again after a refusal.
    m_bJobActive = true;
    if (enabled == 0) {
      if (const _QLSTATUS status = WaitForTransfer(*session, *event); status != QLHARDWARE_STATUS_OK) return status;
    }
    TW_SETUPMEMXFER setup;
    session->GetSetupMemXfer(setup);
  }
  TW_IMAGEINFO info;
  const _QLSTATUS status = MapResult(session->GetImageInfo(info));
  if (status == QLHARDWARE_STATUS_OK) {
    const int64_t bits = int64_t{info.BitsPerPixel} * info.ImageWidth;
    record->WidthBytes = static_cast<LONG>(((bits + 7) / 8 + 3) / 4 * 4);
    record->WidthPixels = info.ImageWidth;
    record->Lines = info.ImageLength;
    record->PixelBits = info.BitsPerPixel;
    record->DataType = DataTypeOf(info.PixelType, info.BitsPerPixel, record->DataType);
  }
  record->LinesScanned = 0;
  if (record->PagesScanned != 0 && record->Duplex != 0) record->ActiveSide = record->ActiveSide == 0 ? 1 : 0;
  ReadPageInfo(*session, *record, false);
  m_ulBytesDone = 0;
  m_ulBytesTotal = static_cast<ULONG>(record->Lines) * static_cast<ULONG>(record->WidthBytes);
  return status;
}

LONG CTWAINwrap::Read(_QLSCANINFO* record, BYTE* buffer, LONG size, _QLSTATUS& status, bool& end) {
  end = false;
  CTWAINSession* session = Session();
  if (!session || !record) {
    status = QLHARDWARE_STATUS_FAIL;
    return 0;
  }
  const LONG width = record->WidthBytes;
  // A source that reported an image width of 0 gives lines of no bytes,
  // which no whole number of lines can fill a buffer with.
  if (width <= 0) {
    m_lLastReadStatus = status = QLHARDWARE_STATUS_FAIL;
    return 0;
  }
  if (m_ulBytesDone >= m_ulBytesTotal) {
    end = true;
    return 0;
  }
  TW_IMAGEMEMXFER transfer{};
  transfer.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
  transfer.Memory.Length = size > 0 ? static_cast<TW_UINT32>(size / width * width) : 0;
  transfer.Memory.TheMem = buffer;
  const TW_UINT32 result = session->ImageMemXfer(transfer);
  _QLSTATUS read_status = MapResult(result);
  const TW_UINT32 written = transfer.BytesWritten;
  // More bytes than the buffer holds cannot be true, and the swap would run
  // past the buffer.
  if (written > transfer.Memory.Length) {
    m_lLastReadStatus = status = QLHARDWARE_STATUS_FAIL;
    return 0;
  }
  m_ulBytesDone += written;
  LONG delivered = 0;
  if (read_status == QLHARDWARE_STATUS_OK) {
    delivered = static_cast<LONG>(written);
    if (record->Compression != 1 && record->PixelBits > 23) {
      SwapRedBlue(buffer, written / static_cast<TW_UINT32>(width), static_cast<size_t>(width), record->PixelBits);
    }
  }
  record->LinesScanned = static_cast<LONG>(m_ulBytesDone / static_cast<ULONG>(width));
  if (ReturnCodeOf(result) == TWRC_XFERDONE) {
    m_ulBytesDone = m_ulBytesTotal;
    end = true;
    ReadPageInfo(*session, *record, true);
  }
  m_lLastReadStatus = read_status;
  status = read_status;
  return delivered;
}

_QLSTATUS CTWAINwrap::Finish(_QLSCANINFO* record) {
  CTWAINSession* session = Session();
  if (!session || !record) return QLHARDWARE_STATUS_FAIL;
  if (record->ScanDirection > 100 && session->SendPrivateUI(record->ScanDirection) == kTwainBummer) {
    return CloseAfterFailure(*session);
  }
  bool more = false;
  const _QLSTATUS status = MapResult(session->EndXfer(more));
  m_bMorePending = more;
  if (more && status == QLHARDWARE_STATUS_OK) return QLHARDWARE_STATUS_OK;
  m_bJobActive = false;
  if (status == QLHARDWARE_STATUS_OK && m_lLastReadStatus == QLHARDWARE_STATUS_OK) m_bJobEnded = true;
  session->DisableDS();
  return status;
}
