// The page store of a scan job: the memory budget and mode choice, the page
// header ring, the block rings of the stages, the spool files of disk mode,
// and the writer's side of the rings.
#include "cmddriver/job/page_store.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "platform/file.h"
#include "platform/large_buffer.h"

namespace {

std::atomic<ULONGLONG> g_total_memory_override{0};
std::atomic<ULONGLONG> g_ring_allocation_limit{0};

constexpr ULONGLONG kBudgetCap = 0x8000000;
constexpr const char* kStoreIndent = "            ";

// $MK900_TOTAL_MEMORY as a number of bytes; 0 when unset or not a number.
ULONGLONG TotalMemoryFromEnvironment() {
  const char* text = std::getenv("MK900_TOTAL_MEMORY");
  if (text == nullptr || *text < '0' || *text > '9') return 0;
  char* end = nullptr;
  const unsigned long long bytes = std::strtoull(text, &end, 10);
  return *end == '\0' ? bytes : 0;
}

}  // namespace

void ImageHeader::KeepCarry(Carry carry) {
  const std::lock_guard<std::mutex> lock(carryMutex);
  carried = std::move(carry);
}

ImageHeader::Carry ImageHeader::TakeCarry() {
  const std::lock_guard<std::mutex> lock(carryMutex);
  return std::exchange(carried, Carry{});
}

void ImageHeader::Clear() {
  for (size_t i = 0; i < kThreadIdCount; ++i) {
    dwTotalOut[i] = 0;
    dwB4Multifeed[i] = 0;
    bStatus[i] = 0;
  }
  dwError = 0;
  bMultifeed = 0;
  bSheetMultifeed = 0;
  bMultifeedReported = 0;
  std::memset(dwEOPInfo, 0, sizeof(dwEOPInfo));
  TakeCarry();
  // No byte counted for any thread is what frees the header: a batch job's
  // data-in side, reading ahead, takes it for a later page the moment it
  // sees that, so the counts go last, after everything else is cleared.
  for (std::atomic<DWORD>& effective : dwEffective) effective = 0;
}

namespace cmddriver {

void SetTotalMemoryOverride(ULONGLONG bytes) { g_total_memory_override = bytes; }

void SetRingAllocationLimit(ULONGLONG bytes) { g_ring_allocation_limit = bytes; }

ULONGLONG TotalMemoryForBudget() {
  const ULONGLONG forced = g_total_memory_override;
  if (forced != 0) return forced;
  if (const ULONGLONG from_environment = TotalMemoryFromEnvironment(); from_environment != 0) return from_environment;
  CPlatform* os = GetPlatform();
  return os != nullptr ? os->GetTotalMemory() : 0;
}

bool ReaderInside(const BufferPage& write, DWORD span, const BufferPage& read) {
  if (read.pOffset != write.pOffset) return false;
  if (read.pCurRead == write.pCurWrite) return read.dwByteLeft != 0;
  return read.pCurRead > write.pCurWrite && read.pCurRead <= write.pCurWrite + span;
}

ULONGLONG PageStoreBudget(ULONGLONG total_memory) { return std::min<ULONGLONG>(20 * (total_memory / 100), kBudgetCap); }

DWORD BatchPageCount(ULONGLONG budget, ULONGLONG total) {
  if (total == 0) return 64;
  if (2 * total > budget) return 0;
  ULONGLONG pages = (budget / total) & ~1ULL;
  return static_cast<DWORD>(std::clamp<ULONGLONG>(pages, 2, 64));
}

DWORD ReadBlockSize(DWORD bytes_per_line, bool small_limit, bool large_buffer_quirk) {
  if (bytes_per_line == 0) return 0;
  // The READ command carries a 24-bit length, so the large limit stops one
  // byte short of 16 MiB.
  const DWORD limit = large_buffer_quirk ? 0xFFFFFF : (small_limit ? 0xFFFF : 0x40000);
  const DWORD lines = 2 * (limit / (2 * static_cast<ULONGLONG>(bytes_per_line)));
  return std::max<DWORD>(lines, 1) * bytes_per_line;
}

}  // namespace cmddriver

