/*
 * Holds a fixed 256-entry byte table and makes tone curves from intensity and contrast.
 * BuildToneCurve fills a caller's 8- or 16-bit table with a clipped straight line, shifted by
 * intensity and steepened by contrast. TuneToneTable reshapes an existing byte table in place with
 * a brightness step and a symmetric S-curve.
 */
#include "launcher/tone_table.h"

#include <algorithm>
#include <cmath>
#include <numbers>

// clang-format off
const BYTE kMK900ToneTable[256] = {
     37,  37,  37,  37,  37,  37,  37,  37,  37,  37,  37,  37,  37,  37,  37,  37,
     37,  37,  37,  37,  40,  42,  44,  47,  49,  53,  55,  57,  58,  60,  62,  65,
     67,  69,  70,  72,  73,  76,  78,  79,  80,  82,  85,  86,  87,  89,  90,  91,
     94,  95,  96,  97,  98, 100, 102, 103, 104, 105, 107, 109, 110, 111, 112, 113,
    114, 116, 117, 118, 119, 120, 121, 123, 124, 125, 126, 127, 128, 130, 131, 132,
    133, 134, 136, 137, 138, 139, 139, 140, 142, 143, 144, 145, 146, 146, 148, 149,
    150, 151, 152, 153, 154, 155, 156, 157, 157, 159, 160, 161, 161, 162, 163, 165,
    165, 166, 167, 168, 169, 170, 171, 172, 172, 173, 175, 175, 176, 177, 178, 178,
    180, 181, 181, 182, 183, 183, 185, 186, 186, 187, 188, 189, 190, 191, 191, 192,
    193, 194, 195, 195, 196, 197, 198, 199, 200, 200, 201, 202, 202, 204, 204, 205,
    206, 206, 208, 208, 209, 209, 210, 211, 212, 213, 213, 214, 215, 215, 217, 217,
    218, 218, 219, 220, 221, 222, 222, 223, 223, 225, 225, 226, 226, 227, 228, 229,
    230, 230, 231, 231, 232, 233, 234, 234, 235, 236, 237, 237, 238, 238, 239, 240,
    241, 241, 242, 243, 243, 244, 245, 245, 246, 247, 247, 248, 249, 249, 250, 251,
    251, 252, 253, 253, 254, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
};
// clang-format on

bool BuildToneCurve(LONG intensity, LONG contrast, void* table, int length) {
  // Under 256 entries nothing is written; 65536 or more fills 65536 WORDs, anything else 256
  // bytes.
  if (length < 256) return false;
  const bool wide = length >= 65536;
  const int n = wide ? 65536 : 256;
  const double M = n - 1;
  const double h = n / 2;
  const double B = std::clamp<LONG>(intensity, 10, 90);
  const double C = std::clamp<LONG>(contrast, 10, 90);
  const double quarter = std::numbers::pi / 4;
  // Intensity 50 shifts nothing; with n=256, intensity 90 gives 0.9*255-127.5=102, so entry 0
  // reads input 102.
  const double offset = B / 100 * M - M / 2;
  // k is the inverse slope: contrast 50 gives tan(pi/4)=1, the identity, and contrast 90 gives
  // tan(pi/20), about 0.16, a slope near 6.3.
  const double k = std::tan(quarter + (50 - C) * 2 * quarter / 100);
  for (int i = 0; i < n; ++i) {
    const double x = std::clamp(i + offset, 0.0, M);
    double level = M;
    // Inside a band of half-width h*k around h the line applies; below it the entry clips to 0,
    // above it to M. When k exceeds 1 the lower edge is negative, so nothing clips to 0.
    if (h - h * k < x && x < h + h * k) {
      level = h + (x - h) / k;
    } else if (x <= h - h * k) {
      level = 0;
    }
    // Rounds half up, capped at M.
    const double entry = std::min(std::trunc(level + 0.5), M);
    if (wide) {
      static_cast<WORD*>(table)[i] = static_cast<WORD>(entry);
    } else {
      static_cast<BYTE*>(table)[i] = static_cast<BYTE>(entry);
    }
  }
  return true;
}

void TuneToneTable(BYTE (&table)[256], LONG intensity, LONG contrast) {
  // Values above 255 count as 255 (and, outside the launcher's range, below
  // 0 as 0, so that the curve stays defined).
  const LONG b = std::clamp<LONG>(intensity * 256 / 100, 0, 255);
  const LONG c = std::clamp<LONG>(contrast * 256 / 100, 0, 255);
  const double bn = (b - 128) / 128.0;
  const double cn = (c - 128) / 128.0;
  // Contrast below 50 gives an exponent under 1, which flattens; above 50 an exponent over 1,
  // which steepens; e.g. contrast 75 gives c=192, cn=0.5, e=2.
  const double e = cn < 0 ? 1 + cn : 1 / (1 - cn);
  for (BYTE& entry : table) {
    const double x = entry / 255.0;
    // Negative brightness scales toward 0 and positive pulls toward 1; intensity 50 gives b=128
    // and no change.
    const double xp = bn < 0 ? x * (1 + bn) : x + bn * (1 - x);
    const bool low = xp <= 0.5;
    const double p = std::pow(2 * (low ? xp : 1 - xp), e);
    const double y = low ? p / 2 : 1 - p / 2;
    entry = static_cast<BYTE>(y * 255);
  }
}
