// Translation of fixed-format sense data into gErrorCode values, the
// recovered errors after which a command stands, and the
// end-of-page values that end-of-page sense data carries.
#include <algorithm>
#include <iterator>

#include "cmddriver/byte_order.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/io_object.h"

namespace {

struct SenseRow {
  BYTE asc;
  BYTE ascq;
  DWORD code;
};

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

constexpr BYTE kKeyRecoveredError = 1;
constexpr BYTE kKeyNotReady = 2;
constexpr BYTE kKeyIllegalRequest = 5;
constexpr BYTE kKeyAbortedCommand = 11;

// End-of-page values of the last end-of-page sense data, in GetEOPInfo's order.
DWORD g_eop_values[3] = {};

BYTE response_code(const BYTE* sense) { return sense[0] & 0x7F; }

// The table's value of an ASC/ASCQ pair; 123 for a pair it does not hold.
DWORD pair_code(BYTE asc, BYTE ascq) {
  const auto* row = std::find_if(std::begin(kSenseTable), std::end(kSenseTable),
                                 [&](const SenseRow& r) { return r.asc == asc && r.ascq == ascq; });
  return row != std::end(kSenseTable) ? row->code : kErrNotSupported;
}

}  // namespace

DWORD gEOPTransfer = 0;

DWORD CIoObject::TranslateSenseData(CIoObject*, const BYTE* sense) {
  DebugPrint(13, "=>IoObject::TranslateSenseData() ");
  const BYTE response = response_code(sense);
  if (response != kCurrentSense && response != kDeferredSense && response != kVendorSense) {
    DebugPrint(12, "Sense data -- ASC&ASCQ=0x%x, SenseKey=%d, Errorcode=%d", 0, 0, 0);
    DebugPrint(13, "<=IoObject::TranslateSenseData()");
    return 0;
  }
  const BYTE asc = sense[12];
  const BYTE ascq = sense[13];
  DWORD code = pair_code(asc, ascq);
  const BYTE key = sense[2] & 0x0F;
  if (key == kKeyNotReady) {
    code = kErrDeviceNotReady;
  } else if (key == kKeyIllegalRequest || key == kKeyAbortedCommand) {
    code = sense[2] == 0x45 ? kErrDeviceAbort : kErrDeviceAbortOther;
  }
  // The read loops take the valid byte count after either end-of-page code,
  // so both keep the values of this sense block.
  if (asc == 0x80 && (ascq == 0x04 || ascq == 0x15)) {
    gEOPTransfer = cmddriver::load_be(sense + 3, 4);
    g_eop_values[0] = cmddriver::load_be(sense + 28, 4);
    g_eop_values[1] = cmddriver::load_be(sense + 22, 3);
    g_eop_values[2] = cmddriver::load_be(sense + 25, 3);
  }
  if (response == kDeferredSense) DebugPrint(12, "Sense data -- deferred: the error of an earlier command");
  DebugPrint(12, "Sense data -- ASC&ASCQ=0x%x, SenseKey=%d, Errorcode=%d", (asc << 8) | ascq, key, code);
  DebugPrint(13, "<=IoObject::TranslateSenseData()");
  return code;
}

bool CIoObject::CompletedWithRecovery(const BYTE* sense) {
  const BYTE response = response_code(sense);
  if (response != kCurrentSense && response != kVendorSense) return false;
  if ((sense[2] & 0x0F) != kKeyRecoveredError) return false;
  const DWORD code = pair_code(sense[12], sense[13]);
  if (code != 0 && code != kErrNotSupported) return false;
  DebugPrint(12, "Sense data -- recovered error, ASC&ASCQ=0x%x: the command completed", (sense[12] << 8) | sense[13]);
  return true;
}

void CIoObject::GetEOPInfo(CIoObject*, DWORD* value1, DWORD* value2, DWORD* value3) {
  *value1 = g_eop_values[0];
  *value2 = g_eop_values[1];
  *value3 = g_eop_values[2];
}
