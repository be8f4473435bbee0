// The stand-in's trace (twain_ds_ids.h): one line per triplet received, per
// callback sent and per call into the scanner's in-process client, appended
// to the root's run folder with one unbuffered write each, so that a reader
// sees every line at once; only while the settings ask for it.
#pragma once

#include <cstdint>
#include <string>

#include "launcher/twain_protocol.h"

namespace twain_ds {

enum class TraceKind { kCall, kCallback };

// Whether lines are written from now on, as the settings last read say.
void SetTracing(bool on);

void WriteTraceLine(TraceKind kind, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, const std::string& detail,
                    const std::string& reply);
// A call into the in-process client ("open", "lock", ...) and its result.
void WriteClientLine(const std::string& call, uint32_t result);

// "<rc>", or "<rc>/<condition>" for TWRC_FAILURE and TWRC_CHECKSTATUS.
std::string ReplyText(TW_UINT16 rc, TW_UINT16 condition);
// A 32-bit item as its item type reads: integers in decimal, FIX32 as a
// decimal number with at most four places ("11.9", "-500").
std::string ItemText(TW_UINT16 item_type, TW_UINT32 item);
std::string Fix32Text(TW_FIX32 value);

}  // namespace twain_ds
