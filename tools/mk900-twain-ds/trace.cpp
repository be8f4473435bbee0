/*
 * Formats and appends the trace. Each writer builds one tab-separated line that starts with the
 * copy's folder name and hands it to AppendLine. AppendLine opens the run folder's trace file for
 * appending and writes the line with one append call. It does nothing while the atomic g_tracing
 * flag, shared by all threads, is off. ReplyText, ItemText and Fix32Text render replies and values
 * for the lines' fields.
 */
#include "trace.h"

#include <atomic>
#include <cstdio>

#include "fix32.h"
#include "platform/file.h"
#include "platform/module.h"
#include "platform/system_root.h"
#include "twain_ds_ids.h"

namespace twain_ds {
namespace {

// The folder this copy of the library was loaded from names the unit it
// serves.
std::string CopyName() {
  // Computed once, on first use, from the path of the module that holds CopyName itself; the
  // static's initialisation is thread-safe.
  static const std::string name =
      platform::module_path_of(reinterpret_cast<const void*>(&CopyName)).parent_path().filename().string();
  return name;
}

// Set from the settings, read by every thread that traces.
std::atomic<bool> g_tracing{false};

std::string Hex(TW_UINT32 value, int digits) {
  char text[16];
  // "%0*X" pads to `digits` hex digits, so Hex(0x1, 4) gives "0x0001"; 16 bytes hold "0x", eight
  // digits and the terminator for any 32-bit value.
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

void AppendLine(const std::string& line) {
  // The flag is read for each line, so a SetTracing call applies from the next line on.
  if (!g_tracing.load()) return;
  platform::FileOptions options;
  // A link at the trace file's name is not followed, and a file created by open_always gets
  // owner-only permissions.
  options.follow_links = false;
  options.append = true;
  options.permissions = 0600;
  // In a shared root another member may have put a FIFO at its name.
  options.plain_file = true;
  platform::File file = platform::File::open(platform::SystemRoot::run_dir() / kTraceFile, platform::FileAccess::write,
                                             platform::FileCreation::open_always, options);
  // A file that cannot be opened drops the line without a report.
  if (file) file.append(line.data(), line.size());
}

}  // namespace

void SetTracing(bool on) { g_tracing.store(on); }

void WriteTraceLine(TraceKind kind, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, const std::string& detail,
                    const std::string& reply) {
  AppendLine(CopyName() + "\t" + (kind == TraceKind::kCall ? "call" : "callback") + "\t" + Hex(dg, 1) + "\t" +
             Hex(dat, 4) + "\t" + Hex(msg, 4) + "\t" + (detail.empty() ? "-" : detail) + "\t" + reply + "\n");
}

void WriteClientLine(const std::string& call, uint32_t result) {
  AppendLine(CopyName() + "\tclient\t" + call + "\t" + Hex(result, 8) + "\n");
}

std::string ReplyText(TW_UINT16 rc, TW_UINT16 condition) {
  // Only these two replies carry a condition; any other prints its code alone, whatever
  // `condition` holds.
  if (rc != TWRC_FAILURE && rc != TWRC_CHECKSTATUS) return std::to_string(rc);
  return std::to_string(rc) + "/" + std::to_string(condition);
}

std::string Fix32Text(TW_FIX32 value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", FromFix32(value));
  std::string result = text;
  // "%.4f" always prints a '.', so the search stops at it at the latest: "11.9000" becomes "11.9",
  // and "-500.0000" becomes "-500." and then "-500".
  result.erase(result.find_last_not_of('0') + 1);
  if (result.back() == '.') result.pop_back();
  // A tiny negative value prints as "-0.0000" and trims to "-0", which reads as "0".
  return result == "-0" ? "0" : result;
}

std::string ItemText(TW_UINT16 item_type, TW_UINT32 item) {
  switch (item_type) {
    // Items come widened to 32 bits, and signed types are reread from their low bits: 0xFFFF as
    // TWTY_INT16 gives "-1".
    case TWTY_INT8: return std::to_string(static_cast<TW_INT8>(item & 0xFF));
    case TWTY_INT16: return std::to_string(static_cast<TW_INT16>(item & 0xFFFF));
    case TWTY_INT32: return std::to_string(static_cast<TW_INT32>(item));
    case TWTY_UINT8: return std::to_string(item & 0xFF);
    case TWTY_UINT16:
    case TWTY_BOOL: return std::to_string(item & 0xFFFF);
    // The item goes back through TW_FIX32 so that it prints exactly as Fix32Text renders it.
    case TWTY_FIX32: return Fix32Text(ToFix32(Fix32Number(item)));
    default: return std::to_string(item);
  }
}

}  // namespace twain_ds
