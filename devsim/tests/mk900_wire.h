// Test helpers: whole command exchanges with the model over a handle, as the
// host's USB transport performs them, and the host's command blocks.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <vector>

#include "devsim/mk900.h"

namespace devsim::testing {

using Cdb = std::array<BYTE, 10>;

struct Exchange {
  DWORD error = ERROR_SUCCESS;  // first pipe failure
  std::vector<BYTE> data;
  BYTE status = 0xFF;
  std::array<BYTE, 32> sense{};
};

// CDB, data-out, data-in of the CDB's length, status; REQUEST SENSE after a
// CHECK CONDITION.
Exchange transact(DeviceHandle& handle, const Cdb& cdb, std::span<const BYTE> out = {});
Exchange transact(Mk900& device, const Cdb& cdb, std::span<const BYTE> out = {});

Cdb read_cdb(BYTE type, uint32_t length, uint16_t dtq = 0x0A0D, BYTE reserved = 0);
Cdb send_cdb(BYTE type, uint32_t length, uint16_t dtq = 0);
inline constexpr Cdb kTestUnitReady{};
inline constexpr Cdb kReserve{0x16};
inline constexpr Cdb kRelease{0x17};
inline constexpr Cdb kScan{0x1B, 0, 0, 0, 0, 0x80};
inline constexpr Cdb kSetWindow{0x24, 0, 0, 0, 0, 0, 0, 0, 0x4F, 0};
Cdb inquiry_cdb(BYTE length);

// The 79-byte SET WINDOW data of the worked example (line art, 200 dpi, letter).
std::vector<BYTE> line_art_window();
// A window with the given layout; x/y start in 1/1200 in.
std::vector<BYTE> make_window(uint16_t res, BYTE image_comp, BYTE bits, BYTE adf, uint32_t bytes_per_line,
                              uint32_t lines, uint32_t x_start = 0, uint32_t y_start = 0);

// SET WINDOW, RESERVE, SCAN; true when all three are GOOD.
bool start_page(Mk900& device, const std::vector<BYTE>& window);
// Reads a whole page of b x n bytes in the host's blocks: the largest even
// number of whole lines within `limit` (65535 for 1-bit modes). Empty on error.
std::vector<BYTE> read_page(Mk900& device, uint32_t b, uint32_t n, uint32_t limit = 262144);

std::vector<BYTE> hex(std::string_view text);

}  // namespace devsim::testing
