// The transfer components as clients and the scanner service use them: from
// the library that the install placed in the test's root and registered,
// through CoCreateInstance.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "install.h"
#include "mk900/raster_transfer.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/com_ptr.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/system_root.h"
#include "platform/testing/mapping_file.h"
#include "platform/testing/program_run.h"
#include "platform/testing/temp_root.h"
#include "platform/wide_string.h"
#include "raster_block_values.h"
#include "ring_layout.h"
#include "ring_producer.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using transfer_test::Producer;

// 12388 bytes, which is three 4096-byte pages plus 100. Blocks are therefore no page multiple, and
// patterns and views cross page edges inside a block.
constexpr ULONGLONG kBlockSize = 3 * 4096 + 100;
// One MiB for the separately created buffers. That is large enough for offsets such as 5000, and
// Map at or past it is refused.
constexpr ULONGLONG kMetaSize = 0x100000;

// All objects come from the installed and registered library through COM, as clients get them. The
// caller compares the HRESULT itself.
template <class T>
HRESULT create(REFCLSID clsid, REFIID iid, ComPtr<T>& object) {
  return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, object.put_void());
}

// A client's side: a ring allocated with a fresh mapping and its name.
struct Client {
  ComPtr<IRasterBlocks> ring;
  ComPtr<IRasterBlock> block;
  // The name the client's buffer reports. Producers open the ring by this name alone.
  std::u16string name;
};

