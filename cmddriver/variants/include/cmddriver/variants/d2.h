// CD2: the scanner class of device family 5: a 2-D convolution filter sent
// with the scan job, the background read in one transfer, and a raw-data
// channel that the raw-data, shading and flash-RAM operations of the C API
// carry, and its own page readers: a page a SCAN, or the pages of one
// continuous stream, with the two sides of a duplex sheet interlaced in
// chunks of lines or one after the other.
#pragma once

#include <cstddef>

#include "cmddriver/records.h"
#include "cmddriver/scanner.h"
#include "platform/types.h"

// READ: the raw data format of the raw-data channel (32 bytes), and the raw data.
inline constexpr WORD kDataTypeRawChannelFormat = 0x99;
inline constexpr WORD kDataTypeRawChannelData = 0x9A;

#pragma pack(push, 1)
// The raw data format the device reports (READ 0x99), host order once read;
// the bytes after the five words are kept as read.
struct D2RawDataFormat {
  WORD wPixelPerLine;
  WORD wDataFormat;
  WORD w1stEffectivePixelPos;
  WORD wSideEdgePixelNum;
  WORD wLastEffectivePixelPos;
  BYTE Reserved[22];
};
#pragma pack(pop)
static_assert(sizeof(D2RawDataFormat) == 32 && offsetof(D2RawDataFormat, wLastEffectivePixelPos) == 8);

class CD2 : public CScanner {
 public:
  CD2();

  // Keeps the filter for the next job (coefficients as 4-bit sign-magnitude
  // nibbles, two a byte); enable 0 (or anything but 1) switches it off.
  BOOL Send_2D_Convolution_Filter(BYTE Enable, void* pFilterArray) override;
  // Stores the record for the next Shading_Calibration; no device command.
  BOOL Send_Raw_Data_Control(RawDataControl* control) override;
  // Sends the raw-control block made of the stored record and `status`, and
  // reads the raw data format back into RawDataFormat.
  BOOL Shading_Calibration(BYTE status) override;
  // The raw line's size from the last raw data format; no device command.
  BOOL Read_FlashRAM_Info(FlashRAMInfo* info) override;
  // The raw data (the flash-RAM type is not used).
  BOOL Read_FlashRAM_Data(BYTE* data, DWORD dwSize, BYTE bFRType) override;
  BOOL Read_Raw_Data(void* pBuffer, DWORD dwLength) override;
  DWORD GetReadBlockSize(DWORD bytesPerLine) override;
  // All background lines, both sides of a duplex job, in one READ.
  BOOL GetBackgroundImage() override;
  // One page (a duplex sheet's two sides) with its own SCAN.
  DWORD ReadFromScanner() override;
  // The next page of the continuous stream the job's SCAN started.
  DWORD ReadContFromScanner() override;
  // Sides that come one after the other are read page by page only: the
  // stream's reader stores a whole sheet on the front.
  bool ReadsOnePassDuplex(const ScanParam& fw, bool continuous) const override;

  // The raw-control exchange: SEND 0x93 of the 16-byte `block`, then READ
  // 0x99 into the 32-byte `format`. Beside the virtual operation of the same
  // name, which this class leaves as it is.
  using CScanner::Send_Control_Raw_Data;
  BOOL Send_Control_Raw_Data(const BYTE* block, D2RawDataFormat* format);

 protected:
  D2RawDataFormat RawDataFormat{};

 private:
  // What the page's READ loops work with.
  struct PageRun {
    bool duplex = false;  // a two-sided sheet in one pass: the rear is the next ring entry
    LONG frontIndex = 0;
    ImageHeader* front = nullptr;
    ImageHeader* rear = nullptr;
    bool interlaced = false;  // both sides in one stream, in chunks of lines
    bool extended = false;    // the compressed modes
    bool continueOnMultifeed = false;
    bool failOtherReads = false;  // a failed READ but an end of page or a multifeed fails the page
    DWORD bpl = 0;
    DWORD block = 0;
    ULONGLONG saveLimit = 0;  // the most bytes a side keeps; 0: no limit
    BYTE* buffer = nullptr;
  };
  // The page's entries and layout, the application's multifeed choice and
  // the line's bytes, with the reader's first log lines.
  PageRun StartRun(const ReaderName& who);
  // Reads blocks into `side` (both sides of an interlaced page) until the
  // budget or the page ends; returns 0 when the page failed. `failed` names
  // a READ that fails the page when `failOtherReads`.
  DWORD ReadBlocks(const PageRun& run, BYTE side, ULONGLONG budget, const char* dump, const ReaderName& who,
                   const char** failed);
};
