/*
 * Test helpers that speak the MK900's bulk framing through a DeviceHandle. transact writes the
 * command block and any data-out bytes, reads a data-in phase sized from the block, then reads one
 * status byte. On status 2 it runs a 32-byte request sense on the same handle and stores the
 * sense. The builders produce READ, SEND and INQUIRY blocks and scan windows patched into a fixed
 * line-art window. start_page and read_page chain transact calls into set-window, reserve and
 * scan, then a page read in even-line blocks.
 */
#include "mk900_wire.h"

#include <string>

namespace devsim::testing {
namespace {

// A timeout for each bulk_read call, not for a whole transfer.
constexpr std::chrono::milliseconds kWatchdog{10000};

// Returns success at once when n is 0; otherwise it stops at the first error.
DWORD read_exact(DeviceHandle& h, BYTE* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    size_t got = 0;
    DWORD e = h.bulk_read({out + done, n - done}, got, kWatchdog);
    if (e != ERROR_SUCCESS) return e;
    done += got;
  }
  return ERROR_SUCCESS;
}

// For a READ (0x28), bytes 6–8 are a 24-bit big-endian length: read_cdb(0x00, 65296) gives 00 FF
// 10. For inquiry, request sense and media check it is byte 4; any other opcode, SEND included,
// has no data-in phase.
uint32_t in_length(const Cdb& cdb) {
  if (cdb[0] == 0x28) return uint32_t{cdb[6]} << 16 | cdb[7] << 8 | cdb[8];
  if (cdb[0] == 0x12 || cdb[0] == 0x03 || cdb[0] == 0x08) return cdb[4];
  return 0;
}

}  // namespace

Exchange transact(DeviceHandle& h, const Cdb& cdb, std::span<const BYTE> out) {
  Exchange x;
  // Records the error but keeps any data or status already read.
  auto fail = [&](DWORD e) {
    x.error = e;
    return x;
  };
  if (DWORD e = h.bulk_write(cdb); e) return fail(e);
  if (!out.empty()) {
    if (DWORD e = h.bulk_write(out); e) return fail(e);
  }
  x.data.resize(in_length(cdb));
  if (DWORD e = read_exact(h, x.data.data(), x.data.size()); e) return fail(e);
  if (DWORD e = read_exact(h, &x.status, 1); e) return fail(e);
  if (x.status == 2) {
    const Cdb sense{0x03, 0, 0, 0, 32};
    if (DWORD e = h.bulk_write(sense); e) return fail(e);
    if (DWORD e = read_exact(h, x.sense.data(), 32); e) return fail(e);
    BYTE status = 0;
    // The sense command's own status byte is read only to complete its framing, then dropped.
    if (DWORD e = read_exact(h, &status, 1); e) return fail(e);
  }
  return x;
}

// Opens a new handle for each exchange; if none can be opened the result is
// ERROR_DEVICE_NOT_CONNECTED with no data.
Exchange transact(Mk900& device, const Cdb& cdb, std::span<const BYTE> out) {
  auto h = device.open();
  if (!h) {
    Exchange x;
    x.error = ERROR_DEVICE_NOT_CONNECTED;
    return x;
  }
  return transact(*h, cdb, out);
}

// Byte 2 is the data type, 3 the reserved byte, 4–5 the qualifier dtq big-endian, and 6–8 the
// length; lengths above 0xFFFFFF lose their high bits.
Cdb read_cdb(BYTE type, uint32_t length, uint16_t dtq, BYTE reserved) {
  return {0x28,
          0,
          type,
          reserved,
          static_cast<BYTE>(dtq >> 8),
          static_cast<BYTE>(dtq),
          static_cast<BYTE>(length >> 16),
          static_cast<BYTE>(length >> 8),
          static_cast<BYTE>(length),
          0};
}

Cdb send_cdb(BYTE type, uint32_t length, uint16_t dtq) {
  Cdb c = read_cdb(type, length, dtq);
  c[0] = 0x2A;
  return c;
}

Cdb inquiry_cdb(BYTE length) { return {0x12, 0, 0, 0, length}; }

// Skips spaces and newlines, then parses the remaining characters two at a time in base 16: "01
// 0A" gives {0x01, 0x0A}. A trailing odd digit is dropped, and a non-hex pair makes std::stoi
// throw.
std::vector<BYTE> hex(std::string_view text) {
  std::vector<BYTE> out;
  std::string digits;
  for (char c : text) {
    if (c != ' ' && c != '\n') digits.push_back(c);
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<BYTE>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<BYTE> line_art_window() {
  return hex(
      "00 00 00 00 00 00 00 47 00 00 00 C8 00 C8 00 00"
      "00 00 00 00 00 00 00 00 27 C0 00 00 33 90 80 80"
      "80 00 01 00 00 03 00 00 00 00 00 00 00 00 00 00"
      "FF 1D 50 FF 00 00 D4 08 98 00 00 00 64 00 64 00"
      "64 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

// d points past the 8-byte header. b and n go in as 16-bit values at 45 and 47, with their third
// bytes at 59 and 60: b = 212 writes 00 D4 and d[59] = 0.
std::vector<BYTE> make_window(uint16_t res, BYTE image_comp, BYTE bits, BYTE adf, uint32_t b, uint32_t n,
                              uint32_t x_start, uint32_t y_start) {
  auto w = line_art_window();
  BYTE* d = w.data() + 8;
  auto be16 = [](BYTE* p, uint32_t v) {
    p[0] = static_cast<BYTE>(v >> 8);
    p[1] = static_cast<BYTE>(v);
  };
  auto be32 = [&](BYTE* p, uint32_t v) {
    be16(p, v >> 16);
    be16(p + 2, v);
  };
  be16(d + 2, res);
  be16(d + 4, res);
  be32(d + 6, x_start);
  be32(d + 10, y_start);
  d[25] = image_comp;
  d[26] = bits;
  d[42] = adf;
  be16(d + 45, b & 0xFFFF);
  be16(d + 47, n & 0xFFFF);
  d[59] = static_cast<BYTE>(b >> 16);
  d[60] = static_cast<BYTE>(n >> 16);
  return w;
}

// && stops at the first non-zero status, so later steps are skipped once one is refused.
bool start_page(Mk900& device, const std::vector<BYTE>& window) {
  return transact(device, kSetWindow, window).status == 0 && transact(device, kReserve).status == 0 &&
         transact(device, kScan).status == 0;
}

std::vector<BYTE> read_page(Mk900& device, uint32_t b, uint32_t n, uint32_t limit) {
  // Lines per READ are limit / b rounded down to an even count. The final READ takes whatever
  // remains, and any error or non-zero status returns an empty page.
  uint32_t lines = limit / b;
  if (lines % 2) --lines;
  std::vector<BYTE> page;
  page.reserve(size_t{b} * n);
  uint64_t remaining = uint64_t{b} * n;
  while (remaining) {
    const uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(remaining, uint64_t{lines} * b));
    auto x = transact(device, read_cdb(0x00, len));
    if (x.error || x.status) return {};
    page.insert(page.end(), x.data.begin(), x.data.end());
    remaining -= len;
  }
  return page;
}

}  // namespace devsim::testing
