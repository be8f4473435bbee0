// What the scanner answers, decoded: the INQUIRY data, sense data, the lengths
// of the READs a calibration or raw-data format announces, and the counts of
// a page's end. Pure functions over the bytes the device sent, for any bytes
// it may send; the transport and the scan job apply what they give.
#pragma once

#include "cmddriver/calibration.h"
#include "platform/types.h"

namespace cmddriver {

// The bytes the second INQUIRY asks for: the 5 of the first answer and the
// additional length in its byte 4, taken in 8 bits as the device reports it,
// at most `capacity`.
BYTE InquiryLength(BYTE additional_length, BYTE capacity);
// Turns the 16-bit fields of an INQUIRY answer (kInquirySize bytes, the
// layout of InquiryData) from big-endian into host order, in place.
void InquiryToHostOrder(BYTE* answer);

// Sense data (kSenseSize bytes) as the driver reads it.
struct SenseOutcome {
  // Fixed-format sense data (current, deferred or vendor); none of the
  // fields below is set for any other.
  bool fixed_format = false;
  // The error of an earlier command, reported on this one.
  bool deferred = false;
  // The gErrorCode value.
  DWORD code = 0;
  // The command completed all the same: a current (or vendor) recovered
  // error, sense key 1, whose condition has no driver code.
  bool recovered = false;
  // End-of-page sense (80/04 or 80/15): the page's last READ ended early.
  bool end_of_page = false;
  // With end_of_page: the valid bytes of that READ (bytes 3-6), and the
  // three end-of-page values GetEOPInfo reports (bytes 28-31, 22-24, 25-27).
  DWORD valid_bytes = 0;
  DWORD eop_values[3] = {};
};
SenseOutcome DecodeSense(const BYTE* sense);

// The image bytes a READ of `transfer` bytes keeps when end-of-page sense
// data ended it: the valid count the device gave, one line of
// `bytes_per_line` when it gave none, never more than the READ asked for.
DWORD EndOfPageBytes(DWORD valid_bytes, DWORD transfer, DWORD bytes_per_line);

// The bytes of each calibration READ (dark and white) a calibration format
// announces, bytesPerChannel × LineCount × pixelPerLine; 0 when that is no
// data or more than one READ can carry.
DWORD CalibrationReadLength(const CaliFormat& format);
// The bytes of the raw-data READ a raw-data format announces, three lines
// of pixelPerLine samples of bytesPerChannel bytes for each third of
// LineCount; 0 when that is no data or more than one READ can carry.
DWORD RawDataReadLength(const CaliFormat& format);

}  // namespace cmddriver
