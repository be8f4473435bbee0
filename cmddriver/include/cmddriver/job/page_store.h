// The scan job's page store: page headers, block rings and the per-thread
// records that the data-in thread, the conversion stages and the
// application's read share, the spool files of disk mode, and the memory
// budget that chooses between the two. The scanner object owns one store
// and builds it anew for each job, on the ring memory of the jobs before
// when it kept some (kept_memory.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "cmddriver/job/kept_memory.h"
#include "cmddriver/platform_object.h"
#include "platform/file.h"
#include "platform/large_buffer.h"
#include "platform/types.h"

class CScanner;

// Thread ids: indexes of every per-stage array and of the page-header counts.
inline constexpr WORD THREADID_DATAIN = 0;
inline constexpr WORD THREADID_YCC = 1;
inline constexpr WORD THREADID_PACK = 2;
inline constexpr WORD THREADID_RESIZE = 3;
inline constexpr WORD THREADID_RGB_2_YCC = 4;
inline constexpr WORD THREADID_APREAD = 5;
inline constexpr size_t kStageCount = 5;  // ids 0 to 4 run on threads of their own
inline constexpr size_t kThreadIdCount = 6;
inline constexpr WORD kUnusedThreadId = 255;

// Thread states of the stages.
inline constexpr DWORD THREADSTATE_EXIT = 0;
inline constexpr DWORD THREADSTATE_AVAIL = 1;
inline constexpr DWORD THREADSTATE_WAIT = 2;

// Page headers in the ring; page indexes wrap here.
inline constexpr DWORD kPageHeaderCount = 64;

// Header of one page. Counts are written by their thread and read by its
// consumer without a common lock, so they are atomic.
struct ImageHeader {
  std::atomic<DWORD> dwEffective[kThreadIdCount];    // bytes the thread produced for this page
  std::atomic<DWORD> dwTotalOut[kThreadIdCount];     // bytes its consumer took
  std::atomic<DWORD> dwB4Multifeed[kThreadIdCount];  // bytes produced before the multifeed
  std::atomic<DWORD> dwError;                        // 0, 184, 187, 189, 250 or a device step's code
  std::atomic<BYTE> bMultifeed;
  std::atomic<BYTE> bSheetMultifeed;  // set before bMultifeed: one READ found it for both sides
  BYTE bMultifeedReported;
  DWORD dwEOPInfo[3];                         // GetEOPInfo's values at the page end
  std::atomic<BYTE> bStatus[kThreadIdCount];  // 1 while the thread works on this page

  // The bytes read for this page before it began. The data-in thread keeps
  // and takes them, and also frees them when it ends; the application's
  // Start_Scan clears the header, also while a cancelled data-in thread
  // still ends: so they change hands under their own lock.
  struct Carry {
    std::unique_ptr<BYTE[]> data;
    DWORD count = 0;
  };
  void KeepCarry(Carry carry);
  Carry TakeCarry();

  // Back to the zeroed state (frees carried-over data); the byte counts,
  // which mark the header free, are cleared last.
  void Clear();

 private:
  std::mutex carryMutex;
  Carry carried;
};

// One block of a cyclic block ring.
struct BufferPage {
  DWORD dwBlockSize = 0;             // 0 when the block shares another block's memory
  std::atomic<DWORD> dwByteLeft{0};  // written, not yet read: the writer adds, the reader subtracts
  BYTE* pOffset = nullptr;
  BYTE* pEnd = nullptr;
  BYTE* pCurRead = nullptr;
  BYTE* pCurWrite = nullptr;
  BufferPage* pNext = nullptr;
  platform::LargeBuffer memory;  // the block's own memory (empty when shared or size 0)
};

