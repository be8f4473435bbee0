// Translation of sense data into gErrorCode values, the recovered errors
// after which a command stands, and the end-of-page values that end-of-page
// sense data carries, kept for GetEOPInfo and the page's read loop.
#include "cmddriver/debug_log.h"
#include "cmddriver/device_answers.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/io_object.h"

namespace {

// End-of-page values of the last end-of-page sense data, in GetEOPInfo's order.
DWORD g_eop_values[3] = {};

}  // namespace

DWORD gEOPTransfer = 0;

DWORD CIoObject::TranslateSenseData(CIoObject*, const BYTE* sense) {
  DebugPrint(13, "=>IoObject::TranslateSenseData() ");
  const cmddriver::SenseOutcome outcome = cmddriver::DecodeSense(sense);
  if (!outcome.fixed_format) {
    DebugPrint(12, "Sense data -- ASC&ASCQ=0x%x, SenseKey=%d, Errorcode=%d", 0, 0, 0);
    DebugPrint(13, "<=IoObject::TranslateSenseData()");
    return 0;
  }
  // The read loops take the valid byte count after either end-of-page code,
  // so both keep the values of this sense block.
  if (outcome.end_of_page) {
    gEOPTransfer = outcome.valid_bytes;
    for (int i = 0; i < 3; ++i) g_eop_values[i] = outcome.eop_values[i];
  }
  if (outcome.deferred) DebugPrint(12, "Sense data -- deferred: the error of an earlier command");
  DebugPrint(12, "Sense data -- ASC&ASCQ=0x%x, SenseKey=%d, Errorcode=%d", (sense[12] << 8) | sense[13],
             sense[2] & 0x0F, outcome.code);
  DebugPrint(13, "<=IoObject::TranslateSenseData()");
  return outcome.code;
}

bool CIoObject::CompletedWithRecovery(const BYTE* sense) {
  if (!cmddriver::DecodeSense(sense).recovered) return false;
  DebugPrint(12, "Sense data -- recovered error, ASC&ASCQ=0x%x: the command completed", (sense[12] << 8) | sense[13]);
  return true;
}

void CIoObject::TakeSenseFailure(const BYTE* sense, DWORD moved) {
  if (const DWORD code = TranslateSenseData(this, sense); code != 0) {
    gErrorCode = code;
    if (is_end_of_page(code)) gEOPTransfer += moved;
  } else if (gErrorCode == 0) {
    gErrorCode = kErrResource;
  }
}

void CIoObject::GetEOPInfo(CIoObject*, DWORD* value1, DWORD* value2, DWORD* value3) {
  *value1 = g_eop_values[0];
  *value2 = g_eop_values[1];
  *value3 = g_eop_values[2];
}
