// The device blocks of the family-4 services that CPyxar builds from the
// caller's values: the colour matrix and the convolution block. Pure.
#pragma once

#include <array>
#include <cstddef>

#include "platform/types.h"

// Set_Color_Matrix's record (natural alignment): the count (3) and nine
// coefficients in units of 1/10000, row by row.
struct PyxarColorMatrix {
  WORD count;
  LONG coefficients[9];
};
static_assert(sizeof(PyxarColorMatrix) == 40 && offsetof(PyxarColorMatrix, coefficients) == 4);

// Nine big-endian 16-bit values: each coefficient's magnitude with 10
// fraction bits (the fraction truncated), bit 12 set for a negative one.
std::array<BYTE, 18> PyxarColorMatrixBlock(const LONG (&coefficients)[9]);
// The five coefficients in reverse order, each in sign-magnitude (a value
// of 0 to 127 as it is, a negative one its magnitude with bit 7 set), then
// the sixth byte as it is.
std::array<BYTE, 6> PyxarConvolutionBlock(const BYTE (&coefficients)[5], BYTE scale);

// The new NVM that Initialize_NVM writes: zeros but for the family's fixed
// bytes, the engine model's bytes and those of the device with the specific
// NVM (mk900/family4.h).
std::array<BYTE, 2048> PyxarNvmImage(bool engine_model, bool specific_device);
