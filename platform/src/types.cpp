/*
 * Parses and formats GUIDs in the braced 38-character form, keeps a per-thread last-error value,
 * and maps errno values to Windows error codes.
 */
#include "platform/types.h"

#include <cerrno>
#include <cstdio>

namespace platform {
namespace {

// Each thread has its own slot, so set_last_error on one thread never changes what last_error
// returns on another.
thread_local DWORD t_last_error = ERROR_SUCCESS;

// Accepts both cases; -1 lets read_hex reject the field.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hex digits at `pos`; false when any is not a hex digit.
bool read_hex(std::string_view text, size_t pos, size_t digits, uint64_t& value) {
  value = 0;
  for (size_t i = 0; i < digits; ++i) {
    int v = hex_value(text[pos + i]);
    if (v < 0) return false;
    // Each digit shifts in 4 bits: "1A" gives 0x1, then (0x1 << 4) | 0xA = 0x1A. At most 8 digits
    // are read, so the value fits.
    value = (value << 4) | static_cast<uint64_t>(v);
  }
  return true;
}

}  // namespace

// The length and the fixed brace and dash positions are checked first, so read_hex never reads
// past the text. Data4's first two bytes sit before the dash at 24 and the other six after it,
// hence offsets 20, 22 and then 25 to 35.
std::optional<GUID> parse_guid(std::string_view text) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' || text[19] != '-' ||
      text[24] != '-') {
    return std::nullopt;
  }
  GUID g;
  uint64_t v = 0;
  if (!read_hex(text, 1, 8, v)) return std::nullopt;
  g.Data1 = static_cast<uint32_t>(v);
  if (!read_hex(text, 10, 4, v)) return std::nullopt;
  g.Data2 = static_cast<uint16_t>(v);
  if (!read_hex(text, 15, 4, v)) return std::nullopt;
  g.Data3 = static_cast<uint16_t>(v);
  static constexpr size_t kByteOffsets[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (size_t i = 0; i < 8; ++i) {
    if (!read_hex(text, kByteOffsets[i], 2, v)) return std::nullopt;
    g.Data4[i] = static_cast<uint8_t>(v);
  }
  return g;
}

std::string format_guid(const GUID& g) {
  char buf[39];
  // Upper-case hex into 39 chars (38 plus NUL); the result parses back through parse_guid.
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

// Compares parsed values, so hex case does not matter ("ab" equals "AB"); false when either side
// does not parse.
bool guid_text_equal(std::string_view a, std::string_view b) {
  auto ga = parse_guid(a);
  auto gb = parse_guid(b);
  return ga && gb && *ga == *gb;
}

DWORD last_error() { return t_last_error; }
void set_last_error(DWORD error) { t_last_error = error; }

// Several errno values share one code; 0 maps to success and any unlisted value to
// ERROR_GEN_FAILURE.
DWORD win32_error_from_errno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EPIPE:
    case ECONNRESET: return ERROR_BROKEN_PIPE;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ENODEV:
    case ENXIO:
    case ECONNREFUSED: return ERROR_DEVICE_NOT_CONNECTED;
    case ENOSPC: return ERROR_DISK_FULL;
    case EBUSY: return ERROR_SHARING_VIOLATION;
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace platform
