// The stages of a scan job: the threads that run its pages (the data-in
// procedure and the host conversions), their states and locks, and the
// conversion loop of the pack and resize stages.
//
// Each conversion stage reads its source stage's page from the source's
// block ring and writes its page into its own ring with the page header's
// counts: the pack stage turns line-plane colour into pixel RGB in place (its
// blocks share the data-in blocks' memory); the resize stage runs a scaled
// job's host conversions (resampling, dropout, line art or halftone). The
// stages wait on the job's progress event (with the poll interval as the
// upper bound), never while holding their own thread mutex, and convert
// under it; the application's read takes that mutex to read a stage's ring.
//
// A stage thread that ends by an exception ends its pages with the error
// the driver reports for it and leaves the EXIT state behind, so that
// nothing of the job waits for it.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "cmddriver/job/job_progress.h"
#include "cmddriver/job/page_store.h"
#include "cmddriver/job/scaled_conversion.h"
#include "cmddriver/platform_object.h"
#include "platform/types.h"

namespace cmddriver {

// Page errors the stages and the reads carry on with (none, end of page,
// multifeed).
bool PageGoesOn(DWORD error);

// Line planes to pixel RGB (16-bit samples with 48 bits per pixel, else
// 8-bit) of n bytes of whole device lines of `pixels` pixels; 0, or
// kErrNoMemory without a scratch line.
DWORD PackLines(const BYTE* source, BYTE* destination, DWORD n, DWORD pixels, DWORD bitsPerPixel,
                std::vector<BYTE>& scratch);

class Stages {
 public:
  explicit Stages(JobProgress& progress) : progress_(progress) {}
  Stages(const Stages&) = delete;
  Stages& operator=(const Stages&) = delete;

  // What the stages of one job work with, taken when its first page starts
  // and kept for that job only.
  struct Job {
    ThreadParam* params = nullptr;  // the job's thread records, kThreadIdCount of them
    PageStore* store = nullptr;
    const std::atomic<DWORD>* cancel = nullptr;  // the job's cancel
    const std::atomic<LONG>* ioPage = nullptr;   // pages the device side has started
    ScaledConversion* scaled = nullptr;          // a scaled job's conversions
    const ScaleVar* scale = nullptr;             // and its progress
    int sides = 1;                               // 2: both sides in one pass
    bool batch = false;                          // pages are read ahead into growing rings
    bool continueOnMultifeed = false;
    DWORD deviceLineBytes = 0;
    DWORD devicePixels = 0;
    DWORD deviceBitsPerPixel = 0;
  };

  // Makes the state lock and condition of stage `id`.
  BOOL Prepare(WORD id);
  // Starts the job: the thread mutexes of the used stages and of the
  // application side, then a thread per used stage in state AVAIL; the
  // data-in stage runs `dataIn`. FALSE with gErrorCode when a lock or a
  // thread cannot be made.
  BOOL Launch(const Job& job, std::function<void()> dataIn);
  // Ends the job's threads: every used stage to EXIT and woken, joined, and
  // the locks destroyed.
  void Stop();
  // The thread of a stage; null when it has not started.
  HTHREAD Thread(WORD id) const { return thread_[id]; }

  // The log lines of a stage that makes room in its rings: its name and
  // the lines of its three waits (both blocks taken, no block to be added,
  // adding a block failed).
  struct RoomLines {
    const char* name;
    const char* bothTaken;
    const char* noMoreBlocks;
    const char* addFailed;
  };
  // Before a batch job's next page, makes room for it in the output rings
  // of stage `id`: the write block with room and the block after it free,
  // a block added (up to the job's ring size) where that helps, else a wait
  // for the stage's readers (each look again at the job's progress, at the
  // latest after the poll interval, once a running application read step
  // is over). It returns at once when the job is cancelled or the stage is
  // ended; false when the pack stage's block sharing a new block could not
  // be had (gErrorCode 152).
  bool MakeRoom(WORD id, const RoomLines& lines);

  // Sets a stage's state under its state mutex and signals its condition.
  void SetState(WORD id, DWORD state);
  // The same, only while the stage is in state `from` (a stage never leaves
  // EXIT on its own) and `unless`, asked under the state mutex, is false;
  // false when it was in another state or `unless` held.
  BOOL SetStateFrom(WORD id, DWORD from, DWORD to, const std::function<bool()>& unless = {});

  std::atomic<DWORD> state[kStageCount] = {};
  HMUTEX threadMutex[kThreadIdCount] = {};
  HMUTEX stateMutex[kStageCount] = {};
  HCOND stateCond[kStageCount] = {};

 private:
  struct Hooks;
  struct Entry {
    Stages* stages;
    WORD id;
  };
  static DWORD ThreadMain(void* argument);
  void Run(WORD id);
  // Marks every page the stage works on as ended by `error` and moves the
  // stage to EXIT (its thread ends by an exception).
  void Abandon(WORD id, DWORD error);

  // One stage's page loop (waits, page ends, the next page, the job's end);
  // the hooks name the stage, its conversion of one side and its page end.
  void RunStage(const char* name, const Hooks& hooks);
  // The conversions of one side (0 front, 1 rear) of header h: each converts
  // what it can and returns the source bytes it took.
  DWORD PackSide(ImageHeader& h, int side);
  DWORD ResizeSide(ImageHeader& h, int side);
  // The resize stage's end of one side's page: the error diffusion's held
  // line goes out and the per-page state starts again.
  void ResizePageEnd(ImageHeader& h, int side);
  // A stage whose source waits for the next page's start waits too, when
  // the device side has started no page beyond `through_page` (the stage's
  // pages once its current page ends); a stage still a page behind goes on
  // to the page that has already started.
  void FollowSourceIntoWait(WORD S, WORD R, LONG through_page);
  // Moves a read block's position over n bytes (within the block); puts n
  // bytes written at a stage's write position into its ring.
  static void ConsumeInput(BufferPage*& readPage, DWORD n);
  // The stage that reads the output of stage `id` (the application side
  // after the last stage).
  WORD Consumer(WORD id) const;
  // Locks or unlocks the readers of stage `id`'s rings: its consumer and,
  // when the pack stage shares its memory, the pack stage's consumer.
  void LockReaders(WORD id, bool lock);
  // A batch job's resize stage may not write `span` bytes at the write
  // block of `side` while the application still reads there: it waits,
  // without its thread mutex, until the application has left the span.
  // False when the job was cancelled or the stage ended meanwhile.
  bool AwaitOutputRead(int side, DWORD span);
  void ProduceOutput(WORD id, int side, DWORD n);

  JobProgress& progress_;
  Job job_;
  std::function<void()> dataIn_;
  Entry entry_[kStageCount] = {};
  HTHREAD thread_[kStageCount] = {};
  // The pack stage's line.
  std::vector<BYTE> packScratch_;
};

}  // namespace cmddriver
