/*
 * Decodes the device's answers. INQUIRY data has its big-endian 16-bit fields turned into host
 * order in place. Fixed-format sense data is reduced to a SenseOutcome: pair_code looks the
 * ASC/ASCQ pair up in kSenseTable, the sense key may then replace that code, and end-of-page sense
 * adds its byte counts. READ lengths are computed in 64 bits and become 0 when one command cannot
 * carry them.
 */
#include "cmddriver/device_answers.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "cmddriver/byte_order.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/io_object.h"

namespace cmddriver {
namespace {

// 16-bit INQUIRY fields that arrive big-endian.
constexpr size_t kInquiryWordOffsets[] = {40, 42, 44,  46,  48,  75,  77,  79,  81,  83, 85,
                                          87, 89, 131, 134, 136, 138, 140, 142, 144, 151};

// One row maps an ASC/ASCQ pair to a driver code.
struct SenseRow {
  BYTE asc;
  BYTE ascq;
  DWORD code;
};

// pair_code searches this table linearly and uses the first matching row; the pair 00/00 maps to
// 0.
constexpr SenseRow kSenseTable[] = {
    {0x00, 0x00, 0},    {0x00, 0x06, 129},  {0x15, 0x01, 10},   {0x15, 0x02, 190},  {0x15, 0x03, 191},
    {0x15, 0x04, 179},  {0x1A, 0x00, 116},  {0x20, 0x00, 116},  {0x24, 0x00, 116},  {0x26, 0x00, 116},
    {0x26, 0x01, 116},  {0x26, 0x02, 116},  {0x2C, 0x02, 116},  {0x25, 0x00, 154},  {0x29, 0x00, 154},
    {0x2F, 0x00, 154},  {0x3D, 0x00, 154},  {0x43, 0x00, 154},  {0x44, 0x00, 154},  {0x44, 0x03, 154},
    {0x47, 0x00, 154},  {0x49, 0x00, 154},  {0x80, 0x06, 154},  {0x80, 0x07, 154},  {0x80, 0x08, 154},
    {0xA0, 0x01, 154},  {0x44, 0x01, 192},  {0x44, 0x02, 193},  {0x60, 0x00, 178},  {0x60, 0x01, 194},
    {0x60, 0x02, 195},  {0x62, 0x00, 176},  {0x80, 0x01, 103},  {0x80, 0x02, 104},  {0x80, 0x03, 105},
    {0x80, 0x04, 184},  {0x80, 0x05, 187},  {0x80, 0x09, 2025}, {0x80, 0x0D, 3201}, {0x80, 0x0E, 3202},
    {0x80, 0x0F, 3203}, {0x80, 0x10, 3204}, {0x80, 0x11, 3205}, {0x80, 0x12, 3206}, {0x80, 0x13, 3207},
    {0x80, 0x14, 3208}, {0x80, 0x15, 189},  {0x81, 0x00, 200},  {0x81, 0x01, 201},  {0x81, 0x02, 202},
    {0x81, 0x03, 203},  {0x81, 0x04, 204},  {0x81, 0x05, 205},  {0x81, 0x06, 206},  {0x81, 0x07, 207},
    {0x81, 0x08, 208},  {0x90, 0x00, 162},
};

// Response codes of fixed-format sense data (bit 7, the valid bit, aside).
constexpr BYTE kCurrentSense = 0x70;
constexpr BYTE kDeferredSense = 0x71;
constexpr BYTE kVendorSense = 0x7F;

// Values of the sense key held in the low nibble of byte 2.
constexpr BYTE kKeyRecoveredError = 1;
constexpr BYTE kKeyNotReady = 2;
constexpr BYTE kKeyIllegalRequest = 5;
constexpr BYTE kKeyAbortedCommand = 11;

// The table's value of an ASC/ASCQ pair; 123 for a pair it does not hold.
DWORD pair_code(BYTE asc, BYTE ascq) {
  const auto* row = std::find_if(std::begin(kSenseTable), std::end(kSenseTable),
                                 [&](const SenseRow& r) { return r.asc == asc && r.ascq == ascq; });
  return row != std::end(kSenseTable) ? row->code : kErrNotSupported;
}

// A READ length of `bytes`, or 0 when there are none or one READ cannot
// carry them.
DWORD read_length(ULONGLONG bytes) { return bytes <= kMaxCommandDataLen ? static_cast<DWORD>(bytes) : 0; }

}  // namespace

BYTE InquiryLength(BYTE additional_length, BYTE capacity) {
  // The total length is 5 plus the additional length, capped at the caller's buffer; an additional
  // length of 31 gives 36.
  return std::min(static_cast<BYTE>(5 + additional_length), capacity);
}

void InquiryToHostOrder(BYTE* answer) {
  for (size_t offset : kInquiryWordOffsets) {
    const auto value = static_cast<WORD>(load_be(answer + offset, 2));
    // memcpy stores the native-order word without needing the offset to be aligned.
    std::memcpy(answer + offset, &value, sizeof(value));
  }
}

SenseOutcome DecodeSense(const BYTE* sense) {
  SenseOutcome outcome;
  // Bit 7, the valid bit, is masked off; any other response code returns the default outcome with
  // fixed_format false.
  const BYTE response = sense[0] & 0x7F;
  if (response != kCurrentSense && response != kDeferredSense && response != kVendorSense) return outcome;
  outcome.fixed_format = true;
  outcome.deferred = response == kDeferredSense;
  // Bytes 2, 12 and 13 are read, so the sense buffer must hold at least 14 bytes, and 32 for
  // end-of-page sense.
  const BYTE asc = sense[12];
  const BYTE ascq = sense[13];
  const BYTE key = sense[2] & 0x0F;
  const DWORD pair = pair_code(asc, ascq);
  // Only current sense with key 1 and a pair that maps to 0 or is absent from the table counts as
  // recovered.
  outcome.recovered = !outcome.deferred && key == kKeyRecoveredError && (pair == 0 || pair == kErrNotSupported);
  outcome.code = pair;
  if (key == kKeyNotReady) {
    outcome.code = kErrDeviceNotReady;
  } else if (key == kKeyIllegalRequest || key == kKeyAbortedCommand) {
    // Whole byte 2 is compared, so key 5 with bit 6 set (0x45) is told apart from every other
    // key-5 or key-11 byte.
    outcome.code = sense[2] == 0x45 ? kErrDeviceAbort : kErrDeviceAbortOther;
  }
  outcome.end_of_page = asc == 0x80 && (ascq == 0x04 || ascq == 0x15);
  if (outcome.end_of_page) {
    // The byte count is taken from bytes 3 to 6, and the three extra values from the big-endian
    // fields at 28 (4 bytes), 22 (3 bytes) and 25 (3 bytes).
    outcome.valid_bytes = load_be(sense + 3, 4);
    outcome.eop_values[0] = load_be(sense + 28, 4);
    outcome.eop_values[1] = load_be(sense + 22, 3);
    outcome.eop_values[2] = load_be(sense + 25, 3);
  }
  return outcome;
}

DWORD EndOfPageBytes(DWORD valid_bytes, DWORD transfer, DWORD bytes_per_line) {
  // A zero count means one line, and the result never exceeds what was transferred.
  return std::min(valid_bytes == 0 ? bytes_per_line : valid_bytes, transfer);
}

DWORD CalibrationReadLength(const CaliFormat& format) {
  // The 64-bit product keeps large formats from wrapping before the kMaxCommandDataLen check.
  return read_length(ULONGLONG{format.bytesPerChannel} * format.LineCount * format.pixelPerLine);
}

DWORD RawDataReadLength(const CaliFormat& format) {
  // Lines are counted in whole triples, so a LineCount of 10 reads 3 lines of three channels each.
  return read_length(ULONGLONG{format.bytesPerChannel} * 3 * format.pixelPerLine * (format.LineCount / 3u));
}

}  // namespace cmddriver
