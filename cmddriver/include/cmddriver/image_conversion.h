// Host image conversions of the scan job: colour layouts, channel extraction,
// bilinear resampling, line art, ordered dither, error diffusion, padding
// removal and the YCbCr 4:2:0 group. Each routine works only on the buffers
// and the small job-state records it is given; the stages own the records.
//
// Layouts: pixel RGB is R,G,B per pixel; line planes is one line of all red
// samples, then all green, then all blue; the 16-bit forms move 2-byte samples
// without touching their byte order. One-bit output puts the leftmost pixel in
// bit 7 and 1 means black; every line starts on a byte boundary and the unused
// bits of a line's last byte are 0 (white).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/types.h"

namespace cmddriver {

#if defined(__x86_64__)
// The processor runs the SSSE3 forms of the conversions.
extern const bool kHasSsse3;
#endif

// ---- Colour layouts --------------------------------------------------------
// The layout conversions work line by line through `scratch`, a buffer the
// caller keeps for the job (grown to one line when needed), so source and
// destination may be the same buffer. They return 0, or kErrNoMemory when the
// scratch line cannot be allocated. Only whole lines are converted.

// Line planes (w red, w green, w blue bytes per line) to pixel RGB: n bytes
// of whole lines of w pixels, in place when source is destination.
DWORD LineToPixelRGB(const BYTE* source, BYTE* destination, DWORD n, DWORD w, std::vector<BYTE>& scratch);
// Pixel RGB to line planes; lines are L bytes (L / 3 pixels).
DWORD PixelToLineRGB(const BYTE* source, BYTE* destination, DWORD n, DWORD L, std::vector<BYTE>& scratch);
// The same with 16-bit samples; lines are w × 6 bytes.
DWORD LineToPixelRGB16(const BYTE* source, BYTE* destination, DWORD n, DWORD w, std::vector<BYTE>& scratch);
DWORD PixelToLineRGB16(const BYTE* source, BYTE* destination, DWORD n, DWORD w, std::vector<BYTE>& scratch);

// Channel k (0 red, 1 green, 2 blue) of n / 3 pixel-RGB pixels.
void ColorToGray(const BYTE* source, BYTE* destination, DWORD n, DWORD k);
// The channel a dropout scan keeps for an application ColorFilter: 1 to 3
// name red, green, blue; any other filter keeps green.
DWORD DropoutChannel(BYTE ColorFilter);

// Each source line of S bytes gives its last D bytes (DiscardLeft) or its
// first D bytes (DiscardRight); a tail shorter than D is taken as it is.
// In place is allowed. Returns the bytes written.
DWORD DiscardLeft(const BYTE* source, BYTE* destination, DWORD n, DWORD S, DWORD D);
DWORD DiscardRight(const BYTE* source, BYTE* destination, DWORD n, DWORD S, DWORD D);

// Integer luminance coefficients (the first row of the job's colour matrix
// × 1024, truncated).
struct YccCoefficients {
  int Kr = 306;
  int Kg = 600;
  int Kb = 117;
};
YccCoefficients YccCoefficientsFromMatrix(const double (&luminance_row)[3]);
// Two pixel-RGB lines of w pixels at a time: each 2×2 block gives
// Y(0,0) Y(0,1) Y(1,0) Y(1,1) Cr Cb. n counts the source bytes of line pairs.
void RGBToYCC420(const BYTE* source, BYTE* destination, DWORD n, DWORD w, const YccCoefficients& k = {});

// ---- Resampling ------------------------------------------------------------
// The resampling geometry of a job (device samples per application sample ×
// 1024) and one side's progress in the current page.
struct ResizeGeometry {
  LONG lXRate = 1024;
  LONG lYRate = 1024;
  DWORD dwSrcPix = 0;
  DWORD dwDesPix = 0;
  DWORD dwDesLine = 0;  // 0xFFFFFFFF in continuous scans
  DWORD dwSrcBytesPerLine = 0;
  DWORD dwChannels = 1;  // 1 or 3
};
struct ResizeProgress {
  DWORD dwSrcLineDone = 0;      // source lines consumed before this chunk
  DWORD dwCurDesLine = 0;       // destination lines written
  const BYTE* saved = nullptr;  // the last source bytes of the previous chunks
  DWORD dwSavedSize = 0;        // whole source lines
};
// Size of a side's saved-lines buffer: trunc(ceil(dYRate) × 2 × source bytes per line).
DWORD ResizeSavedSize(double dYRate, DWORD dwSrcBytesPerLine);

// The resampler's per-job work state: for each destination sample its two
// source offsets and its horizontal weight (built when the geometry changes,
// so a job allocates once) and the horizontal results of two source lines.
// A stage keeps one per side.
class ResizeColumns {
 public:
  // Builds the tables for `geometry` unless they were built for the same
  // widths and rate; false when the geometry cannot be resampled.
  bool Prepare(const ResizeGeometry& geometry);
  // Forgets the source lines whose horizontal results are kept.
  void ForgetLines() { line_position_[0] = line_position_[1] = -1; }

