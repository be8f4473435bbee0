#include "cmddriver/variants/pyxar_blocks.h"

#include "cmddriver/byte_order.h"

namespace {

constexpr DWORD kCoefficientUnit = 10000;
constexpr int kFractionBits = 10;
constexpr WORD kNegativeCoefficient = 0x1000;
constexpr BYTE kNegativeByte = 0x80;

WORD fixed_point(LONG coefficient) {
  const DWORD magnitude = coefficient < 0 ? 0u - static_cast<DWORD>(coefficient) : static_cast<DWORD>(coefficient);
  const DWORD whole = magnitude / kCoefficientUnit << kFractionBits;
  const DWORD fraction = (magnitude % kCoefficientUnit << kFractionBits) / kCoefficientUnit;
  return static_cast<WORD>((whole | fraction) | (coefficient < 0 ? kNegativeCoefficient : 0));
}

BYTE sign_magnitude(BYTE value) {
  // A byte of 0x80 and above is a negative coefficient: +127 stays 0x7F,
  // and no two coefficients share a code but -128, sent as 0x80.
  if (value < kNegativeByte) return value;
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
  for (size_t i = 0; i < 5; ++i) block[i] = sign_magnitude(coefficients[4 - i]);
  block[5] = scale;
  return block;
}
