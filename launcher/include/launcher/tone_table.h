// The tone tables the engine sends as the source's grey and colour
// response curves: the base engine's brightness and contrast curve, the
// MK900's fixed table, and the tuning of a 256-entry table for the
// launcher's VRS mode. All floating-point work is in double.
#pragma once

#include "platform/types.h"

// The MK900's fixed table, index = input level, value = output level.
extern const BYTE kMK900ToneTable[256];

// The curve for brightness `intensity` and `contrast` (each 0 to 100, 50
// neutral, clamped to 10 to 90): 65536 entries of 16 bits when `length` is
// at least 65536, else 256 entries of 8 bits, written to `table`. False,
// with nothing written, when `length` is below 256.
bool BuildToneCurve(LONG intensity, LONG contrast, void* table, int length);

// Bends a 256-entry table by `intensity` and `contrast` (0 to 100): 50 and
// 50 keep every level but for the truncation of the result.
void TuneToneTable(BYTE (&table)[256], LONG intensity, LONG contrast);