// Each test runs in its own root. SetUp installs the library there before COM starts, so every
// CoCreateInstance below finds the registered classes.
class TransferTest : public platform::testing::RootTest {
 protected:
  void SetUp() override {
    const mk900install::Result installed = mk900install::install({});
    ASSERT_TRUE(installed.ok) << installed.error;
    // The test thread is apartment-threaded. The thread in the run-ahead test initialises its own
    // multithreaded COM.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  }
  void TearDown() override {
    // Released objects let COM drop the library before uninitialising, so no test leaves it loaded
    // for the next root.
    CoFreeUnusedLibraries();
    CoUninitialize();
  }

  // Allocate makes a fresh mapping sized for count blocks of kBlockSize behind the ring. The ring
  // also answers as its current IRasterBlock.
  static void allocate(Client& client, ULONG count) {
    ASSERT_EQ(create(CLSID_RasterBlocks, IID_IRasterBlocks, client.ring), S_OK);
    ASSERT_EQ(client.ring->Allocate(kBlockSize, count), S_OK);
    ASSERT_EQ(client.ring->QueryInterface(IID_IRasterBlock, client.block.put_void()), S_OK);
    ComPtr<IUnknown> buffer;
    // The ring hands out its buffer as IUnknown. The name comes through IVBufferName, whose
    // GetBufferName answers as GetName does.
    ASSERT_EQ(client.ring->GetBuffer(buffer.put()), S_OK);
    ComPtr<IVBufferName> named;
    ASSERT_EQ(buffer->QueryInterface(IID_IVBufferName, named.put_void()), S_OK);
    Bstr name;
    ASSERT_EQ(named->GetBufferName(name.out()), S_OK);
    client.name = name.str();
  }

  // Changes the ring's header in the client's mapping.
  static void rewrite_header(Client& client, void (*change)(mk900transfer::RingHeader&)) {
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(client.ring->GetBuffer(unknown.put()), S_OK);
    ComPtr<IVBuffer> buffer;
    ASSERT_EQ(unknown->QueryInterface(IID_IVBuffer, buffer.put_void()), S_OK);
    BYTE* view = nullptr;
    // Maps only the header bytes of the client's own mapping. The change is made in place, so a
    // producer attaching afterwards reads it.
    ASSERT_EQ(buffer->Map(0, sizeof(mk900transfer::RingHeader), &view), S_OK);
    ASSERT_NE(view, nullptr);
    change(*reinterpret_cast<mk900transfer::RingHeader*>(view));
    EXPECT_EQ(buffer->Unmap(view), S_OK);
  }

  // Steps the client to its next filled block (waiting up to `wait_ms`
  // for it when given) and checks it is block number `n` of the producer,
  // data and values read in place.
  static void expect_block(Client& client, unsigned n, LONG boundary, ULONG wait_ms = 0) {
    // NextFilledBlock does not wait, and WaitFilledBlock waits up to wait_ms. Either must answer
    // S_OK here.
    ASSERT_EQ(wait_ms > 0 ? client.ring->WaitFilledBlock(wait_ms) : client.ring->NextFilledBlock(), S_OK)
        << "block " << n;
    ULONGLONG size = 0;
    LONG page = -1, block_boundary = -1, ring_boundary = -1;
    EXPECT_EQ(client.ring->GetDataSize(&size), S_OK);
    // fill_blocks always sets the data size to the block size.
    EXPECT_EQ(size, kBlockSize);
    client.block->GetPage(&page);
    client.block->GetBoundary(&block_boundary);
    client.ring->GetRingBoundary(&ring_boundary);
    EXPECT_EQ(page, static_cast<LONG>(n));
    EXPECT_EQ(block_boundary, boundary);
    // fill_blocks sets the block's boundary and the ring boundary to the same value, so both must
    // match.
    EXPECT_EQ(ring_boundary, boundary);
    BYTE* view = nullptr;
    ASSERT_EQ(client.ring->MapBlock(0, size, &view), S_OK);
    ASSERT_NE(view, nullptr);
    uint64_t wrong = 0;
    // Counts every differing byte instead of stopping at the first, so a failure reports how much
    // of the block is wrong.
    for (uint64_t i = 0; i < size; ++i) wrong += view[i] != transfer_test::pattern_byte(n, i);
    EXPECT_EQ(wrong, 0u) << "block " << n;
    EXPECT_EQ(client.ring->UnmapBlock(view), S_OK);
    // Freeing hands the block back to the producer. A ring whose blocks are never freed fills up
    // and stops it.
    EXPECT_EQ(client.ring->FreeBlock(), S_OK);
  }
};

TEST_F(TransferTest, ClientRingAndMetaBufferReachTheProducerByName) {
  Client client;
  allocate(client, 4);
  // rfind from position 0 matches only at the start, so this checks the prefix with the process
  // id.
  EXPECT_EQ(platform::to_utf8(client.name).rfind("MK900RB." + std::to_string(platform::current_process_id()) + ".", 0),
            0u)
      << platform::to_utf8(client.name);
  ComPtr<IVBuffer> meta;
  ASSERT_EQ(create(CLSID_VBuffer, IID_IVBuffer, meta), S_OK);
  // The client makes a second buffer that a producer reaches only by the name "Meta".
  ASSERT_EQ(meta->Create(kMetaSize, Bstr(u"Meta").get()), S_OK);

  {
    Producer producer;
    ASSERT_EQ(transfer_test::attach_producer(client.name, producer), S_OK);
    // Blocks 0 and 1, each with boundary 1.
    ASSERT_EQ(transfer_test::fill_blocks(producer, 0, 2, 1), S_OK);
    // The third block is started and left at its boundary without NextBlock,
    // as a read that reached it ends: letting the object go hands it on.
    ASSERT_EQ(producer.ring->CurrentBlockReady(), S_OK);
    producer.ring->SetDataSize(kBlockSize);
    BYTE* view = nullptr;
    ASSERT_EQ(producer.ring->MapBlock(0, kBlockSize, &view), S_OK);
    for (uint64_t i = 0; i < kBlockSize; ++i) view[i] = transfer_test::pattern_byte(2, i);
    producer.block->SetPage(2);
    producer.block->SetBoundary(3);
    producer.ring->SetRingBoundary(3);

    ComPtr<IVBuffer> producer_meta;
    ASSERT_EQ(create(CLSID_VBuffer, IID_IVBuffer, producer_meta), S_OK);
    ASSERT_EQ(producer_meta->Open(Bstr(u"Meta").get()), S_OK);
    // Writes through the producer's own buffer on "Meta". The client reads the same bytes through
    // its buffer further down.
    ASSERT_EQ(producer_meta->Map(0, 40, &view), S_OK);
    ASSERT_NE(view, nullptr);
    std::memcpy(view, "metadata", 8);
    EXPECT_EQ(producer_meta->Unmap(view), S_OK);
    DWORD owner = 0;
    EXPECT_EQ(producer_meta->GetOwner(&owner), S_OK);
    // The producer runs in this process, so the owner it reads is this process's user.
    EXPECT_EQ(owner, ::getuid());
    // Blocks 0 and 1 are taken and freed without checking them. Only the started block is checked,
    // after the producer is gone.
    ASSERT_EQ(client.ring->NextFilledBlock(), S_OK);
    ASSERT_EQ(client.ring->FreeBlock(), S_OK);
    ASSERT_EQ(client.ring->NextFilledBlock(), S_OK);
    ASSERT_EQ(client.ring->FreeBlock(), S_OK);
    EXPECT_EQ(client.ring->NextFilledBlock(), S_FALSE) << "the started block is not handed on yet";
  }
  // The closing brace released the producer's objects, which handed on the started block 2 with
  // boundary 3.
  expect_block(client, 2, 3);
  EXPECT_EQ(client.ring->NextFilledBlock(), S_FALSE);

  BYTE* view = nullptr;
  ASSERT_EQ(meta->Map(0, kMetaSize, &view), S_OK);
  ASSERT_NE(view, nullptr);
  // Both buffers view the same object, so the 8 bytes written by the producer show here.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(view), 8), "metadata");
  meta->Unmap(view);

  // The next producer goes on where the last one stopped.
  Producer producer;
  // A fresh producer finds from the ring itself where the last one stopped. Its first block is
  // numbered 3 to match the pattern.
  ASSERT_EQ(transfer_test::attach_producer(client.name, producer), S_OK);
  ASSERT_EQ(transfer_test::fill_blocks(producer, 3, 1, 6), S_OK);
  expect_block(client, 3, 6);
}

TEST_F(TransferTest, ProducerInAnotherProcessFillsTheRing) {
  Client client;
  allocate(client, 3);
  // Runs the writer to its end. Its last block gets boundary 3, so block 0 has boundary 1 and
  // block 1 has boundary 3.
  const auto run = platform::testing::run_program("mk900-ring-writer", {platform::to_utf8(client.name), "0", "2"});
  ASSERT_EQ(run.exit_code, 0) << run.output << run.errors;
  expect_block(client, 0, 1);
  expect_block(client, 1, 3);
  EXPECT_EQ(client.ring->NextFilledBlock(), S_FALSE);
}

TEST_F(TransferTest, FullRingStopsTheProducerUntilTheClientFreesABlock) {
  Client client;
  allocate(client, 2);
  Producer producer;
  ASSERT_EQ(transfer_test::attach_producer(client.name, producer), S_OK);
  // With two places, block 1 goes into the second place. Handing it on leads back to the first
  // place, which still holds unread block 0, hence S_FALSE.
  EXPECT_EQ(transfer_test::fill_blocks(producer, 0, 2, 1), S_FALSE) << "the next block is still filled";
  EXPECT_EQ(producer.ring->NextBlock(), S_FALSE) << "nothing of the producer's to hand on";
  Producer next;
  ASSERT_EQ(transfer_test::attach_producer(client.name, next), S_OK);
  // A second producer on the same ring sees the same full place.
  EXPECT_EQ(next.ring->CurrentBlockReady(), S_FALSE);

  expect_block(client, 0, 1);
  // Freeing block 0 frees the first place, so the waiting producer may start it.
  EXPECT_EQ(next.ring->CurrentBlockReady(), S_OK);
  // Block 2 goes into the first place. The second place still holds block 1, so handing on answers
  // S_FALSE again.
  EXPECT_EQ(transfer_test::fill_blocks(next, 2, 1, 3), S_FALSE);
  expect_block(client, 1, 1);
  // The client still takes them in order: block 1 from the second place, then block 2.
  expect_block(client, 2, 3);
}

TEST_F(TransferTest, WaitingConsumerTakesEachBlockAsAnotherProcessHandsItOn) {
  Client client;
  allocate(client, 4);
  // A zero wait on an empty ring answers at once.
  EXPECT_EQ(client.ring->WaitFilledBlock(0), S_FALSE) << "nothing is filled yet";
  // The writer runs beside the test, so each block arrives while the client may be waiting for it.
  platform::testing::BackgroundProgram writer("mk900-ring-writer", {platform::to_utf8(client.name), "0", "4"});
  ASSERT_TRUE(writer.started());
  // Each wait ends when its block is handed on (the bound only keeps a lost
  // wake from hanging the test).
  for (unsigned n = 0; n < 4; ++n) expect_block(client, n, n == 3 ? 3 : 1, 30000);
  EXPECT_EQ(writer.wait_for_exit(std::chrono::seconds(30)), 0) << writer.errors();
  // The writer's four blocks were all taken, so even a short wait finds nothing.
  EXPECT_EQ(client.ring->WaitFilledBlock(1), S_FALSE);
}

// A producer that runs ahead of its consumer never gets a block of its taken
// out of turn: each wait takes the block after the last one.
TEST_F(TransferTest, WaitingConsumerTakesBlocksInOrderWhileTheProducerRunsAhead) {
  // Forty blocks through three places make the producer wrap around the ring many times.
  constexpr unsigned kBlocks = 40;
  Client client;
  allocate(client, 3);
  std::thread producer([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
      Producer p;
      ASSERT_EQ(transfer_test::attach_producer(client.name, p), S_OK);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      for (unsigned n = 0; n < kBlocks; ++n) {
        // Spins until the current place is free or the deadline passes. After that, fill_blocks'
        // own CurrentBlockReady decides.
        while (p.ring->CurrentBlockReady() != S_OK && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::yield();
        }
        // SUCCEEDED also accepts S_FALSE, which NextBlock gives when the next place is still
        // unread, as it often is when running ahead.
        ASSERT_TRUE(SUCCEEDED(transfer_test::fill_blocks(p, n, 1, n + 1 == kBlocks ? 3 : 1))) << "block " << n;
      }
    }
    CoUninitialize();
  });
  for (unsigned n = 0; n < kBlocks; ++n) expect_block(client, n, n + 1 == kBlocks ? 3 : 1, 30000);
  // The thread refers to client, so it must end before client goes out of scope.
  producer.join();
}