// The output of one thread: the front ring and, in simultaneous duplex, the
// rear ring. The set owns every block of both rings.
struct BufferPageSet {
  DWORD dwPageCount = 0;
  BufferPage* pPageList = nullptr;
  BufferPage* pCurReadPage = nullptr;
  BufferPage* pCurWritePage = nullptr;
  BufferPage* pRearPageList = nullptr;
  BufferPage* pRearCurReadPage = nullptr;
  BufferPage* pRearCurWritePage = nullptr;
  std::vector<std::unique_ptr<BufferPage>> blocks;
};

// The record each worker thread starts with (ids 0 to 5; 5 is the
// application's read on the caller's thread).
struct ThreadParam {
  DWORD bUsed = 0;
  DWORD dwThreadId = 0;
  WORD wID = kUnusedThreadId;
  WORD wSrcID = 0;
  BufferPageSet* pInBuf = nullptr;
  BufferPageSet* pOutBuf = nullptr;
  CScanner* pScanner = nullptr;
};

namespace cmddriver {

// The total physical memory the page store budgets against; a nonzero value
// replaces the machine's (tests force disk mode with a small one). Without
// one, $MK900_TOTAL_MEMORY, when it holds a number of bytes, replaces it in
// that process (tests force disk mode in the scanner service they start).
void SetTotalMemoryOverride(ULONGLONG bytes);
ULONGLONG TotalMemoryForBudget();

// Test seam: a nonzero value makes the allocation of every ring block larger
// than `bytes` fail as a refused heap allocation would (tests reach the switch
// to disk mode after a failed ring allocation, and a batch job's rings that
// cannot grow); 0 restores normal allocation.
void SetRingAllocationLimit(ULONGLONG bytes);

// The memory budget of a job: min(20 % of `total_memory`, 128 MiB).
ULONGLONG PageStoreBudget(ULONGLONG total_memory);

// The reader of a ring at `read` is inside the `span` bytes from the write
// position of block `write`: it reads the same memory at a place up to the
// span's end, or at the write position itself with bytes still unread. The
// writer may not write the span then.
bool ReaderInside(const BufferPage& write, DWORD span, const BufferPage& read);

// Blocks of a batch job: the budget over the job's size, rounded down to an
// even count and held in 2..64; 0 when two pages do not fit.
DWORD BatchPageCount(ULONGLONG budget, ULONGLONG total);

// Bytes per device READ: the largest even number of whole lines within the
// limit (0xFFFF for modes 0/1 and SCSI links, 0x40000 else, 0xFFFFFF with the
// 15 MiB quirk), and never less than one line.
DWORD ReadBlockSize(DWORD bytes_per_line, bool small_limit, bool large_buffer_quirk);

// The storage of one job: the page header ring, the block ring of each stage
// and, in disk mode, a spool file per side. MakeHeaders and Reserve build it
// when the job's first page starts; Release frees it when the job ends.
class PageStore {
 public:
  PageStore() = default;
  PageStore(const PageStore&) = delete;
  PageStore& operator=(const PageStore&) = delete;
  ~PageStore() {
    // Nothing is kept for a job that will not come.
    for (auto& set : sets) set.reset();
    Release();
  }

  // What a job asks of the store: the bytes of one page per stage (0 for a
  // stage that does not run), whether it is a batch job and whether it
  // reads both sides in one pass.
  struct Request {
    ULONGLONG pageBytes[kStageCount] = {};
    bool batch = false;
    bool duplex = false;
  };
  // Makes the page headers afresh (the first page's counts marked busy);
  // FALSE with gErrorCode when there is no memory for them.
  BOOL MakeHeaders();
  // Chooses the mode: memory when the job fits the budget (a batch job
  // with room for as many pages as fit, 2 to 64), else disk. In memory mode every stage of `used` gets its rings (the
  // pack stage shares the memory of the stage below it); when a ring
  // cannot be had, the job spools to disk and only the data-in stage stays
  // in `used`. In disk mode the spool files are opened. `batch` comes back
  // false when the job cannot batch. FALSE with gErrorCode when the spool
  // files cannot be made.
  BOOL Reserve(const Request& request, bool used[kStageCount], BOOL& batch);
  // Frees the rings, the headers and the spool files; the rings' memory is
  // kept for the next job, within the budget, until the store has been idle
  // for kRingKeepIdle.
  void Release();
  static constexpr std::chrono::seconds kRingKeepIdle{10};
  // The ring memory kept for the next job, in bytes.
  size_t KeptBytes() { return kept_.held(); }

