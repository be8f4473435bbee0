// The host conversions of a scaled job, one chunk of whole device lines of
// one side (0 front, 1 rear) at a time: resampling to the application's
// size, the channel a dropout scan keeps, and line art or halftone. The
// resize stage runs them on its rings in memory mode and the spool read on
// its chunks in disk mode, so both modes give the same image. Each side
// keeps its own state here (the resampler's tables, the intermediate
// samples, the halftone line counter, the error diffusion with its held
// line); its line counts are the scaling record's.
#pragma once

#include <optional>
#include <vector>

#include "cmddriver/gamma_tables.h"
#include "cmddriver/image_conversion.h"
#include "cmddriver/scan_plan.h"
#include "platform/types.h"

namespace cmddriver {

class ScaledConversion {
 public:
  // What a job converts with, taken from the scanner's conversion
  // configuration when the job's first page starts and kept for that job.
  struct Setup {
    ScaleVar* scale = nullptr;                 // the scanner's scaling record: its line counts advance there
    std::vector<BYTE>* resizeLines = nullptr;  // the resampler's saved source lines, front and rear
    bool resize = false;                       // resampling (else the line count alone is scaled)
    bool dropout = false;                      // one channel of colour samples
    bool lineart = false;
    bool halftone = false;
    BYTE colorFilter = 0;                // the application's filter: the dropout channel and the gamma table
    std::optional<DWORD> ditherMatrix;   // halftone by a device pattern; without, error diffusion
    const GammaTables* gamma = nullptr;  // one-bit output maps its grey samples through it; null: not
  };
  void Start(const Setup& setup) { setup_ = setup; }

  // Device lines one step takes so that its output fits `room` bytes.
  DWORD SourceLines(DWORD room) const;
  // Of `lines` device lines at hand, those one step converts into `room`
  // bytes: all of them when resampling, else no more than fit and than the
  // page still needs.
  DWORD LinesToConvert(DWORD lines, DWORD room, int side) const;
  // Converts `lines` device lines at `source` (its bytes may be changed) into
  // at most `room` bytes at `target` and advances the side's line counts.
  // Returns the bytes written; on failure 0 with *error set (kErrNoMemory).
  DWORD Convert(BYTE* source, DWORD lines, BYTE* target, DWORD room, int side, DWORD* error);
  // The page has no more lines: writes the lines the resampler held back for
  // a source line below (up to the application's line count) and the error
  // diffusion's held line, as far as `room` takes them; returns the bytes
  // written, on failure 0 with *error set (kErrNoMemory).
  DWORD Flush(int side, BYTE* target, DWORD room, DWORD* error);
  // Starts a side's per-page state again.
  void ResetSide(int side);

 private:
  // Convert, with the resampler making destination lines up to `lastLine`
  // only; a `lines` of 0 resamples the saved lines alone.
  DWORD Step(BYTE* source, DWORD lines, BYTE* target, DWORD room, int side, DWORD lastLine, DWORD* error);

  Setup setup_;
  ResizeColumns columns_[2];
  std::vector<BYTE> scratch_[2][2];  // per side: resampled samples, grey samples
  DWORD halftoneLine_[2] = {};
  ErrorDiffusionState diffusion_[2];
};

}  // namespace cmddriver
