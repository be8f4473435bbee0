// Test helpers: whole framed transactions with the family-3 unit over a
// handle, as the host's transport performs them, written apart from both the
// unit and the driver so that each is checked against this reading of the
// frames (all integers little-endian).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "devsim/device_model.h"

namespace devsim::testing {

struct StatusFrame {
  std::string id;
  uint32_t status = 0;
  uint64_t size = 0;
  uint32_t check = 0;
};

struct FramedExchange {
  DWORD error = ERROR_SUCCESS;  // first pipe failure
  StatusFrame status;
  std::vector<BYTE> data;  // the data-in phase
  std::optional<StatusFrame> data_status;
};

std::array<BYTE, 64> command_block(uint16_t function, uint16_t parameter, uint64_t length, uint32_t check,
                                   const char* signature = "#VELT123");
// The command block; the status block; when its data size is not 0 and its
// status below 2000, the data phase (function 0x1000 and above: read the
// size; below: write the size's first bytes of `out`) and the data status.
FramedExchange framed(DeviceHandle& handle, uint16_t function, uint16_t parameter, uint64_t length,
                      std::span<const BYTE> out = {}, uint32_t check = 0x1234ABCD);

// A record of a tagged stream: tag, size, type, value.
std::vector<BYTE> tag_record(uint32_t tag, uint32_t type, std::span<const BYTE> value);
// The value of the first record with `tag` in a stream; none when absent.
std::optional<std::vector<BYTE>> tag_value(std::span<const BYTE> stream, uint32_t tag, uint32_t* type = nullptr);
uint64_t le(std::span<const BYTE> bytes);

}  // namespace devsim::testing
