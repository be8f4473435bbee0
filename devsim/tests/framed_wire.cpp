/*
 * Builds and parses the framed unit's little-endian wire records for tests: 64-byte command
 * blocks, 32-byte status frames and tagged record streams. framed runs one whole transaction on a
 * DeviceHandle. It sends the command block and reads a status frame, then may run a data phase
 * whose direction follows the function number, and ends by reading a second status frame.
 */
#include "framed_wire.h"

#include <chrono>
#include <cstring>

namespace devsim::testing {
namespace {

// Writes the low bytes of value, lowest first; 0x1001 in two bytes gives 01 10.
void put(BYTE* at, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) at[i] = static_cast<BYTE>(value >> (8 * i));
}

DWORD read_exact(DeviceHandle& handle, BYTE* out, size_t count) {
  size_t got = 0;
  while (got < count) {
    size_t n = 0;
    if (DWORD e = handle.bulk_read({out + got, count - got}, n, std::chrono::seconds(10))) return e;
    got += n;
  }
  return ERROR_SUCCESS;
}

StatusFrame status_of(const BYTE* b) {
  return {std::string(reinterpret_cast<const char*>(b), 4), static_cast<uint32_t>(le({b + 4, 4})), le({b + 8, 8}),
          static_cast<uint32_t>(le({b + 16, 4}))};
}

}  // namespace

uint64_t le(std::span<const BYTE> bytes) {
  uint64_t v = 0;
  // Walks from the last byte down, so the first byte ends up lowest; the bytes 01 10 read as
  // 0x1001.
  for (size_t i = bytes.size(); i-- > 0;) v = (v << 8) | bytes[i];
  return v;
}

std::array<BYTE, 64> command_block(uint16_t function, uint16_t parameter, uint64_t length, uint32_t check,
                                   const char* signature) {
  std::array<BYTE, 64> b{};
  std::memcpy(b.data(), signature, 8);
  put(&b[8], length, 8);
  put(&b[16], check, 4);
  put(&b[20], function, 2);
  put(&b[22], parameter, 2);
  return b;
}

FramedExchange framed(DeviceHandle& handle, uint16_t function, uint16_t parameter, uint64_t length,
                      std::span<const BYTE> out, uint32_t check) {
  FramedExchange x;
  const auto block = command_block(function, parameter, length, check);
  if ((x.error = handle.bulk_write(block))) return x;
  BYTE status[32];
  if ((x.error = read_exact(handle, status, sizeof status))) return x;
  x.status = status_of(status);
  // No data phase follows when the unit reports size 0, a status of 2000 or more, or more bytes
  // than were asked for.
  if (x.status.size == 0 || x.status.status >= 2000 || x.status.size > length) return x;
  // Functions from 0x1000 up send their data to the host. Below that, the host writes the first
  // size bytes of out, which must hold at least that many.
  if (function >= 0x1000) {
    x.data.resize(x.status.size);
    if ((x.error = read_exact(handle, x.data.data(), x.data.size()))) return x;
  } else if ((x.error = handle.bulk_write(out.first(x.status.size)))) {
    return x;
  }
  if ((x.error = read_exact(handle, status, sizeof status))) return x;
  x.data_status = status_of(status);
  return x;
}

std::vector<BYTE> tag_record(uint32_t tag, uint32_t type, std::span<const BYTE> value) {
  std::vector<BYTE> r(12 + value.size());
  put(&r[0], tag, 4);
  put(&r[4], value.size(), 4);
  put(&r[8], type, 4);
  if (!value.empty()) std::memcpy(&r[12], value.data(), value.size());
  return r;
}

std::optional<std::vector<BYTE>> tag_value(std::span<const BYTE> stream, uint32_t tag, uint32_t* type) {
  size_t at = 0;
  while (stream.size() - at >= 12) {
    const uint64_t size = le(stream.subspan(at + 4, 4));
    // A record whose size passes the stream's end stops the search, so no tag after it is found.
    if (size > stream.size() - at - 12) break;
    if (le(stream.subspan(at, 4)) == tag) {
      if (type != nullptr) *type = static_cast<uint32_t>(le(stream.subspan(at + 8, 4)));
      return std::vector<BYTE>(stream.begin() + at + 12, stream.begin() + at + 12 + size);
    }
    at += 12 + size;
  }
  return std::nullopt;
}

}  // namespace devsim::testing