namespace {

// The pack stage works in place: each block of its rings takes over the
// memory and positions of the block at the same place in its input's rings.
void share_ring(BufferPage* own, BufferPage* input) {
  BufferPage* first = own;
  do {
    own->dwBlockSize = 0;
    own->memory.reset();
    own->dwByteLeft = input->dwByteLeft.load();
    own->pOffset = input->pOffset;
    own->pEnd = input->pEnd;
    own->pCurRead = input->pCurRead;
    own->pCurWrite = input->pCurWrite;
    own = own->pNext;
    input = input->pNext;
  } while (own != first && own != nullptr && input != nullptr);
}

void ShareBlocks(BufferPageSet& own, const BufferPageSet& input) {
  if (own.pPageList != nullptr && input.pPageList != nullptr) share_ring(own.pPageList, input.pPageList);
  if (own.pRearPageList != nullptr && input.pRearPageList != nullptr) {
    share_ring(own.pRearPageList, input.pRearPageList);
  }
}

}  // namespace

namespace {

// A block of `size` bytes (none for size 0), read and write at its start:
// kept memory of an earlier job when there is some, else new.
std::unique_ptr<BufferPage> MakeBlock(cmddriver::KeptMemory& kept, ULONGLONG size) {
  const ULONGLONG limit = g_ring_allocation_limit;
  if (limit != 0 && size > limit) throw std::bad_alloc();
  auto block = std::make_unique<BufferPage>();
  block->dwBlockSize = static_cast<DWORD>(size);
  if (size != 0) {
    block->memory = kept.take(static_cast<size_t>(size));
    // Rings hold whole pages: memory the system can back with huge pages.
    if (!block->memory) block->memory = platform::LargeBuffer::allocate(static_cast<size_t>(size));
    if (!block->memory) throw std::bad_alloc();
  }
  block->pOffset = block->memory.data();
  block->pEnd = block->pOffset + size;
  block->pCurRead = block->pCurWrite = block->pOffset;
  return block;
}

// A cyclic ring of `count` blocks, owned by `set`; returns its first block.
BufferPage* MakeRing(cmddriver::KeptMemory& kept, BufferPageSet& set, DWORD count, ULONGLONG size) {
  BufferPage* first = nullptr;
  BufferPage* last = nullptr;
  for (DWORD i = 0; i < count; ++i) {
    set.blocks.push_back(MakeBlock(kept, size));
    BufferPage* block = set.blocks.back().get();
    if (first == nullptr) first = block;
    if (last != nullptr) last->pNext = block;
    last = block;
  }
  if (last != nullptr) last->pNext = first;
  return first;
}

// Links `block` into the ring of `at`, before or after it.
void Link(BufferPage* block, BufferPage* at, bool before) {
  if (before) {
    BufferPage* prev = at;
    while (prev->pNext != at) prev = prev->pNext;
    prev->pNext = block;
    block->pNext = at;
  } else {
    block->pNext = at->pNext;
    at->pNext = block;
  }
}

// The block of the ring from `first` (`count` blocks) whose memory starts at `offset`.
BufferPage* FindByMemory(BufferPage* first, DWORD count, const BYTE* offset) {
  BufferPage* block = first;
  for (DWORD i = 0; block != nullptr && i < count; ++i, block = block->pNext) {
    if (block->pOffset == offset) return block;
  }
  return nullptr;
}

}  // namespace

