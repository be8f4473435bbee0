// The stages of a scan job: their threads, states and locks, and the page
// loop of the pack and resize stages (cmddriver/job/stages.h).
#include "cmddriver/job/stages.h"

#include <algorithm>
#include <new>
#include <utility>

#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/image_conversion.h"
#include "cmddriver/scan_modes.h"

namespace cmddriver {

namespace {

constexpr DWORD kLookMs = 100;  // upper bound of one look at the source
constexpr DWORD kPageMs = 50;   // upper bound of one look at the device side or the application
// The indent of the job threads' log lines.
constexpr const char* kIndent = "        ";
constexpr Stages::RoomLines kResizeRoom{"ResizeProc", "cannot add new buffer, wait 1 hThreadEvent[THREADID_APREAD]",
                                        "cannot add new buffer, Wait hThreadEvent 2 [THREADID_APREAD]",
                                        "Add new buffer fail, wait hThreadEvent [THREADID_APREAD]"};

}  // namespace

bool PageGoesOn(DWORD error) { return error == 0 || error == kErrEndOfPage || is_multifeed(error); }

DWORD PackLines(const BYTE* source, BYTE* destination, DWORD n, DWORD pixels, DWORD bitsPerPixel,
                std::vector<BYTE>& scratch) {
  return bitsPerPixel == 48 ? LineToPixelRGB16(source, destination, n, pixels, scratch)
                            : LineToPixelRGB(source, destination, n, pixels, scratch);
}

BOOL Stages::Prepare(WORD id) {
  CPlatform* os = GetPlatform();
  DWORD error = 0;
  if (os->MyCreateMutex(&stateMutex[id], nullptr, &error, FALSE, nullptr) &&
      os->MyCreateCond(&stateCond[id], nullptr, &error, FALSE, nullptr)) {
    return TRUE;
  }
  gErrorCode = error != 0 ? error : kErrResource;
  return FALSE;
}

BOOL Stages::Launch(const Job& job, std::function<void()> dataIn) {
  job_ = job;
  dataIn_ = std::move(dataIn);
  CPlatform* os = GetPlatform();
  DWORD error = 0;
  bool ok = true;
  for (WORD id = 0; id < kStageCount && ok; ++id) {
    if (!job_.params[id].bUsed) continue;
    ok = os->MyCreateMutex(&threadMutex[id], nullptr, &error, FALSE, nullptr) != FALSE;
  }
  // The application side's mutex is the barrier the stages wait on.
  if (ok) ok = os->MyCreateMutex(&threadMutex[THREADID_APREAD], nullptr, &error, FALSE, nullptr) != FALSE;
  for (WORD id = 0; id < kStageCount && ok; ++id) {
    if (!job_.params[id].bUsed) continue;
    state[id] = THREADSTATE_AVAIL;
    entry_[id] = Entry{this, id};
    ok = os->CreateNewThread(&thread_[id], &Stages::ThreadMain, &entry_[id], &job_.params[id].dwThreadId) != FALSE;
  }
  if (ok) return TRUE;
  gErrorCode = error != 0 ? error : kErrResource;
  return FALSE;
}

void Stages::Stop() {
  CPlatform* os = GetPlatform();
  // Threads waiting for their next page would never see the end of the job:
  // move every stage to EXIT and wake it before joining.
  for (WORD id = 0; id < kStageCount; ++id) {
    if (job_.params != nullptr && job_.params[id].bUsed && stateMutex[id] != nullptr) SetState(id, THREADSTATE_EXIT);
  }
  progress_.signal();
  for (WORD id = 0; id < kStageCount; ++id) {
    if (thread_[id] != nullptr) os->WaitThreadEnd(&thread_[id]);
    os->MyDestroyMutex(&threadMutex[id]);
    if (stateCond[id] != nullptr) os->MyDestroyCond(&stateCond[id]);
    os->MyDestroyMutex(&stateMutex[id]);
    state[id] = THREADSTATE_EXIT;
  }
  os->MyDestroyMutex(&threadMutex[THREADID_APREAD]);
  job_ = Job{};
  dataIn_ = nullptr;
}

void Stages::SetState(WORD id, DWORD to) {
  CPlatform* os = GetPlatform();
  DWORD error = 0;
  os->MyLockMutex(&stateMutex[id], &error, TRUE);
  state[id] = to;
  os->MySignalCond(&stateCond[id], &error);
  os->MyUnlockMutex(&stateMutex[id], &error);
  progress_.signal();
}

BOOL Stages::SetStateFrom(WORD id, DWORD from, DWORD to, const std::function<bool()>& unless) {
  CPlatform* os = GetPlatform();
  DWORD error = 0;
  os->MyLockMutex(&stateMutex[id], &error, TRUE);
  const bool moved = state[id] == from && !(unless && unless());
  if (moved) {
    state[id] = to;
    os->MySignalCond(&stateCond[id], &error);
  }
  os->MyUnlockMutex(&stateMutex[id], &error);
  progress_.signal();
  return moved;
}

struct Stages::Hooks {
  WORD id;
  bool resize;                                  // the resize stage's page-end rules
  DWORD (Stages::*convert)(ImageHeader&, int);  // source bytes taken from one side
  void (Stages::*page_end)(ImageHeader&, int);  // finishes one side's page
};

DWORD Stages::ThreadMain(void* argument) {
  const Entry& entry = *static_cast<Entry*>(argument);
  DebugPrint(3, "**[ThreadID = %d]** MajorThreadFunction in", entry.id);
  try {
    entry.stages->Run(entry.id);
  } catch (const std::bad_alloc&) {
    entry.stages->Abandon(entry.id, kErrNoMemory);
    throw;
  } catch (...) {
    entry.stages->Abandon(entry.id, kErrResource);
    throw;
  }
  DebugPrint(3, "**[ThreadID = %d]** THREADSTATE_EXIT -- MajorThreadFunction out", entry.id);
  return 0;
}

void Stages::Run(WORD id) {
  switch (id) {
    case THREADID_DATAIN:
      // The job's data-in procedure: page by page, or reading ahead in a
      // batch job.
      dataIn_();
      break;
    case THREADID_YCC:
      DebugPrint(3, "%s CScanner::YCCProc in", kIndent);
      DebugPrint(3, "%s CScanner::YCCProc out", kIndent);
      break;
    case THREADID_PACK: RunStage("PackProc", Hooks{THREADID_PACK, false, &Stages::PackSide, nullptr}); break;
    case THREADID_RESIZE:
      for (int side = 0; side < 2; ++side) job_.scaled->ResetSide(side);
      RunStage("ResizeProc", Hooks{THREADID_RESIZE, true, &Stages::ResizeSide, &Stages::ResizePageEnd});
      break;
    case THREADID_RGB_2_YCC:
      DebugPrint(3, "%s CScanner::RGB2YCCProc in", kIndent);
      DebugPrint(3, "%s CScanner::RGB2YCCProc out", kIndent);
      break;
    default: break;
  }
}

void Stages::Abandon(WORD id, DWORD error) {
  ImageHeader* headers = job_.store != nullptr ? job_.store->headers.get() : nullptr;
  for (DWORD i = 0; headers != nullptr && i < kPageHeaderCount; ++i) {
    ImageHeader& h = headers[i];
    if (h.bStatus[id] == 0) continue;
    DWORD expected = h.dwError;
    while (PageGoesOn(expected) && !h.dwError.compare_exchange_weak(expected, error)) {
    }
    h.bStatus[id] = 0;
  }
  SetState(id, THREADSTATE_EXIT);
}

void Stages::RunStage(const char* name, const Hooks& hooks) {
  CPlatform* os = GetPlatform();
  DWORD error = 0;
  const WORD S = hooks.id;
  const WORD R = job_.params[S].wSrcID;
  const int sides = job_.sides;
  const bool continueOnMultifeed = job_.continueOnMultifeed;
  LONG page = 0;   // pages the stage finished
  LONG index = 0;  // the page's header
  auto header = [&](int side) -> ImageHeader& { return job_.store->headers[(index + side) % kPageHeaderCount]; };
  // A page start or end of the stage: every waiter looks again.
  auto set_status_at = [&](LONG at, BYTE value) {
    for (int side = 0; side < sides; ++side) job_.store->headers[(at + side) % kPageHeaderCount].bStatus[S] = value;
    progress_.signal();
  };
  auto set_status = [&](BYTE value) { set_status_at(index, value); };
  auto available = [&](int side) {
    ImageHeader& h = header(side);
    return h.dwEffective[R] - h.dwTotalOut[R];
  };
  auto all_taken = [&] {
    for (int side = 0; side < sides; ++side) {
      if (available(side) != 0) return false;
    }
    return true;
  };

  DebugPrint(3, "%s CScanner::%s in", kIndent, name);
  set_status(1);
  bool end_job = false;
  while (!*job_.cancel && !end_job) {
    if (state[S] == THREADSTATE_WAIT) {
      // Start_Scan of the next page (or the job's end) moves the stage on.
      if (hooks.resize) {
        DebugPrint(4, "%s ResizeProc.WaitCond ThreadStateCondVar [THREADID_RESIZE]", kIndent);
      } else {
        DebugPrint(4, "%s PackProc.SetEvent hThreadEvent [THREAID_PACK], Wait hLoopEvent [THREADID_PACK]", kIndent);
        DebugPrint(4, "%s PackProc.WaitCond ThreadStateCondVar [THREADID_PACK]", kIndent);
      }
      os->MyWaitCond(&stateCond[S], nullptr, &error, INFINITE);
      continue;
    }
    const cmddriver::JobProgress::Ticket seen = progress_.ticket();
    bool progressed = false;
    if (state[S] == THREADSTATE_AVAIL) {
      for (int side = 0; side < sides; ++side) {
        if (available(side) == 0) continue;
        os->MyLockMutex(&threadMutex[S], &error, TRUE);
        progressed = (this->*hooks.convert)(header(side), side) != 0 || progressed;
        os->MyUnlockMutex(&threadMutex[S], &error);
      }
    }
    if (progressed) {
      progress_.signal();
      continue;
    }

    // Nothing to convert: see how the page and the job stand.
    ImageHeader& h = header(0);
    const DWORD page_error = h.dwError;
    bool end_page = false;
    if (!PageGoesOn(page_error) || (state[R] == THREADSTATE_EXIT && page >= (*job_.ioPage))) {
      DebugPrint(3, "%s %s. while if 1", kIndent, name);
      end_job = true;
    } else if (page_error == kErrMultifeed && !continueOnMultifeed && h.bStatus[R] == 0 && all_taken()) {
      DebugPrint(3, "%s %s. Multifeed end ", kIndent, name);
      end_job = true;
    } else if (state[R] == THREADSTATE_WAIT && all_taken()) {
      // The state is read before the counts: a source in WAIT has stored
      // its whole page. It ends the stage's page only when that page is
      // behind the device side; a stage already on the next page just
      // waits for that page's start.
      DebugPrint(3, "%s %s. while if 2", kIndent, name);
      end_page = page < (*job_.ioPage);
      FollowSourceIntoWait(S, R, page + sides);
    } else {
      bool clean = true;
      for (int side = 0; side < sides && clean; ++side) {
        const ImageHeader& x = header(side);
        clean = x.bStatus[R] == 0 && x.dwTotalOut[R] >= x.dwEffective[R] && (side != 0 || x.dwEffective[R] != 0);
      }
      // The application's line count ends the page once every side has it:
      // a rear that comes after the front is still due when the front is done.
      bool lines_done = hooks.resize;
      for (int side = 0; side < sides && lines_done; ++side) {
        lines_done = job_.scale->dwCurDesLine[side] >= job_.scale->dwDesLine;
      }
      if (lines_done) clean = true;
      if (clean) {
        DebugPrint(3, "%s %s. while if 3", kIndent, name);
        end_page = true;
      }
    }
    if (end_job) break;
    if (!end_page) {
      if (state[S] == THREADSTATE_AVAIL) progress_.wait(seen, kLookMs);
      continue;
    }

    // End of page: finish it, move to the next header, and wait until the
    // device side has started that page and the application has left it.
    if (hooks.page_end != nullptr) {
      os->MyLockMutex(&threadMutex[S], &error, TRUE);
      for (int side = 0; side < sides; ++side) (this->*hooks.page_end)(header(side), side);
      os->MyUnlockMutex(&threadMutex[S], &error);
    }
    const LONG ended = index;
    if (!job_.batch) set_status(0);
    page += sides;
    index = (index + sides) % static_cast<LONG>(kPageHeaderCount);
    if (hooks.resize) {
      DebugPrint(3, "%s ResizeProc.dwCurPage = %d, dwCurPageIndex=%d", kIndent, page, index);
    } else {
      DebugPrint(3, "%s PackProc. dwCurPage = %d, dwCurPageIndex = %d", kIndent, page, index);
    }
    auto header_in_use = [&] { return !*job_.cancel && header(0).dwEffective[S] != 0; };
    auto page_not_started = [&] { return !*job_.cancel && state[R] != THREADSTATE_EXIT && page > (*job_.ioPage); };
    if (job_.batch) {
      // The device side reads ahead, so the application may come to the
      // next page at once, and a page whose source has ended and that this
      // stage has not begun would look ended and empty to it. The stage
      // takes the next page before it lets this one go, and only then
      // waits for its start and for room in its rings.
      progress_.wait_while(kPageMs, header_in_use);
      set_status(1);
      set_status_at(ended, 0);
      progress_.wait_while(kPageMs, page_not_started);
      if (hooks.resize) MakeRoom(S, kResizeRoom);
    } else {
      progress_.wait_while(kPageMs, page_not_started);
      progress_.wait_while(kPageMs, header_in_use);
      set_status(1);
    }
  }
  SetState(S, THREADSTATE_EXIT);
  set_status(0);
  DebugPrint(3, "%s CScanner::%s out", kIndent, name);
}

WORD Stages::Consumer(WORD id) const {
  for (WORD next = id + 1; next < kThreadIdCount; ++next) {
    if (job_.params[next].bUsed && job_.params[next].wSrcID == id) return next;
  }
  return THREADID_APREAD;
}

void Stages::LockReaders(WORD id, bool lock) {
  CPlatform* os = GetPlatform();
  DWORD error = 0;
  WORD readers[2] = {Consumer(id), kUnusedThreadId};
  const ThreadParam& pack = job_.params[THREADID_PACK];
  if (id != THREADID_PACK && pack.bUsed && pack.wSrcID == id) readers[1] = Consumer(THREADID_PACK);
  // In the order of the ids, as every other holder of two of them takes them.
  if (lock) {
    for (WORD reader : readers) {
      if (reader != kUnusedThreadId) os->MyLockMutex(&threadMutex[reader], &error, TRUE);
    }
  } else {
    for (int k = 1; k >= 0; --k) {
      if (readers[k] != kUnusedThreadId) os->MyUnlockMutex(&threadMutex[readers[k]], &error);
    }
  }
}

bool Stages::MakeRoom(WORD id, const RoomLines& lines) {
  CPlatform* os = GetPlatform();
  DWORD error = 0;
  PageStore& store = *job_.store;
  BufferPageSet* set = store.sets[id].get();
  const int sides = set->pRearCurWritePage != nullptr ? 2 : 1;
  for (;;) {
    if (*job_.cancel || state[id] == THREADSTATE_EXIT) return true;
    const JobProgress::Ticket seen = progress_.ticket();
    LockReaders(id, true);
    bool free = true;
    bool both = false;
    bool blocked = false;  // a block added would not make the write block free
    PageStore::Room room[2];
    for (int side = 0; side < sides; ++side) {
      room[side] = store.LookAtRoom(id, side);
      const PageStore::Room& r = room[side];
      DebugPrint(4, "%s %s avail = %d", kIndent, side ? "Rear" : "Front", r.span);
      DebugPrint(4, "%s %s.%sbSthInCurrent = %d, bSthInNext = %d", kIndent, lines.name, side ? "Rear " : "", r.current,
                 r.next);
      free = free && !r.current && !r.next;
      both = both || (r.current && r.next);
      blocked = blocked || (r.current && !room[0].atStart);
    }
    const char* wait = nullptr;
    bool failed = false;
    if (free) {
      LockReaders(id, false);
      return true;
    }
    if (both) {
      wait = lines.bothTaken;
    } else if (set->dwPageCount < store.maxPages && !blocked) {
      const PageStore::Growth growth = store.Grow(set);
      if (growth == PageStore::Growth::added) {
        LockReaders(id, false);
        continue;
      }
      failed = growth == PageStore::Growth::noSharedBlock;
      wait = lines.addFailed;
    } else {
      wait = lines.noMoreBlocks;
    }
    LockReaders(id, false);
    if (failed) return false;
    DebugPrint(4, "%s %s.%s", kIndent, lines.name, wait);
    progress_.wait(seen, kPageMs);
    os->MyLockMutex(&threadMutex[THREADID_APREAD], &error, TRUE);
    os->MyUnlockMutex(&threadMutex[THREADID_APREAD], &error);
  }
}

bool Stages::AwaitOutputRead(int side, DWORD span) {
  CPlatform* os = GetPlatform();
  DWORD error = 0;
  const WORD S = THREADID_RESIZE;
  const BufferPageSet* out = job_.params[S].pOutBuf;
  const BufferPage* write = side ? out->pRearCurWritePage : out->pCurWritePage;
  for (;;) {
    // The job's end does not wait for an application that reads no more.
    if (*job_.cancel || state[S] == THREADSTATE_EXIT) return false;
    const JobProgress::Ticket seen = progress_.ticket();
    LockReaders(S, true);
    const BufferPage* read = side ? out->pRearCurReadPage : out->pCurReadPage;
    const bool inUse = ReaderInside(*write, span, *read);
    const BYTE* at = read->pCurRead;
    LockReaders(S, false);
    if (!inUse) return true;
    DebugPrint(4, "%s ResizeProc.** out buf in use psOut->pCurRead=0x%08X, WriteBound=0x%08X! ", kIndent, low32(at),
               low32(write->pCurWrite + span));
    DebugPrint(4, "%s ResizeProc. Wait AP thread", kIndent);
    DebugPrint(4, "%s ***** ResizeProc.unexpected UnLock ThreadMutex [THREADID_RESIZE]", kIndent);
    os->MyUnlockMutex(&threadMutex[S], &error);
    progress_.wait(seen, kPageMs);
    os->MyLockMutex(&threadMutex[THREADID_APREAD], &error, TRUE);
    os->MyUnlockMutex(&threadMutex[THREADID_APREAD], &error);
    os->MyLockMutex(&threadMutex[S], &error, TRUE);
  }
}

void Stages::FollowSourceIntoWait(WORD S, WORD R, LONG through_page) {
  // Under the stage's state mutex: Start_Scan makes the source AVAIL before
  // it takes this mutex for the stage, so a start is never overwritten. The
  // device side counts a page before its thread waits, so a source that
  // already waits again after a later page shows here as a device page
  // count beyond the stage's: that start has happened and is not waited for.
  CPlatform* os = GetPlatform();
  DWORD error = 0;
  os->MyLockMutex(&stateMutex[S], &error, TRUE);
  if (state[R] == THREADSTATE_WAIT && (*job_.ioPage) <= through_page && state[S] == THREADSTATE_AVAIL) {
    state[S] = THREADSTATE_WAIT;
    os->MySignalCond(&stateCond[S], &error);
  }
  os->MyUnlockMutex(&stateMutex[S], &error);
  progress_.signal();
}

void Stages::ConsumeInput(BufferPage*& readPage, DWORD n) {
  BufferPage* block = readPage;
  block->pCurRead += n;
  block->dwByteLeft.fetch_sub(n);
  if (block->pCurRead == block->pEnd) {
    readPage = block->pNext;
    readPage->pCurRead = readPage->pOffset;
  }
}

void Stages::ProduceOutput(WORD id, int side, DWORD n) {
  if (n == 0) return;
  BufferPageSet* set = job_.store->sets[id].get();
  BufferPage* block = side ? set->pRearCurWritePage : set->pCurWritePage;
  BYTE* next = job_.store->Advance(block->pCurWrite, n, id, static_cast<BYTE>(side));
  if ((side ? set->pRearCurWritePage : set->pCurWritePage) == block) block->pCurWrite = next;
}

namespace {

// The header counts of one conversion step: `taken` source bytes, `produced`
// output bytes.
void count_step(ImageHeader& h, WORD S, WORD R, DWORD taken, DWORD produced) {
  h.dwEffective[S] += produced;
  h.dwTotalOut[R] += taken;
  if (h.dwB4Multifeed[R] >= h.dwTotalOut[R]) h.dwB4Multifeed[S] += produced;
}

}  // namespace

DWORD Stages::PackSide(ImageHeader& h, int side) {
  const WORD S = THREADID_PACK;
  const WORD R = job_.params[S].wSrcID;
  BufferPageSet* in = job_.params[S].pInBuf;
  BufferPageSet* out = job_.params[S].pOutBuf;
  BufferPage*& read = side ? in->pRearCurReadPage : in->pCurReadPage;
  BufferPage* write = side ? out->pRearCurWritePage : out->pCurWritePage;
  const DWORD line = job_.deviceLineBytes;
  DWORD n =
      std::min({h.dwEffective[R] - h.dwTotalOut[R], read->dwByteLeft.load(),
                static_cast<DWORD>(read->pEnd - read->pCurRead), static_cast<DWORD>(write->pEnd - write->pCurWrite)});
  // Only whole lines can be interleaved; a page's incomplete last line goes
  // on as it came once the source has finished the page.
  if (h.bStatus[R] != 0 && line != 0) n -= n % line;
  if (n == 0) return 0;
  if (side == 0) {
    DebugPrint(4, "%s PackProc.dwTransfer = %d, src = 0x%08X, des = 0x%08X", kIndent, n, low32(read->pCurRead),
               low32(write->pCurWrite));
  } else {
    DebugPrint(4, "%s PackProc.rear src = 0x%08X, des = 0x%08X", kIndent, low32(read->pCurRead),
               low32(write->pCurWrite));
  }
  const DWORD code =
      PackLines(read->pCurRead, write->pCurWrite, n, job_.devicePixels, job_.deviceBitsPerPixel, packScratch_);
  if (code != 0) {
    h.dwError = code;
    return 0;
  }
  ConsumeInput(read, n);
  ProduceOutput(S, side, n);
  count_step(h, S, R, n, n);
  return n;
}

DWORD Stages::ResizeSide(ImageHeader& h, int side) {
  const WORD S = THREADID_RESIZE;
  const WORD R = job_.params[S].wSrcID;
  const ScaleVar& v = *job_.scale;
  BufferPageSet* in = job_.params[S].pInBuf;
  BufferPageSet* out = job_.params[S].pOutBuf;
  BufferPage*& read = side ? in->pRearCurReadPage : in->pCurReadPage;
  BufferPage* write = side ? out->pRearCurWritePage : out->pCurWritePage;
  const DWORD srcBpl = v.dwSrcBytesPerLine;
  if (srcBpl == 0 || v.dwDesBytesPerLine == 0 || v.lYRate <= 0) {
    h.dwError = kErrBadParameter;
    return 0;
  }
  DWORD n = std::min(
      {h.dwEffective[R] - h.dwTotalOut[R], read->dwByteLeft.load(), static_cast<DWORD>(read->pEnd - read->pCurRead)});
  const DWORD room = static_cast<DWORD>(write->pEnd - write->pCurWrite);
  // Reading ahead, the ring may have come round to output the application
  // has not read yet.
  if (job_.batch && room != 0 && !AwaitOutputRead(side, room)) return 0;
  const DWORD afford = job_.scaled->SourceLines(room);
  DebugPrint(4, "%s ResizeProc. WriteBuf can afford dwTemp = %d line, src avail = %d line", kIndent, afford,
             n / srcBpl);
  if (n / srcBpl > afford) n = afford * srcBpl;
  const DWORD lines = job_.scaled->LinesToConvert(n / srcBpl, room, side);
  if (lines == 0) {
    // An incomplete last line of a finished page is taken without output.
    if (h.bStatus[R] != 0 || n == 0 || n >= srcBpl) return 0;
    ConsumeInput(read, n);
    count_step(h, S, R, n, 0);
    return n;
  }
  const DWORD whole = lines * srcBpl;
  BYTE* source = read->pCurRead;
  BYTE* target = write->pCurWrite;
  if (side == 0) {
    DebugPrint(4, "%s ResizeProc.Read from = 0x%08X, write to=0x%08X", kIndent, low32(source), low32(target));
  } else {
    DebugPrint(4, "%s ResizeProc.rear Read from = 0x%08X, write to=0x%08X", kIndent, low32(source), low32(target));
  }
  DWORD error = 0;
  const DWORD produced = job_.scaled->Convert(source, lines, target, room, side, &error);
  if (error != 0) {
    h.dwError = error;
    return 0;
  }
  ProduceOutput(S, side, produced);
  ConsumeInput(read, whole);
  count_step(h, S, R, whole, produced);
  DebugPrint(4, "%s ResizeProc.%s psOut->dwByteLeft = %d, dwEffective=%d, dwB4Multifeed=%d, source->dwTotalOut = %d",
             kIndent, side ? " rear" : "", write->dwByteLeft.load(), h.dwEffective[S].load(), h.dwB4Multifeed[S].load(),
             h.dwTotalOut[R].load());
  return whole;
}

void Stages::ResizePageEnd(ImageHeader& h, int side) {
  // The resampler's and the error diffusion's last lines wait for a line
  // below them: the page has none, so they go out now.
  const WORD S = THREADID_RESIZE;
  BufferPageSet* out = job_.params[S].pOutBuf;
  BufferPage* write = side ? out->pRearCurWritePage : out->pCurWritePage;
  DWORD error = 0;
  const DWORD written =
      job_.scaled->Flush(side, write->pCurWrite, static_cast<DWORD>(write->pEnd - write->pCurWrite), &error);
  if (error != 0) h.dwError = error;
  if (written != 0) {
    ProduceOutput(S, side, written);
    count_step(h, S, job_.params[S].wSrcID, 0, written);
  }
  job_.scaled->ResetSide(side);
}

}  // namespace cmddriver