TEST_F(TransferTest, ViewsStayInsideTheBlockAndTheBuffer) {
  Client client;
  allocate(client, 2);
  struct Case {
    ULONGLONG offset, count;
    bool given;
  } cases[] = {{0, kBlockSize, true},  {kBlockSize - 1, 1, true}, {0, kBlockSize + 1, false},
               {kBlockSize, 1, false}, {1, UINT64_MAX, false},    {0, 0, false}};
  for (const Case& c : cases) {
    BYTE* view = nullptr;
    // A refused range still answers S_OK. Only the null view tells.
    EXPECT_EQ(client.ring->MapBlock(c.offset, c.count, &view), S_OK);
    EXPECT_EQ(view != nullptr, c.given) << c.offset << "+" << c.count;
    if (view) {
      EXPECT_EQ(client.ring->UnmapBlock(view), S_OK);
    }
  }
  EXPECT_EQ(client.ring->SetDataSize(kBlockSize + 1), E_INVALIDARG);
  BYTE stray = 0;
  // A pointer that MapBlock never handed out is refused.
  EXPECT_EQ(client.ring->UnmapBlock(&stray), E_INVALIDARG);

  ComPtr<IVBuffer> meta;
  ASSERT_EQ(create(CLSID_VBuffer, IID_IVBuffer, meta), S_OK);
  ASSERT_EQ(meta->Create(kMetaSize, Bstr(u"Meta").get()), S_OK);
  BYTE* view = nullptr;
  // The buffer's own Map keeps the same bounds: one byte past the end, or a start at the end.
  EXPECT_EQ(meta->Map(0, kMetaSize + 1, &view), S_OK);
  EXPECT_EQ(view, nullptr);
  EXPECT_EQ(meta->Map(kMetaSize, 1, &view), S_OK);
  EXPECT_EQ(view, nullptr);
}