  // One destination line from source lines `top` and `bottom` (byte positions
  // name them for the kept results): horizontal weight fx0 in the first
  // column, vertical weight fy.
  void ResampleLine(const BYTE* top, int64_t top_position, const BYTE* bottom, int64_t bottom_position, BYTE* out,
                    int fx0, int fy);

 private:
  // Destination samples that one window of a source line serves in a vector
  // path: window indexes of their left samples (the right sample is one pixel
  // on, or anything where the weight is 0) and the right weights in the lane
  // order of a 16-bit unpack.
  template <size_t Lanes, size_t Window>
  struct alignas(64) Block {
    static constexpr size_t kLanes = Lanes;
    static constexpr size_t kWindow = Window;
    BYTE left[Lanes];
    uint16_t weight[Lanes];
    uint32_t first;  // destination sample
    uint32_t base;   // window start in the source line
    uint32_t bytes;  // window bytes inside the line
  };
  // The horizontal results of `line` into line_[slot].
  void Horizontal(int slot, const BYTE* line, int64_t position);

  LONG rate_ = -1;
  DWORD src_pix_ = 0, des_pix_ = 0, channels_ = 0, line_bytes_ = 0;
  bool identity_ = false;                     // each sample past the first pixel is its own source byte
  std::vector<uint32_t> left_;                // per destination sample: offset of the left source sample
  std::vector<uint32_t> right_;               // and of the right one (the same at the last source pixel)
  std::vector<uint16_t> weight_;              // weight of the right sample, 0-1023
  std::vector<Block<64, 128>> wide_blocks_;   // AVX-512 VBMI: 64 samples from 128 bytes
  std::vector<Block<16, 16>> narrow_blocks_;  // SSSE3: up to 16 samples from 16 bytes
  std::vector<BYTE> line_[2];                 // horizontal results (64 spare bytes)
  int64_t line_position_[2] = {-1, -1};
};

// Resamples the n source bytes of `chunk` (after the saved lines) into at most
// `capacity` destination bytes; `*count` receives the bytes written. The caller
// then advances the progress and keeps the chunk's tail with SaveResizeLines.
// `rear` only names the side in the log; `columns` is the side's work state.
void BilinearResize(const BYTE* chunk, BYTE* destination, DWORD n, DWORD capacity, DWORD* count, bool rear,
                    const ResizeGeometry& geometry, const ResizeProgress& progress, ResizeColumns& columns);
// Keeps the newest `size` bytes of (saved ++ chunk) in `saved`.
void SaveResizeLines(BYTE* saved, DWORD size, const BYTE* chunk, DWORD n);

// ---- One-bit conversions ---------------------------------------------------
// Bytes of one 1-bit line of w pixels.
constexpr DWORD LineartBytesPerLine(DWORD w) { return (w + 7) / 8; }

// Pixels below 128 are black. n source bytes of lines of w pixels.
void GrayToLineart(const BYTE* source, BYTE* destination, DWORD n, DWORD w);

// Sixteen 8×8 threshold matrices, row by row.
using DitherMatrix = std::array<BYTE, 64>;
extern const std::array<DitherMatrix, 16> DitherMatrixTable;
// The matrix of a halftone pattern (1-based, as HTPatternNo): the low four bits
// of its HalftoneIndex entry, less one; a nibble of 0 or a pattern without an
// entry selects matrix 0.
DWORD DitherMatrixIndex(const BYTE* HalftoneIndex, DWORD entries, BYTE HTPatternNo);

// A pixel is black when it is below the matrix entry of its column mod 8 in
// the row (line counter + line) mod 8; `htLine` grows by the lines done.
void OrderedDither(const BYTE* source, BYTE* destination, DWORD n, DWORD w, DWORD matrix, DWORD& htLine);

// Floyd-Steinberg error diffusion with gathered errors and an edge stop. The
// edge stop looks at the line below, so each line is held back until the next
// one arrives (or the page ends): the output does not depend on how the page
// is cut into calls.
class ErrorDiffusionState {
 public:
  explicit ErrorDiffusionState(DWORD w = 0);
  // Starts a new job of w pixels per line: clears the errors and the line
  // counter and drops a held line.
  void Reset(DWORD w);

  // Takes n bytes of whole lines; writes every line whose next line is known
  // and returns the destination bytes written (at most n / w lines of output).
  DWORD ErrorDiffusion(const BYTE* source, BYTE* destination, DWORD n);
  // The page ends: writes the held line, using itself as the line below.
  // Returns the destination bytes written (0 when no line is held).
  DWORD Flush(BYTE* destination);

  DWORD htLine() const { return htLine_; }
  DWORD width() const { return w_; }
  bool holds_line() const { return held_; }

 private:
  void DiffuseLine(const BYTE* line, const BYTE* below, BYTE* destination);

  DWORD w_ = 0;
  DWORD htLine_ = 0;
  bool held_ = false;
  std::vector<int16_t> errors_;  // two overlapping error rows (2w + 1 words) and one spare
  std::vector<int16_t> above_;   // per line: 5·P[j+1] + 3·P[j+2] + P[j]
  std::vector<BYTE> edge_stop_;  // per line: 1 where the edge stop clears the error
  std::vector<BYTE> held_line_;
};

}  // namespace cmddriver
