// Line operations of the background delivery: repeating a short background,
// fitting the width of its lines, and the pad colour of a line.
#pragma once

#include "platform/types.h"

namespace cmddriver {

// `count` lines of `bpl` bytes from a side of `kept` lines: line k is kept
// line k mod kept, so a short background repeats from its first line.
void GatherLines(BYTE* destination, const BYTE* side, DWORD kept, DWORD bpl, DWORD count);

// Nearest-neighbour resampling of `lines` lines of srcPix pixels to dstPix
// pixels (one byte per pixel when ch is below 2, else three). The source
// pixel of destination pixel j is truncate(j × srcPix / dstPix), at most
// srcPix − 1; the destination is written without gaps.
void ResampleNearest(BYTE* destination, const BYTE* source, DWORD lines, DWORD ch, DWORD dstPix, DWORD srcPix);

// Each of `lines` lines of srcBPL bytes becomes dstBPL bytes (dstBPL above
// srcBPL): the line, then its last dstBPL − srcBPL bytes. A widening beyond
// twice the line repeats the line cyclically, so that the added bytes end
// with the line's last byte; nothing before the line is read.
void WidenLines(BYTE* destination, const BYTE* source, DWORD lines, DWORD srcBPL, DWORD dstBPL);

// The mean over a line's middle (pixels d / 8 up to d − d / 8): per byte of
// the pixel in colour, else of the one-byte samples, copied to all three
// bytes. FALSE and `rgb` untouched when the line has no pixels.
BOOL LinePadValue(const BYTE* line, DWORD pixels, bool colour, BYTE (&rgb)[3]);

}  // namespace cmddriver