// A buffer maps its mapping once: every view points into one view, which a
// closed buffer keeps, without keeping the mapping alive, for an Open that
// gives the same object again. A mapping made again under the name is
// another object, and the buffer opened again shows that one.
TEST_F(TransferTest, ClosedBufferKeepsItsViewForTheSameObjectOnly) {
  ComPtr<IVBuffer> client, server;
  ASSERT_EQ(create(CLSID_VBuffer, IID_IVBuffer, client), S_OK);
  ASSERT_EQ(create(CLSID_VBuffer, IID_IVBuffer, server), S_OK);
  const Bstr name(u"Kept");
  ASSERT_EQ(client->Create(kMetaSize, name.get()), S_OK);
  ASSERT_EQ(server->Open(name.get()), S_OK);
  BYTE* first = nullptr;
  BYTE* later = nullptr;
  ASSERT_EQ(server->Map(0, 8, &first), S_OK);
  ASSERT_EQ(server->Map(5000, 8, &later), S_OK);
  ASSERT_TRUE(first && later);
  // Both pointers lie in the buffer's one view of the whole mapping, so they differ by exactly
  // their offsets.
  EXPECT_EQ(later - first, 5000);
  EXPECT_EQ(server->Unmap(later), S_OK);

  // first is still handed out, so Close keeps its view. The write through first below still
  // reaches the object.
  EXPECT_EQ(server->Close(), S_OK);
  BYTE* view = nullptr;
  EXPECT_EQ(server->Map(0, 8, &view), S_OK);
  EXPECT_EQ(view, nullptr) << "no views while closed";
  std::memcpy(first, "kept", 4);
  ASSERT_EQ(server->Open(name.get()), S_OK);
  ASSERT_EQ(server->Map(0, 8, &view), S_OK);
  // Reopening the same object hands out the kept view again, at the same address.
  EXPECT_EQ(view, first);
  EXPECT_EQ(server->Unmap(view), S_OK);
  EXPECT_EQ(server->Unmap(first), S_OK);
  EXPECT_EQ(server->Close(), S_OK);

  // Releasing the creating buffer leaves only the closed server, and the Create below shows the
  // name is then free.
  client.reset();
  ASSERT_EQ(create(CLSID_VBuffer, IID_IVBuffer, client), S_OK);
  ASSERT_EQ(client->Create(4096, name.get()), S_OK);
  ULONGLONG size = 0;
  EXPECT_EQ(client->GetSize(&size), S_OK);
  EXPECT_EQ(size, 4096u) << "the closed buffer kept the old object alive";
  ASSERT_EQ(server->Open(name.get()), S_OK);
  ASSERT_EQ(server->Map(0, 8, &view), S_OK);
  ASSERT_NE(view, nullptr);
  // The reopened server shows the new object, not the old view it kept.
  EXPECT_NE(std::memcmp(view, "kept", 4), 0) << "the old object's view";
  EXPECT_EQ(server->GetSize(&size), S_OK);
  EXPECT_EQ(size, 4096u);
  server->Unmap(view);
}