  // The write position of a stage's ring after n bytes were written at
  // `position` (the block's counts updated); a batch job's data-in ring
  // grows by a block instead of running into a block not yet read.
  BYTE* Advance(BYTE* position, DWORD n, WORD stage, BYTE rear);
  // How growing a set ended: a block added, no memory for the block, or
  // no memory for the pack stage's block that shares it.
  enum class Growth { added, noMemory, noSharedBlock };
  // A block more in each ring of `set` at its write position: before the
  // write block when nothing is written into it yet (the new block becomes
  // the write block), else after it. When the pack stage shares the memory
  // of `set`, its rings get a block sharing the new memory at the same
  // place. Nothing changes unless every block could be had (gErrorCode 152).
  Growth Grow(BufferPageSet* set);
  BOOL AddBlock(BufferPageSet* set) { return Grow(set) == Growth::added ? TRUE : FALSE; }
  // How one side's ring of a growing stage stands before the next page is
  // written into it.
  struct Room {
    DWORD span = 0;        // free bytes from the write position on
    bool current = false;  // the write block has no room: a reader is in the span, or the span is empty
    bool next = false;     // the block after it still holds unread data and the write block is not all free
    bool atStart = false;  // nothing is written into the write block yet
  };
  // Looks at ring `side` of stage `stage` as its readers leave it: the
  // stage's consumer and, when the pack stage shares the stage's memory,
  // the pack stage's consumer. The caller holds those readers' locks.
  Room LookAtRoom(WORD stage, int side) const;
  // Where the device's next n bytes of a side can be read so that Store
  // keeps them without a copy: the data-in ring's write position when its
  // block has the room (memory mode), else null.
  BYTE* WriteTarget(DWORD n, BYTE rear);
  // Keeps n bytes of the device side's page: in the data-in ring, or
  // after the bytes of the page already in the side's spool file.
  BOOL Store(const BYTE* data, DWORD n, BYTE rear);
  // The spool file of a side holds a new page from its start.
  void RestartSpool(int side) { spoolWritten[side] = 0; }

  // The page header ring (kPageHeaderCount headers).
  std::unique_ptr<ImageHeader[]> headers;
  // Each stage's rings.
  std::unique_ptr<BufferPageSet> sets[kStageCount];
  // Blocks a batch job's rings may grow to; 1 page otherwise.
  DWORD maxPages = 1;
  // The job spools to disk: the spool files (anonymous, gone once closed),
  // the bytes of the device side's page written to each, and their locks.
  BOOL useDisk = FALSE;
  platform::File spool[2];
  ULONGLONG spoolWritten[2] = {};
  HMUTEX spoolMutex[2] = {};

 private:
  // Memory or disk, and the batch job's ring size, from the job's total.
  void ChooseMode(ULONGLONG total, BOOL& batch);
  BOOL Allocate(ULONGLONG size, WORD stage, bool duplex);
  BOOL OpenSpool(bool duplex);

  // The pack stage's block that shares the memory at `offset` in ring
  // `side`; null when there is none.
  const BufferPage* Sharing(int side, const BYTE* offset) const;

  // The job's rings grow (batch jobs in memory mode).
  bool growing_ = false;
  // The stage whose memory the pack stage's rings share; none when the pack
  // stage does not run.
  WORD sharedSource_ = kUnusedThreadId;
  KeptMemory kept_{kRingKeepIdle};
};

}  // namespace cmddriver
