/*
 * Encodes the device's colour-matrix and convolution blocks and builds a fixed 2048-byte flash
 * image. Colour coefficients arrive in 1/10000 units and leave as big-endian 16-bit words:
 * sign-plus-magnitude fixed point with 10 fraction bits. Convolution bytes leave in sign-magnitude
 * form, in reverse order.
 */
#include "cmddriver/variants/pyxar_blocks.h"

#include <algorithm>

#include "cmddriver/byte_order.h"

namespace {

constexpr DWORD kCoefficientUnit = 10000;
constexpr int kFractionBits = 10;
constexpr WORD kNegativeCoefficient = 0x1000;
constexpr BYTE kNegativeByte = 0x80;

WORD fixed_point(LONG coefficient) {
  // Example: -5000 has magnitude 5000, whole part 0 and fraction 5000×1024/10000 = 512. That gives
  // 0x0200, plus the sign bit 0x1000, for 0x1200; 10000 gives 0x0400.
  const DWORD magnitude = coefficient < 0 ? 0u - static_cast<DWORD>(coefficient) : static_cast<DWORD>(coefficient);
  const DWORD whole = magnitude / kCoefficientUnit << kFractionBits;
  const DWORD fraction = (magnitude % kCoefficientUnit << kFractionBits) / kCoefficientUnit;
  return static_cast<WORD>((whole | fraction) | (coefficient < 0 ? kNegativeCoefficient : 0));
}

BYTE sign_magnitude(BYTE value) {
  // A byte of 0x80 and above is a negative coefficient: +127 stays 0x7F,
  // and no two coefficients share a code but -128, sent as 0x80.
  if (value < kNegativeByte) return value;
  // Two's complement becomes sign-magnitude, so 0xFE (-2) becomes 0x82.
  return static_cast<BYTE>((0x100 - value) | kNegativeByte);
}

}  // namespace

std::array<BYTE, 18> PyxarColorMatrixBlock(const LONG (&coefficients)[9]) {
  std::array<BYTE, 18> block{};
  for (size_t i = 0; i < 9; ++i) cmddriver::store_be(&block[2 * i], fixed_point(coefficients[i]), 2);
  return block;
}

std::array<BYTE, 6> PyxarConvolutionBlock(const BYTE (&coefficients)[5], BYTE scale) {
  std::array<BYTE, 6> block{};
  // The coefficients go out last first, so block[0] is coefficients[4]; the scale follows in byte
  // 5.
  for (size_t i = 0; i < 5; ++i) block[i] = sign_magnitude(coefficients[4 - i]);
  block[5] = scale;
  return block;
}

std::array<BYTE, 2048> PyxarNvmImage(bool engine_model, bool specific_device) {
  // Bytes not set below stay zero, and each flag adds only its own fixed bytes.
  std::array<BYTE, 2048> n{};
  n[71] = 15;
  n[575] = 1;
  std::fill(n.begin() + 1792, n.begin() + 2044, 0xFF);
  n[2044] = 0xDE, n[2045] = 0xAD, n[2046] = 0xBE, n[2047] = 0xEF;
  if (engine_model) {
    n[1036] = 10, n[1037] = 1, n[1044] = 10, n[1045] = 1, n[1046] = 20, n[1047] = 0xCA;
    std::fill(n.begin() + 1048, n.begin() + 1051, 0xFF);
    n[1051] = 0;
  }
  if (specific_device) {
    n[1193] = n[1194] = 0xFF;
    std::fill(n.begin() + 1201, n.begin() + 1258, 0xFF);
    n[1195] = n[1196] = 0;
    n[1197] = 0xA0;
    n[1198] = n[1199] = n[1200] = 0;
  }
  return n;
}