// Create makes a new buffer or nothing: a name in use is refused, so that
// nobody hands a client a buffer they made under its name first.
TEST_F(TransferTest, CreatingAnExistingNameIsRefused) {
  ComPtr<IVBuffer> first, second, missing;
  ASSERT_EQ(create(CLSID_VBuffer, IID_IVBuffer, first), S_OK);
  ASSERT_EQ(create(CLSID_VBuffer, IID_IVBuffer, second), S_OK);
  ASSERT_EQ(create(CLSID_VBuffer, IID_IVBuffer, missing), S_OK);
  ASSERT_EQ(first->Create(kMetaSize, Bstr(u"Meta").get()), S_OK);
  // A name in use is refused with the library's existing-name error, not opened.
  EXPECT_EQ(second->Create(4096, Bstr(u"Meta").get()), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
  Bstr name;
  // A refused Create leaves the buffer without a name.
  EXPECT_EQ(second->GetName(name.out()), E_UNEXPECTED);
  ULONGLONG size = 0;
  EXPECT_EQ(first->GetSize(&size), S_OK);
  EXPECT_EQ(size, kMetaSize);
  EXPECT_EQ(missing->Open(Bstr(u"NoSuchBuffer").get()), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // A zero size is refused before any name is taken.
  EXPECT_EQ(missing->Create(0, Bstr(u"Empty").get()), E_INVALIDARG);
}

TEST_F(TransferTest, CopyFromTakesAllValuesAndTheMetadataStaysWithItsObject) {
  using Setter = HRESULT (IRasterBlock::*)(LONG);
  const Setter setters[] = {
      &IRasterBlock::SetCompression, &IRasterBlock::SetPixels,        &IRasterBlock::SetInterleave,
      &IRasterBlock::SetAlignment,   &IRasterBlock::SetLineOrder,     &IRasterBlock::SetPixelOrder,
      &IRasterBlock::SetPixelGender, &IRasterBlock::SetBitOrder,      &IRasterBlock::SetBytesPerLine,
      &IRasterBlock::SetPage,        &IRasterBlock::SetImage,         &IRasterBlock::SetSide,
      &IRasterBlock::SetLineOffset,  &IRasterBlock::SetNumberOfLines, &IRasterBlock::SetLeft,
      &IRasterBlock::SetTop,         &IRasterBlock::SetWidth,         &IRasterBlock::SetLength,
      &IRasterBlock::SetXResolution, &IRasterBlock::SetYResolution,   &IRasterBlock::SetErrorCode,
      &IRasterBlock::SetBoundary,    &IRasterBlock::SetBitsPerPixel,  &IRasterBlock::SetLinesPerSide,
      &IRasterBlock::SetSideOrder};
  // Keeps the list as long as the block's values, so no value can be left out of the copy.
  static_assert(std::size(setters) == mk900transfer::kBlockValues);
  ComPtr<IRasterBlock> descriptor;
  ASSERT_EQ(create(CLSID_RasterBlockDescriptor, IID_IRasterBlock, descriptor), S_OK);
  LONG next = 1000;
  // Every value differs: 25 setters give 1000 to 1024 in list order.
  for (Setter set : setters) (descriptor.get()->*set)(next++);
  ASSERT_EQ(descriptor->SetMetadata(Bstr(u"<Operation/>").get()), S_OK);

  Client client;
  allocate(client, 2);
  ASSERT_EQ(client.block->CopyFrom(descriptor.get()), S_OK);
  LONG expected = 1000;
  // The getters are expected in the same order as the setters, so the n-th one must answer 1000 +
  // n.
  for (mk900transfer::ValueGetter get : mk900transfer::kValueGetters) {
    LONG value = 0;
    EXPECT_EQ((client.block.get()->*get)(&value), S_OK);
    EXPECT_EQ(value, expected++);
  }
  Bstr text;
  EXPECT_EQ(client.block->GetMetadata(text.out()), S_OK);
  EXPECT_TRUE(text.is_null()) << "the document is not a value of the block";
  EXPECT_EQ(client.block->Reserved51(), E_NOTIMPL);

  // The document is the client's own, per block; freeing the block drops it.
  ASSERT_EQ(client.block->SetMetadata(Bstr(u"<Operation>first</Operation>").get()), S_OK);
  Producer producer;
  ASSERT_EQ(transfer_test::attach_producer(client.name, producer), S_OK);
  ASSERT_EQ(transfer_test::fill_blocks(producer, 0, 1, 3), S_OK);
  ASSERT_EQ(client.ring->NextFilledBlock(), S_OK);
  EXPECT_EQ(client.block->GetMetadata(text.out()), S_OK);
  EXPECT_EQ(text.view(), u"<Operation>first</Operation>");
  ASSERT_EQ(client.ring->FreeBlock(), S_OK);
  EXPECT_EQ(client.block->GetMetadata(text.out()), S_OK);
  EXPECT_TRUE(text.is_null());
}

TEST_F(TransferTest, AttachChecksTheHeaderOnceAgainstTheMapping) {
  using mk900transfer::RingHeader;
  struct Forgery {
    const char* what;
    void (*forge)(RingHeader&);
  } forgeries[] = {
      {"magic", [](RingHeader& h) { h.magic = 0; }},
      {"version", [](RingHeader& h) { h.version = 2; }},
      {"block size 0", [](RingHeader& h) { h.block_size = 0; }},
      {"no blocks", [](RingHeader& h) { h.block_count = 0; }},
      {"blocks past the mapping", [](RingHeader& h) { h.block_count += 1; }},
      {"block size past the mapping", [](RingHeader& h) { h.block_size += 1; }},
      {"records past the header", [](RingHeader& h) { h.header_size = sizeof(RingHeader); }},
      {"overflowing size", [](RingHeader& h) { h.block_size = UINT64_MAX / 2 + 1; }},
      {"index past the count", [](RingHeader& h) { h.producer_index = h.block_count; }},
  };
  // Each forgery gets a fresh ring, so only one header field is wrong at a time.
  for (const Forgery& f : forgeries) {
    SCOPED_TRACE(f.what);
    Client client;
    allocate(client, 2);
    rewrite_header(client, f.forge);
    Producer producer;
    EXPECT_EQ(transfer_test::attach_producer(client.name, producer), E_INVALIDARG);
  }

  // A header rewritten after the producer attached moves none of its views.
  Client client;
  allocate(client, 2);
  Producer producer;
  ASSERT_EQ(transfer_test::attach_producer(client.name, producer), S_OK);
  // A block size that is far too large, written after attach. The producer keeps the size it
  // checked when it attached.
  rewrite_header(client, [](RingHeader& h) { h.block_size = 1ull << 40; });
  BYTE* view = nullptr;
  ULONGLONG size = 0;
  EXPECT_EQ(producer.ring->GetBlockSize(&size), S_OK);
  EXPECT_EQ(size, kBlockSize);
  EXPECT_EQ(producer.ring->MapBlock(0, kBlockSize + 1, &view), S_OK);
  EXPECT_EQ(view, nullptr);
}

TEST_F(TransferTest, RingShrunkByTheClientCostsTheProducerItsViewNotItsProcess) {
  Client client;
  allocate(client, 2);
  Producer producer;
  ASSERT_EQ(transfer_test::attach_producer(client.name, producer), S_OK);
  BYTE* view = nullptr;
  ASSERT_EQ(producer.ring->MapBlock(0, kBlockSize, &view), S_OK);
  ASSERT_NE(view, nullptr);
  BOOL lost = TRUE;
  EXPECT_EQ(producer.buffer->GetViewLost(&lost), S_OK);
  EXPECT_FALSE(lost);

  const pid_t child = ::fork();
  // The child shrinks the mapping file to zero bytes and leaves with _exit, so it runs none of the
  // test's handlers copied from the parent.
  if (child == 0) ::_exit(platform::testing::shrink_mapping_file(platform::to_utf8(client.name), 0) ? 0 : 1);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);

  // Writing through a view whose file was shrunk must not end the process. Afterwards the buffer
  // reports its view as lost.
  std::memset(view, 0x77, kBlockSize);
  EXPECT_EQ(producer.ring->UnmapBlock(view), S_OK);
  EXPECT_EQ(producer.buffer->GetViewLost(&lost), S_OK);
  EXPECT_TRUE(lost);
}

TEST_F(TransferTest, InstallRegistersTheClassesAndRemoveUndoesIt) {
  const std::string library = (platform::SystemRoot::system_dir() / kTransferLibraryFile).string();
  for (const CLSID* clsid : {&CLSID_VBuffer, &CLSID_RasterBlocks, &CLSID_RasterBlockDescriptor}) {
    platform::RegKey key;
    // Each class is registered under its CLSID's InprocServer32 key, with the library path as the
    // default value and ThreadingModel Both.
    ASSERT_EQ(key.open(HKEY_CLASSES_ROOT, "CLSID\\" + platform::format_guid(*clsid) + "\\InprocServer32"),
              ERROR_SUCCESS);
    std::string path, model;
    EXPECT_EQ(key.get_string("", path), ERROR_SUCCESS);
    EXPECT_EQ(key.get_string("ThreadingModel", model), ERROR_SUCCESS);
    EXPECT_EQ(path, library);
    EXPECT_EQ(model, "Both");
  }

  // Removal deletes the library file and the registration, so no class can be created afterwards.
  const mk900install::Result removed = mk900install::remove({});
  ASSERT_TRUE(removed.ok) << removed.error;
  EXPECT_FALSE(std::filesystem::exists(library));
  for (const CLSID* clsid : {&CLSID_VBuffer, &CLSID_RasterBlocks, &CLSID_RasterBlockDescriptor}) {
    ComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(*clsid, nullptr, CLSCTX_ALL, IID_IUnknown, object.put_void()), REGDB_E_CLASSNOTREG);
  }
  // A second removal with nothing installed still succeeds.
  EXPECT_TRUE(mk900install::remove({}).ok) << "nothing left to undo";
}

}  // namespace
