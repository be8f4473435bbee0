// Geometry of the built-in test chart, in platen units (1/600 inch). The chart
// covers a letter page (5100 x 6600) on white; everything outside is white.
#pragma once

#include <array>
#include <cstdint>

#include "platform/types.h"

namespace devsim::chart {

inline constexpr uint32_t kWidth = 5100;
inline constexpr uint32_t kHeight = 6600;
inline constexpr uint32_t kLeft = 350;  // left edge of every band
inline constexpr uint32_t kBandWidth = 4400;

// Black corner squares: top-left corners at (kMarkInset, kMarkInset),
// (kWidth - kMarkInset - kMarkSize, kMarkInset) and so on.
inline constexpr uint32_t kMarkInset = 150;
inline constexpr uint32_t kMarkSize = 120;

struct Band {
  uint32_t top;
  uint32_t bottom;  // exclusive
};
inline constexpr Band kTextTop{480, 1080};         // rows of text-like word blocks
inline constexpr Band kPatches{1320, 1920};        // colour patches
inline constexpr Band kGreySteps{2160, 2760};      // 11 grey steps, 0 to 255
inline constexpr Band kGradient{3000, 3600};       // grey ramp, black to white
inline constexpr Band kVerticalPairs{3840, 4800};  // vertical line pairs
inline constexpr Band kHorizontalPairs{4900, 5860};
inline constexpr Band kTextBottom{6000, 6360};

// Colour patches: patch i spans X [kLeft + i*kPatchPitch, + kPatchWidth).
inline constexpr uint32_t kPatchPitch = 550;
inline constexpr uint32_t kPatchWidth = 500;
inline constexpr std::array<std::array<BYTE, 3>, 8> kPatchColours{{
    {255, 0, 0},
    {0, 255, 0},
    {0, 0, 255},
    {0, 255, 255},
    {255, 0, 255},
    {255, 255, 0},
    {0, 0, 0},
    {128, 128, 128},
}};

// Grey step i spans X [kLeft + i*kStepWidth, + kStepWidth), value 255*i/10.
inline constexpr uint32_t kStepWidth = 400;
inline constexpr unsigned kSteps = 11;

// Line pairs: group g spans X (or Y) [start + g*kGroupPitch, + kGroupSize),
// lines kPairWidths[g] units wide, black first.
inline constexpr uint32_t kGroupPitch = 1100;
inline constexpr uint32_t kGroupSize = 1000;
inline constexpr std::array<uint32_t, 4> kPairWidths{1, 2, 4, 8};

}  // namespace devsim::chart
