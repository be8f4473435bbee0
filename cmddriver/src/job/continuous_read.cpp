// The continuous reader of the family-1 class: the job's single SCAN was sent
// by the data-in procedure, and each call reads the next page of the stream
// up to the device's end of page. With the quirk that the device starts the
// next page in the READ that ends a page, those bytes are kept for the next
// page and stored first when it is read: at most a page less its last line
// (the READ that carries a page's last line ends that page), so a READ
// longer than a sheet hands the next page no bytes past its start. A duplex
// sheet's sides come interleaved in the stream, in chunks of lines, and go
// to the sheet's two pages.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/io_object.h"
#include "cmddriver/record_geometry.h"
#include "cmddriver/scan_modes.h"
#include "cmddriver/scanner.h"

namespace {

constexpr DWORD kStreamBudget = 0xFFFFFFFF;  // the stream has no page length: the end of page ends the loop

}  // namespace

DWORD CR2::ReadContFromScanner() {
  static constexpr ReaderName kWho{"        ", "ReadContFromScanner"};
  CPlatform* os = GetPlatform();
  DWORD lockError = 0;
  const ScanParam& fw = *pFWparam;
  const bool compressed = is_jpeg_mode(fw.ScanMode);
  const bool onePassDuplex = fw.ScanMethod == kScanMethodFeederDuplex && !b3passDuplex;
  const bool interleaved = onePassDuplex && !compressed && m_Inquiry.AbilityEx5 != 0;
  const LONG step = onePassDuplex ? 2 : 1;
  const LONG frontIndex = std::clamp<LONG>(dwIOPageIndex, 0, kPageHeaderCount - 1);
  const LONG rearIndex = onePassDuplex ? (frontIndex + 1) % kPageHeaderCount : frontIndex;
  ImageHeader& front = pImageHeader[frontIndex];
  ImageHeader& rear = pImageHeader[rearIndex];
  const DWORD bpl = BytesPerLine(fw);
  DebugPrint(3, "%s ReadContFromScanner in, page = %d", kWho.indent, dwIOPage.load());

  os->MyLockMutex(&ThreadMutex[THREADID_DATAIN], &lockError, TRUE);
  front.bStatus[THREADID_DATAIN] = 1;
  rear.bStatus[THREADID_DATAIN] = 1;
  RestartPageSpool();
  const bool continueOnMultifeed = (m_pAPparam->ExtScanParam & kExtScanContinueOnMultifeed) != 0;
  DebugPrint(4, "%s ReadContFromScanner.bMultiFeedContinueReadImage = %d", kWho.indent, continueOnMultifeed);
  DWORD block = GetReadBlockSize(bpl);
  const DWORD chunk = bpl * std::max<DWORD>(m_Inquiry.InterlaceLineNumber, 1);
  if (interleaved) {
    block = 2 * chunk;
  } else if (!compressed && bpl != 0) {
    block = block / bpl * bpl;
  }
  DebugPrint(4, "%s ReadContFromScanner.dwOneBlock = %d", kWho.indent, block);
  char dump[64];
  std::snprintf(dump, sizeof(dump), "RawImage%ld_%ux%u.raw", static_cast<long>(dwIOPage.load()), fw.PixelNum,
                interleaved ? 2u * fw.LineNum : fw.LineNum);
  DebugCreateFile(8, dump);
  if (onePassDuplex && !interleaved) {
    char rearDump[64];
    std::snprintf(rearDump, sizeof(rearDump), "RawImage%ld_%ux%u.raw", static_cast<long>(dwIOPage + 1), fw.PixelNum,
                  fw.LineNum);
    DebugCreateFile(8, rearDump);
  }
  DWORD ret = 1;
  const char* failure = nullptr;
  BYTE* buffer = TransferBuffer(block);
  if (buffer == nullptr) {
    bCancel = TRUE;
    failure = "Allocate pBuffer fail";
  }
  // A duplex sheet's stream is split in whole pairs of chunks: the carried
  // bytes of a pair not yet complete wait at the head of the buffer for the
  // READ that completes it.
  DWORD held = 0;
  // The start of this page may have come with the end of the page before.
  if (const ImageHeader::Carry carry = front.TakeCarry(); carry.count != 0) {
    if (!interleaved) {
      StoreCounted(front, carry.data.get(), carry.count, 0, &ret);
    } else if (buffer != nullptr) {
      const DWORD whole = carry.count - carry.count % block;
      StoreInterlaced(front, rear, carry.data.get(), whole, chunk, 0, &ret);
      held = carry.count - whole;
      std::memcpy(buffer, carry.data.get() + whole, held);
    }
  }
  os->MyUnlockMutex(&ThreadMutex[THREADID_DATAIN], &lockError);
  NotifyProgress();
  ImageHeader& next = pImageHeader[(frontIndex + step) % kPageHeaderCount];
  // The most of a next page a READ can hold before that page's last line;
  // compressed pages have no line count to bound them.
  const ULONGLONG pageLines = ULONGLONG{cmddriver::line_count(fw)} * (interleaved ? 2 : 1);
  const ULONGLONG carryLimit = compressed ? ~ULONGLONG{0} : (pageLines - std::min<ULONGLONG>(pageLines, 1)) * bpl;
  cmddriver::TransferCancel& cancel = m_pIoObject->transfer_cancel();
  cancel.arm();
  for (DWORD remaining = kStreamBudget; failure == nullptr && remaining != 0 && ret != 0 && !bCancel;) {
    const DWORD transfer = std::min(remaining, block - held);
    DebugPrint(4, "%s ReadContFromScanner.dwTransfer = %d", kWho.indent, transfer);
    os->MyLockMutex(&ThreadMutex[THREADID_DATAIN], &lockError, TRUE);
    BYTE* target = interleaved ? nullptr : StoreTarget(transfer, 0);
    BYTE* data = target != nullptr ? target : buffer + held;
    const BlockRead read = ReadImageBlock(data, transfer, bpl, front, rear, continueOnMultifeed, kWho);
    ret = read.ret;
    if (ret == 0 && !is_end_of_page(read.code) && read.code != kErrMultifeed) failure = "Read Image";
    if (interleaved) {
      // A whole READ completes the pair; a sheet that ends in it splits
      // what is left of its last pair evenly.
      StoreInterlaced(front, rear, buffer, held + read.stored, chunk, 0, &ret);
      held = 0;
    } else {
      StoreCounted(front, data, read.stored, 0, &ret);
    }
    if (m_Quirks.bContScanEOPToNextPage && read.pageEnd && transfer > read.stored && carryLimit != 0) {
      // The rest of the block is the next page's start.
      const auto carried = static_cast<DWORD>(std::min<ULONGLONG>(transfer - read.stored, carryLimit));
      ImageHeader::Carry carry{std::make_unique<BYTE[]>(carried), carried};
      std::memcpy(carry.data.get(), data + read.stored, carried);
      next.KeepCarry(std::move(carry));
      DebugPrint(4, "%s ReadContFromScanner.dwCarryCount = %d", kWho.indent, carried);
    }
    DebugPrint(4, "%s ReadContFromScanner.pImageHeader [%d].dwEffective[THREADID_DATAIN] = %d", kWho.indent, frontIndex,
               front.dwEffective[THREADID_DATAIN].load());
    os->MyUnlockMutex(&ThreadMutex[THREADID_DATAIN], &lockError);
    NotifyProgress();
    DumpBlock(dump, data, transfer, bpl, read);
    remaining = read.pageEnd ? 0 : remaining - transfer;
  }
  cancel.disarm();
  if (compressed) {
    CIoObject::GetEOPInfo(m_pIoObject, &front.dwEOPInfo[0], &front.dwEOPInfo[1], &front.dwEOPInfo[2]);
  }

  os->MyLockMutex(&ThreadMutex[THREADID_DATAIN], &lockError, TRUE);
  BYTE haspaper = 1;
  if (failure == nullptr) {
    DebugPrint(3, "%s ReadContFromScanner.MediaCheck", kWho.indent);
    BYTE media[2] = {};
    if (m_pIoObject->MediaCheck(media, 0, m_Quirks.bMediaCheckRead2Bytes ? 2 : 1)) {
      haspaper = media[0];
    } else {
      failure = "MediaCheck";
    }
  }
  if (failure != nullptr) {
    DebugPrint(0, "%s ReadContFromScanner.%s error = %d", kWho.indent, failure, gErrorCode.load());
    front.dwError = gErrorCode.load();
    rear.dwError = gErrorCode.load();
    ret = is_multifeed(gErrorCode) && continueOnMultifeed;
    if (is_device_abort(front.dwError)) bCancel = TRUE;
  }
  DebugPrint(4, "%s ReadContFromScanner. pImageHeader[%d].dwError=%d", kWho.indent, frontIndex, front.dwError.load());
  AdvanceIOPage(step, kWho);
  bool bExitIO = !(ret != 0 && haspaper != 0 && !bCancel);
  if (!bExitIO) bExitIO = PageRulesEndReading(kWho);
  DebugPrint(3, "%s ReadContFromScanner.bExitIO = %d", kWho.indent, bExitIO);
  SetReaderState(bExitIO, kWho);
  // Both entries are complete: also the front of a duplex sheet whose sides
  // came one after the other, which the consumers would wait on for good.
  front.bStatus[THREADID_DATAIN] = 0;
  rear.bStatus[THREADID_DATAIN] = 0;
  os->MyUnlockMutex(&ThreadMutex[THREADID_DATAIN], &lockError);
  NotifyProgress();
  DebugPrint(3, "%s ReadContFromScanner out, ThreadState [THREADID_DATAIN] = %d, bInDriverJobState = %d", kWho.indent,
             ThreadState[THREADID_DATAIN].load(), bInDriverJobState.load());
  return 1;
}