namespace cmddriver {

BOOL PageStore::MakeHeaders() {
  headers.reset(new (std::nothrow) ImageHeader[kPageHeaderCount]());
  if (headers == nullptr) {
    gErrorCode = kErrNoMemory;
    return FALSE;
  }
  for (auto& status : headers[0].bStatus) status = 1;
  return TRUE;
}

BOOL PageStore::Reserve(const Request& request, bool used[kStageCount], BOOL& batch) {
  growing_ = false;
  sharedSource_ = kUnusedThreadId;
  ULONGLONG total = 0;
  for (ULONGLONG size : request.pageBytes) total += size;
  if (!useDisk) ChooseMode(total, batch);
  // In disk mode the spool read converts while reading (layouts and a
  // scaled job's host conversions): only the data-in thread runs.
  if (useDisk) std::fill(used + 1, used + kStageCount, false);
  for (WORD id = 0; id < kStageCount && !useDisk; ++id) {
    if (!used[id]) continue;
    if (!Allocate(request.pageBytes[id], id, request.duplex)) {
      // Not enough memory for the rings: spool to disk with the data-in
      // thread alone, and read from it.
      DebugPrint(3, "InitThread. allocation failed, switch to disk");
      useDisk = TRUE;
      batch = FALSE;
      sharedSource_ = kUnusedThreadId;
      for (auto& set : sets) set.reset();
      std::fill(used + 1, used + kStageCount, false);
      break;
    }
    if (id != THREADID_PACK) continue;
    for (int lower = id - 1; lower >= 0; --lower) {
      if (!used[lower]) continue;
      ShareBlocks(*sets[id], *sets[lower]);
      sharedSource_ = static_cast<WORD>(lower);
      break;
    }
  }
  growing_ = !useDisk && batch;
  if (useDisk) {
    DebugPrint(3, "******* USE DISK ***********");
    batch = FALSE;
    return OpenSpool(request.duplex);
  }
  return TRUE;
}

void PageStore::ChooseMode(ULONGLONG total, BOOL& batch) {
  DebugPrint(4, "TotalOfMemory we need for all threads = %lu", static_cast<unsigned long>(total));
  const ULONGLONG physical = TotalMemoryForBudget();
  const ULONGLONG budget = PageStoreBudget(physical);
  DebugPrint(4, "...pPlatform->GetTotalMemory = %lu", static_cast<unsigned long>(20 * (physical / 100)));
  DebugPrint(4, "...qPhyCanUse = %lu", static_cast<unsigned long>(budget));
  if (batch) {
    const DWORD pages = BatchPageCount(budget, total);
    if (pages == 0) {
      batch = FALSE;
      DebugPrint(4, " Memory not enough (%d * %lu > %lu)", 2, static_cast<unsigned long>(total),
                 static_cast<unsigned long>(budget));
    } else {
      DebugPrint(3, "...BatchScan ^^...");
      maxPages = pages;
    }
  }
  if (!batch) {
    DebugPrint(3, "...No batchScan !!...");
    if (total > budget) {
      DebugPrint(3, "Use disk, qTotalSizeOfAllThread > qPhyCanUse");
      useDisk = TRUE;
    } else {
      maxPages = 1;
    }
  }
  DebugPrint(4, "InitThread.scanVar.dwMaxPage = %d", maxPages);
  growing_ = batch != FALSE;
}

BOOL PageStore::Allocate(ULONGLONG size, WORD stage, bool duplex) {
  DebugPrint(3, "CScanner::AllocateMemory [%d], blUseBatchScan=%d", stage, growing_ ? 1 : 0);
  DebugPrint(1, "...scanVar.dwMaxPage=%d, OnePageSize=%d", maxPages, static_cast<DWORD>(size));
  const DWORD count = growing_ ? 2 : maxPages;
  try {
    auto set = std::make_unique<BufferPageSet>();
    set->dwPageCount = count;
    set->pPageList = set->pCurReadPage = set->pCurWritePage = MakeRing(kept_, *set, count, size);
    if (duplex)
      set->pRearPageList = set->pRearCurReadPage = set->pRearCurWritePage = MakeRing(kept_, *set, count, size);
    BufferPage* block = set->pPageList;
    for (DWORD i = 0; i < count; ++i, block = block->pNext) {
      DebugPrint(4, "...bs->pPageList[%d]        =0x%p", i, static_cast<void*>(block));
      DebugPrint(1, "...bs->pPageList[%d].pOffset=0x%p", i, static_cast<void*>(block->pOffset));
      DebugPrint(1, "...bs->pPageList[%d].pEnd   =0x%p", i, static_cast<void*>(block->pEnd));
      DebugPrint(4, "...bs->pPageList[%d].pNext  =0x%p", i, static_cast<void*>(block->pNext));
    }
    sets[stage] = std::move(set);
  } catch (const std::bad_alloc&) {
    gErrorCode = kErrNoMemory;
    return FALSE;
  }
  DebugPrint(3, "CScanner::AllocateMemory out");
  return TRUE;
}

BOOL PageStore::OpenSpool(bool duplex) {
  for (int side = 0; side < (duplex ? 2 : 1); ++side) {
    // An anonymous file per job in the user's private temporary folder:
    // nothing else can open it, and it goes when the job closes it or the
    // process ends, however it ends.
    spool[side] = platform::File::create_temporary();
    if (!spool[side]) {
      DebugPrint(3, "********** InitThread. create Raw file error ******");
      gErrorCode = kErrResource;
      return FALSE;
    }
    spoolWritten[side] = 0;
  }
  CPlatform* os = GetPlatform();
  DWORD error = 0;
  for (HMUTEX& mutex : spoolMutex) {
    if (!os->MyCreateMutex(&mutex, nullptr, &error, FALSE, nullptr)) {
      gErrorCode = error != 0 ? error : kErrResource;
      return FALSE;
    }
  }
  return TRUE;
}

void PageStore::Release() {
  CPlatform* os = GetPlatform();
  for (int side = 0; side < 2; ++side) {
    if (os != nullptr) os->MyDestroyMutex(&spoolMutex[side]);
    spool[side].close();
    spoolWritten[side] = 0;
  }
  const auto budget = static_cast<size_t>(PageStoreBudget(TotalMemoryForBudget()));
  for (auto& set : sets) {
    if (!set) continue;
    for (const std::unique_ptr<BufferPage>& block : set->blocks) kept_.keep(std::move(block->memory), budget);
    set.reset();
  }
  headers.reset();
  growing_ = false;
  sharedSource_ = kUnusedThreadId;
}

PageStore::Growth PageStore::Grow(BufferPageSet* bs) {
  DebugPrint(4, "AddNewBufferPage in");
  const bool duplex = bs->pRearCurWritePage != nullptr;
  const int sides = duplex ? 2 : 1;
  BufferPageSet* sharing = nullptr;
  if (sharedSource_ != kUnusedThreadId && bs == sets[sharedSource_].get()) sharing = sets[THREADID_PACK].get();
  // Every descriptor and block first, so that a failure changes nothing.
  // The pack stage's ring keeps the order of the blocks it shares: its new
  // block goes next to the one that shares the write block.
  std::unique_ptr<BufferPage> shared[2];
  BufferPage* sharedAt[2] = {};
  for (int side = 0; sharing != nullptr && side < sides; ++side) {
    const BufferPage* write = side ? bs->pRearCurWritePage : bs->pCurWritePage;
    sharedAt[side] =
        FindByMemory(side ? sharing->pRearPageList : sharing->pPageList, sharing->dwPageCount, write->pOffset);
    if (sharedAt[side] == nullptr) {
      DebugPrint(1, "AddNewBufferPage. the pack stage's ring does not share the write block");
      gErrorCode = kErrNoMemory;
      return Growth::noSharedBlock;
    }
  }
  try {
    for (int side = 0; sharing != nullptr && side < sides; ++side) shared[side] = std::make_unique<BufferPage>();
    if (sharing != nullptr) sharing->blocks.reserve(sharing->blocks.size() + sides);
  } catch (const std::bad_alloc&) {
    DebugPrint(1, "AddNewBufferPage. no memory for the pack stage's block");
    gErrorCode = kErrNoMemory;
    return Growth::noSharedBlock;
  }
  std::unique_ptr<BufferPage> block[2];
  try {
    for (int side = 0; side < sides; ++side) {
      block[side] = MakeBlock(kept_, (side ? bs->pRearCurWritePage : bs->pCurWritePage)->dwBlockSize);
    }
    bs->blocks.reserve(bs->blocks.size() + sides);
  } catch (const std::bad_alloc&) {
    gErrorCode = kErrNoMemory;
    return Growth::noMemory;
  }
  // The side is decided once, on the front write block.
  const bool before = bs->pCurWritePage->pCurWrite == bs->pCurWritePage->pOffset;
  for (int side = 0; side < sides; ++side) {
    BufferPage*& write = side ? bs->pRearCurWritePage : bs->pCurWritePage;
    BufferPage* added = block[side].get();
    if (side == 1) {
      DebugPrint(4, "AddNewBufferPage. pRearCurWritePage->pOffset=0x%p", static_cast<void*>(write->pOffset));
    }
    if (sharing != nullptr) {
      BufferPage* mirror = shared[side].get();
      mirror->pOffset = added->pOffset;
      mirror->pEnd = added->pEnd;
      mirror->pCurRead = mirror->pCurWrite = added->pOffset;
      Link(mirror, sharedAt[side], before);
      sharing->blocks.push_back(std::move(shared[side]));
    }
    Link(added, write, before);
    if (before) write = added;
    DebugPrint(4, "AddNewBufferPage.%snew ps=0x%p, next=0x%p", side ? "Rear " : "", static_cast<void*>(added),
               static_cast<void*>(added->pNext));
    bs->blocks.push_back(std::move(block[side]));
  }
  ++bs->dwPageCount;
  if (sharing != nullptr) sharing->dwPageCount = bs->dwPageCount;
  DebugPrint(4, "AddNewBufferPage out, dwPageCount = %d", bs->dwPageCount);
  return Growth::added;
}

const BufferPage* PageStore::Sharing(int side, const BYTE* offset) const {
  const BufferPageSet* set = sets[THREADID_PACK].get();
  if (set == nullptr) return nullptr;
  return FindByMemory(side ? set->pRearPageList : set->pPageList, set->dwPageCount, offset);
}

PageStore::Room PageStore::LookAtRoom(WORD stage, int side) const {
  const BufferPageSet& set = *sets[stage];
  const BufferPage* write = side ? set.pRearCurWritePage : set.pCurWritePage;
  const BufferPage* read = side ? set.pRearCurReadPage : set.pCurReadPage;
  Room room;
  room.atStart = write->pCurWrite == write->pOffset;
  room.span = static_cast<DWORD>(write->pEnd - write->pCurWrite);
  if (write == read) {
    // The block is also being read: what it still holds unread is not free.
    const DWORD unread = write->dwByteLeft;
    room.span = std::min(room.span, unread < write->dwBlockSize ? write->dwBlockSize - unread : 0);
  }
  room.current = room.span == 0 || ReaderInside(*write, room.span, *read);
  bool nextUnread = write->pNext->dwByteLeft != 0;
  if (sharedSource_ == stage) {
    // The pack stage's reader reads this memory too.
    const BufferPageSet& pack = *sets[THREADID_PACK];
    const BufferPage* packRead = side ? pack.pRearCurReadPage : pack.pCurReadPage;
    room.current = room.current || ReaderInside(*write, room.span, *packRead);
    const BufferPage* packNext = Sharing(side, write->pNext->pOffset);
    nextUnread = nextUnread || (packNext != nullptr && packNext->dwByteLeft != 0);
  }
  room.next = nextUnread && room.span != write->dwBlockSize;
  return room;
}

BYTE* PageStore::Advance(BYTE* position, DWORD n, WORD stage, BYTE rear) {
  BufferPageSet* set = sets[stage].get();
  BufferPage*& write = rear ? set->pRearCurWritePage : set->pCurWritePage;
  BufferPage* block = write;
  block->dwByteLeft.fetch_add(n);
  position += n;
  if (position < block->pEnd) return position;
  // The block is full: a block added now goes after it.
  block->pCurWrite = position;
  if (growing_ && !rear && block->pNext->dwByteLeft != 0 && block->dwBlockSize != 0 && set->dwPageCount < maxPages) {
    DebugPrint(4, "....IncrementWritePointer. ADD NEW BUFFER!!");
    AddBlock(set);
    block = set->pCurWritePage;
  }
  write = block->pNext;
  write->pCurWrite = write->pOffset;
  return write->pCurWrite;
}

BYTE* PageStore::WriteTarget(DWORD n, BYTE rear) {
  if (useDisk || n == 0) return nullptr;
  BufferPageSet* set = sets[THREADID_DATAIN].get();
  BufferPage* block = set == nullptr ? nullptr : (rear ? set->pRearCurWritePage : set->pCurWritePage);
  if (block == nullptr || static_cast<DWORD>(block->pEnd - block->pCurWrite) < n) return nullptr;
  return block->pCurWrite;
}

BOOL PageStore::Store(const BYTE* data, DWORD n, BYTE rear) {
  if (useDisk) {
    // The file holds the device side's current page: each block goes after
    // the bytes written before it.
    const int side = rear ? 1 : 0;
    CPlatform* os = GetPlatform();
    DWORD error = 0;
    os->MyLockMutex(&spoolMutex[side], &error, TRUE);
    const BOOL written = os->WriteToFile(spool[side], spoolWritten[side], n, data);
    spoolWritten[side] += n;
    os->MyUnlockMutex(&spoolMutex[side], &error);
    return written;
  }
  BufferPageSet* set = sets[THREADID_DATAIN].get();
  // A device block may span several ring blocks when the blocks are small.
  while (n != 0) {
    BufferPage* block = rear ? set->pRearCurWritePage : set->pCurWritePage;
    const DWORD room = static_cast<DWORD>(block->pEnd - block->pCurWrite);
    if (room == 0) return FALSE;
    const DWORD k = std::min(n, room);
    // Data read straight into the ring (WriteTarget) is in place already.
    if (data != block->pCurWrite) std::memcpy(block->pCurWrite, data, k);
    BYTE* next = Advance(block->pCurWrite, k, THREADID_DATAIN, rear);
    if ((rear ? set->pRearCurWritePage : set->pCurWritePage) == block) block->pCurWrite = next;
    DebugPrint(3, "%s ps->pCurWrite=0x%08x, ps->dwByteLeft=%lu", kStoreIndent,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(block->pCurWrite)),
               static_cast<unsigned long>(block->dwByteLeft.load()));
    data += k;
    n -= k;
  }
  return TRUE;
}

}  // namespace cmddriver
