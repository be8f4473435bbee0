// Read against the fault-injecting driver, into a ring and a metadata
// buffer made as a client makes them: the blocks and their values from each
// library read, the metadata buffer, the boundaries, a full ring, the end of
// the job, the library's faults, the owner check, a buffer shrunk under the
// transfer, the scan state, and the ring the service makes with code 16.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "common/xml_store.h"
#include "install.h"
#include "platform/caller_identity.h"
#include "platform/com.h"
#include "platform/process.h"
#include "platform/system_root.h"
#include "platform/testing/mapping_file.h"
#include "platform/wide_string.h"
#include "read_client.h"
#include "service/scan_state.h"
#include "service/testing/log_capture.h"
#include "service_fixture.h"

namespace servicetest {
namespace {

constexpr ULONGLONG kBlock = 1000;
// Owner process ids that stay alive, so that no reap takes the objects.
const LONG kPidA = static_cast<LONG>(platform::current_process_id());
constexpr LONG kPidB = 1;

// The per-read metadata of the fault driver's reads.
struct Meta {
  int line_offset = 0;
  int lines = 10;
  const char* side = "Front";
  int lines_per_side = 0;
  int length = 0;
  int from_stream = 0;  // 1 asks the service for the background data
  const char* compression = "None";
  const char* interleave = "Pixel";
};

std::string MetaXml(const Meta& m) {
  std::string side = m.side ? std::string("<Side>") + m.side + "</Side>" : "";
  return "<Result><Address><Page>1</Page><Image>1</Image><LineOffset>" + std::to_string(m.line_offset) +
         "</LineOffset><NumberOfLines>" + std::to_string(m.lines) + "</NumberOfLines>" + side + "<LinesPerSide>" +
         std::to_string(m.lines_per_side) + "</LinesPerSide><SideOrder>0</SideOrder><ImageFromTheStream>" +
         std::to_string(m.from_stream) + "</ImageFromTheStream></Address><Format><Compression>" + m.compression +
         "</Compression><Pixels>RGB</Pixels><Interleave>" + m.interleave +
         "</Interleave><LineOrder>TopDown</LineOrder><PixelOrder>LeftRight</PixelOrder><PixelGender>BlackIsZero</"
         "PixelGender><BitOrder>MSBFirst</BitOrder><Alignment>8</Alignment><BytesPerLine>100</"
         "BytesPerLine><BitsPerPixel>"
         "24</BitsPerPixel></Format><ImageDimensions><Left>0</Left><Top>0</Top><Width>33</Width><Length>" +
         std::to_string(m.length) +
         "</Length></ImageDimensions><Resolutions><X>300</X><Y>300</Y></Resolutions></Result>";
}

std::string ReadLine(size_t size, int boundary, const Meta& meta, const std::string& extra = "") {
  return "read size=" + std::to_string(size) + " boundary=" + std::to_string(boundary) + extra +
         " xml=" + MetaXml(meta);
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class ReadTest : public FaultLldTest {
 protected:
  void SetUp() override {
    const mk900install::Result installed = mk900install::install({});
    ASSERT_TRUE(installed.ok) << installed.error;
    // The install links the build's library; the fault driver takes its
    // place without writing through the link.
    std::filesystem::remove(platform::SystemRoot::system_dir() / LibraryFileName(kLLDName));
    FaultLldTest::SetUp();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    Script({});
    object_ = OpenLockedObject(kPidA);
    ASSERT_TRUE(object_);
    TakeCalls();
    log_.Take();
  }
  void TearDown() override {
    object_.reset();
    CoFreeUnusedLibraries();
    CoUninitialize();
  }

  HRESULT Read(const std::u16string& raster, const std::u16string& meta, LONG boundary, IQRMHAL* object = nullptr) {
    platform::Bstr r(raster), m(meta);
    return (object ? object : object_.get())->Read(r.get(), m.get(), boundary);
  }
  HRESULT Read(const ClientRing& ring, const ClientMeta& meta, LONG boundary = 3) {
    return Read(ring.name(), meta.name(), boundary);
  }
  // The capacities of the library reads since the last call.
  std::vector<size_t> ReadCapacities() {
    std::vector<size_t> capacities;
    for (const std::string& call : TakeCalls()) {
      const size_t at = call.find("capacity=");
      if (call.starts_with("Read ") && at != std::string::npos) capacities.push_back(std::stoul(call.substr(at + 9)));
    }
    return capacities;
  }

  platform::ComPtr<IQRMHAL> object_;
  LogCapture log_;
};

TEST(MetaBufferHeaderTest, HeaderOfADocumentWithBackground) {
  const MetaBufferHeader header = MakeMetaBufferHeader(100, 4096);
  EXPECT_EQ(header.xml_offset, 40u);
  EXPECT_EQ(header.xml_bytes, 202u);
  EXPECT_EQ(header.background_offset, 242u);
  EXPECT_EQ(header.background_bytes, 4096u);
  EXPECT_EQ(header.background_sides, 2u);
  EXPECT_EQ(MetaBufferLength(header), 4338u);
}

TEST_F(ReadTest, NotLockedOrBoundaryOutsideOneToSixCreatesNothing) {
  ClientRing ring(kBlock, 2);
  ClientMeta meta;
  platform::ComPtr<IQRMHAL> unlocked = CreateScannerObject();
  ASSERT_EQ(CallControl(unlocked.get(), QRMHAL_CC_OPEN).hr, S_OK);
  log_.Take();
  EXPECT_EQ(Read(ring.name(), meta.name(), 3, unlocked.get()), QRMHAL_E_NOT_LOCKED);
  EXPECT_EQ(log_.Take(), std::vector<std::string>{"1|raw_Read HAL is not locked"});
  for (const LONG boundary : {0, 7, -1}) {
    EXPECT_EQ(Read(ring, meta, boundary), QRMHAL_E_BAD_BOUNDARY) << boundary;
  }
  EXPECT_EQ(log_.Take(), (std::vector<std::string>{"1|raw_Read Unknown session level 0x00000000",
                                                   "1|raw_Read Unknown session level 0x00000007",
                                                   "1|raw_Read Unknown session level 0xFFFFFFFF"}));
  EXPECT_FALSE(ScanState::Instance().InProgress());
  EXPECT_TRUE(ReadCapacities().empty());
  EXPECT_TRUE(meta.Untouched());
  EXPECT_TRUE(ring.TakeAll().empty());
}

// A page of three reads at boundary 3: one block per read, each described
// from its read's metadata, and the metadata buffer with every document and
// the background data.
TEST_F(ReadTest, PageFillsOneBlockPerReadAndTheMetadataBuffer) {
  Meta first{.lines = 10, .from_stream = 1, .compression = "Zip", .interleave = "Planar"};
  Script({"0xA000001D need=64", ReadLine(1000, 1, first), ReadLine(1000, 1, {.line_offset = 10}),
          ReadLine(500, 3, {.line_offset = 20, .lines = 5, .length = 25})});
  ClientRing ring(kBlock, 4);
  ClientMeta meta;
  EXPECT_EQ(Read(ring, meta), S_OK);
  EXPECT_TRUE(ScanState::Instance().InProgress());
  const std::vector<std::string> calls = TakeCalls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](auto& c) { return c.starts_with("Read "); }), 3);
  // The probe for the background's size, then the fetch.
  EXPECT_TRUE(Contains(calls, "Control word=0xA000001D handle=0 xml_in=null xml_out=1 in=null out=0"));
  EXPECT_TRUE(Contains(calls, "Control word=0xA000001D handle=0 xml_in=null xml_out=1 in=null out=64"));

  const std::vector<FilledBlock> blocks = ring.TakeAll();
  ASSERT_EQ(blocks.size(), 3u);
  const size_t sizes[] = {1000, 1000, 500};
  const LONG offsets[] = {0, 10, 20}, lines[] = {10, 10, 5}, lengths[] = {0, 0, 25}, boundaries[] = {1, 1, 3};
  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(i);
    const FilledBlock& b = blocks[i];
    ASSERT_EQ(b.data.size(), sizes[i]);
    EXPECT_TRUE(std::all_of(b.data.begin(), b.data.end(), [&](BYTE v) { return v == i + 1; }));
    EXPECT_EQ(b.compression, -1);  // an unknown compression text
    EXPECT_EQ(b.interleave, 2);    // any interleave other than Pixel and Line
    EXPECT_EQ(b.pixels, 0);
    EXPECT_EQ(b.bytes_per_line, 100);
    EXPECT_EQ(b.bits_per_pixel, 24);
    EXPECT_EQ(b.width, 33);
    EXPECT_EQ(b.x_resolution, 300);
    EXPECT_EQ(b.side, 0);
    EXPECT_EQ(b.line_offset, offsets[i]);
    EXPECT_EQ(b.number_of_lines, lines[i]);
    EXPECT_EQ(b.length, lengths[i]);
    EXPECT_EQ(b.boundary, boundaries[i]);
    EXPECT_EQ(b.ring_boundary, boundaries[i]);
    EXPECT_EQ(b.error_code, 0);
  }

  const MetaContents m = meta.Read();
  EXPECT_EQ(m.header.xml_offset, 40u);
  EXPECT_EQ(m.header.xml_bytes, 2 * m.xml.size() + 2);
  EXPECT_EQ(m.header.background_offset, 40 + m.header.xml_bytes);
  EXPECT_EQ(m.header.background_bytes, 64u);
  EXPECT_EQ(m.header.background_sides, 2u);
  EXPECT_EQ(m.background, std::vector<BYTE>(64, 0xB5));
  EXPECT_EQ(CountResults(m.xml), 3);
  // The documents in call order.
  const size_t a = m.xml.find(u"<LineOffset>0<"), b = m.xml.find(u"<LineOffset>10<"),
               c = m.xml.find(u"<LineOffset>20<");
  EXPECT_TRUE(a < b && b < c) << platform::to_utf8(m.xml);
  EXPECT_TRUE(m.xml.starts_with(u"<Operation><Result>"));
}

// Boundary 1 ends after one read; a block holding both sides is first
// filled until less than two sides' worth of lines (LinesPerSide lines of
// BytesPerLine each) is left.
// The Operation document as the DOM builds it: each library document parsed
// and the node its root cursor finds appended.
std::u16string OperationThroughDom(const std::vector<std::string>& results) {
  MSXML6StoreSTL operation;
  operation.Initialize();
  operation.AddElement(u"Operation");
  operation.Seek(u"/Operation");
  for (const std::string& text : results) {
    MSXML6StoreSTL result;
    if (!result.LoadFromString(platform::to_utf16(text).c_str()) || !result.SeekRoot()) continue;
    operation.AppendStore(&result);
    operation.Seek(u"..");
  }
  std::u16string xml;
  operation.GetDocumentXML(xml);
  return xml;
}

// Results that differ from an earlier one of the call only in their numbers
// are taken without a DOM; the blocks' values and the Operation document
// stay what the DOM gives, for such results and for the ones between that
// do not have that shape or are not their own serialisation.
TEST_F(ReadTest, ResultsOfOneShapeGiveWhatTheirDocumentsGive) {
  struct Case {
    std::string xml;
    LONG line_offset, lines, length, side;
  };
  std::string huge = MetaXml({.line_offset = 17});
  huge.replace(huge.find("<NumberOfLines>10<") + 15, 2, "99999999999");
  const std::string spaced = "<Result> " + MetaXml({.line_offset = 50}).substr(8);
  const Case cases[] = {
      {MetaXml({}), 0, 10, 0, 0},
      {MetaXml({.line_offset = 10, .lines = 7, .length = 99}), 10, 7, 99, 0},
      {huge, 17, INT_MAX, 0, 0},
      {MetaXml({.line_offset = 40}), 40, 10, 0, 0},
      {spaced, 50, 10, 0, 0},
      {MetaXml({.line_offset = 60, .side = "Back"}), 60, 10, 0, 1},
      {MetaXml({.line_offset = 70, .lines = -1, .side = "Back"}), 70, -1, 0, 1},
      {MetaXml({.line_offset = 80, .side = "Back"}), 80, 10, 0, 1},
      {MetaXml({.line_offset = 90, .lines = 3, .side = "Back", .length = 93}), 90, 3, 93, 1},
      // A declaration cannot go into the Operation document, which then
      // takes no further Results.
      {"<?xml version=\"1.0\"?>" + MetaXml({.line_offset = 100}), 100, 10, 0, 0},
      {MetaXml({.line_offset = 110}), 110, 10, 0, 0},
  };
  std::vector<std::string> script, results;
  for (const Case& c : cases) {
    const bool last = &c == &cases[std::size(cases) - 1];
    script.push_back("read size=100 boundary=" + std::string(last ? "3" : "1") + " xml=" + c.xml);
    results.push_back(c.xml);
  }
  Script(script);
  ClientRing ring(kBlock, std::size(cases));
  ClientMeta meta;
  ASSERT_EQ(Read(ring, meta), S_OK);
  const std::vector<FilledBlock> blocks = ring.TakeAll();
  ASSERT_EQ(blocks.size(), std::size(cases));
  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(cases[i].xml);
    EXPECT_EQ(blocks[i].line_offset, cases[i].line_offset);
    EXPECT_EQ(blocks[i].number_of_lines, cases[i].lines);
    EXPECT_EQ(blocks[i].length, cases[i].length);
    EXPECT_EQ(blocks[i].side, cases[i].side);
    EXPECT_EQ(blocks[i].page, 1);
  }
  EXPECT_EQ(meta.Read().xml, OperationThroughDom(results));
}

// A Read's first result of the shape that the lock's Read before learned is
// taken without a DOM too: each block and the Operation document are those
// the same result gives as the first of a lock, through the DOM, for results
// that differ from the learned one in every number, in their form, in a text,
// or in their shape, and for the ones after them (each learned in turn).
TEST_F(ReadTest, FirstResultsOfLaterReadsGiveWhatTheirDocumentsGive) {
  const auto renumber = [](std::string xml, const std::vector<std::pair<std::string, std::string>>& changes) {
    for (const auto& [from, to] : changes) xml.replace(xml.find(from), from.size(), to);
    return xml;
  };
  const std::string learned = MetaXml({});
  const std::string every_number = renumber(MetaXml({.line_offset = 30, .lines = 4, .lines_per_side = 5, .length = 77}),
                                            {{"<Page>1<", "<Page>2<"},
                                             {"<Image>1<", "<Image>3<"},
                                             {"<SideOrder>0<", "<SideOrder>1<"},
                                             {"<Alignment>8<", "<Alignment>4<"},
                                             {"<BytesPerLine>100<", "<BytesPerLine>96<"},
                                             {"<BitsPerPixel>24<", "<BitsPerPixel>8<"},
                                             {"<Left>0<", "<Left>5<"},
                                             {"<Top>0<", "<Top>6<"},
                                             {"<Width>33<", "<Width>32<"},
                                             {"<X>300<", "<X>600<"},
                                             {"<Y>300<", "<Y>150<"}});
  const std::string texts[] = {
      every_number,
      renumber(learned, {{"<Width>33<", "<Width>99999999999<"}, {"<LineOffset>0<", "<LineOffset>0040<"}}),
      MetaXml({.line_offset = 50, .compression = "JPG"}),
      MetaXml({.line_offset = 60}),
      MetaXml({.line_offset = 70, .side = "Back"}),
      MetaXml({.line_offset = 80, .side = "Back", .length = 5}),
      "<Result> " + MetaXml({.line_offset = 90}).substr(8),
      MetaXml({.line_offset = 100}),
      "<?xml version=\"1.0\"?>" + MetaXml({.line_offset = 110}),
      MetaXml({.line_offset = 120}),
      // A number that is no run: the shape holds its value.
      renumber(MetaXml({.line_offset = 130}), {{"<Alignment>8<", "<Alignment> 4<"}}),
      renumber(MetaXml({.line_offset = 140}), {{"<Alignment>8<", "<Alignment> 4<"}}),
  };
  // One Read of one block with `xml`: the block's values (its data, which
  // the fault driver numbers by read, left out) and the Operation document.
  const auto read = [&](const std::string& xml) {
    Script({"read size=100 boundary=1 xml=" + xml});
    ClientRing ring(kBlock, 1);
    ClientMeta meta;
    EXPECT_EQ(Read(ring, meta), S_OK);
    std::vector<FilledBlock> blocks = ring.TakeAll();
    EXPECT_EQ(blocks.size(), 1u);
    if (blocks.empty()) blocks.emplace_back();
    EXPECT_EQ(blocks[0].data.size(), 100u);
    blocks[0].data.clear();
    return std::pair(blocks[0], meta.Read().xml);
  };
  LONG status = 0;
  std::vector<std::pair<FilledBlock, std::u16string>> first_of_lock;
  for (const std::string& xml : texts) {
    ASSERT_EQ(object_->UnlockScanner(&status), S_OK);
    ASSERT_EQ(object_->LockScanner(kPidA, &status, 1000), S_OK);
    first_of_lock.push_back(read(xml));
    EXPECT_EQ(first_of_lock.back().second, OperationThroughDom({xml}));
  }
  ASSERT_EQ(object_->UnlockScanner(&status), S_OK);
  ASSERT_EQ(object_->LockScanner(kPidA, &status, 1000), S_OK);
  read(learned);
  for (size_t i = 0; i < std::size(texts); ++i) {
    SCOPED_TRACE(texts[i]);
    const auto [block, operation] = read(texts[i]);
    EXPECT_TRUE(block == first_of_lock[i].first);
    EXPECT_EQ(block.width, first_of_lock[i].first.width);
    EXPECT_EQ(block.line_offset, first_of_lock[i].first.line_offset);
    EXPECT_EQ(operation, first_of_lock[i].second);
  }
  EXPECT_EQ(first_of_lock[0].first.y_resolution, 150);
  EXPECT_EQ(first_of_lock[1].first.width, INT_MAX);
}

TEST_F(ReadTest, BoundaryOneEndsAfterTheFirstReadUnlessTheBlockHoldsBothSides) {
  struct Case {
    const char* side;
    size_t reads;
    LONG lines;
  };
  for (const Case& c : {Case{"Front", 1, 3}, Case{"Both", 3, 9}}) {
    SCOPED_TRACE(c.side);
    Script({ReadLine(300, 1, {.lines = 3, .side = c.side, .lines_per_side = 2})});
    ClientRing ring(kBlock, 2);
    ClientMeta meta;
    EXPECT_EQ(Read(ring, meta, 1), S_OK);
    const std::vector<size_t> capacities = ReadCapacities();
    EXPECT_EQ(capacities.size(), c.reads);
    EXPECT_EQ(capacities.front(), kBlock);
    const std::vector<FilledBlock> blocks = ring.TakeAll();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].data.size(), 300 * c.reads);
    EXPECT_EQ(blocks[0].number_of_lines, c.lines);
    EXPECT_EQ(blocks[0].boundary, 1);
    EXPECT_EQ(CountResults(meta.Read().xml), static_cast<int>(c.reads));
  }
}

// A ring smaller than the page: Read stops when the ring is full, answers
// S_OK, and the next Read continues the page; a Read while no block is free
// answers S_FALSE at once without metadata.
TEST_F(ReadTest, FullRingReturnsAndTheNextReadContinues) {
  Script({ReadLine(1000, 1, {}), ReadLine(1000, 1, {.line_offset = 10}), ReadLine(1000, 1, {.line_offset = 20}),
          ReadLine(700, 3, {.line_offset = 30, .lines = 7})});
  ClientRing ring(kBlock, 2);
  ClientMeta meta;
  EXPECT_EQ(Read(ring, meta), S_OK);
  EXPECT_EQ(CountResults(meta.Read().xml), 2);

  ClientMeta untouched;
  EXPECT_EQ(Read(ring, untouched), S_FALSE);
  EXPECT_TRUE(untouched.Untouched());

  std::vector<FilledBlock> blocks = ring.TakeAll();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(Read(ring, meta), S_OK);
  const MetaContents m = meta.Read();
  EXPECT_EQ(CountResults(m.xml), 2);
  EXPECT_NE(m.xml.find(u"<LineOffset>20<"), std::u16string::npos);
  for (FilledBlock& b : ring.TakeAll()) blocks.push_back(std::move(b));
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[2].line_offset, 20);
  EXPECT_EQ(blocks[3].line_offset, 30);
  EXPECT_EQ(blocks[3].data, std::vector<BYTE>(700, 4));
  EXPECT_EQ(blocks[3].boundary, 3);
  EXPECT_EQ(ReadCapacities().size(), 4u);
}

// A client that frees blocks while a Read fills others still gets at most
// its ring's count of blocks from one Read, so that the Operation document
// holds no more Results than a full ring's; the next Read goes on.
TEST_F(ReadTest, OneReadFillsAtMostTheRingWhileTheClientFreesBlocks) {
  Script({ReadLine(1000, 1, {}), ReadLine(1000, 1, {.line_offset = 10}), ReadLine(1000, 1, {.line_offset = 20}),
          ReadLine(700, 3, {.line_offset = 30, .lines = 7})});
  ClientRing ring(kBlock, 2);
  ClientRing taker(ring.name());
  ClientMeta meta;
  std::vector<FilledBlock> blocks;
  // Frees each block as soon as the Read hands it on.
  std::thread take([&] {
    FilledBlock block;
    while (blocks.size() < 2 && taker.Take(block, 30000)) blocks.push_back(block);
  });
  EXPECT_EQ(Read(ring, meta), S_OK);
  take.join();
  EXPECT_EQ(CountResults(meta.Read().xml), 2);
  ASSERT_EQ(blocks.size(), 2u);

  EXPECT_EQ(Read(ring, meta), S_OK);
  EXPECT_EQ(CountResults(meta.Read().xml), 2);
  for (FilledBlock& b : ring.TakeAll()) blocks.push_back(std::move(b));
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[2].line_offset, 20);
  EXPECT_EQ(blocks[3].boundary, 3);
}

// "None" names no metadata buffer; a buffer too small for the document and
// the background data is left alone. Neither changes the result.
TEST_F(ReadTest, NoMetadataForNoneOrABufferTooSmall) {
  Script({ReadLine(1000, 3, {})});
  ClientRing ring(kBlock, 2);
  ClientMeta meta;
  EXPECT_EQ(Read(ring.name(), u"None", 3), S_OK);
  EXPECT_EQ(ring.TakeAll().size(), 1u);
  EXPECT_TRUE(meta.Untouched());

  ClientMeta small(64);
  EXPECT_EQ(Read(ring, small), S_OK);
  EXPECT_EQ(ring.TakeAll().size(), 1u);
  EXPECT_TRUE(small.Untouched());
}

// The library's empty read at the end of the job reaches the client as the
// block's error and boundary and as the document's last Result.
TEST_F(ReadTest, EndOfJobReadFailsWithItsErrorOnTheBlockAndInTheDocument) {
  Script({ReadLine(1000, 3, {}), "read error=69 size=0 boundary=6"});
  ClientRing ring(kBlock, 2);
  ClientMeta meta;
  EXPECT_EQ(Read(ring, meta), S_OK);
  ASSERT_EQ(ring.TakeAll().size(), 1u);
  log_.Take();
  EXPECT_EQ(Read(ring, meta), E_FAIL);
  EXPECT_TRUE(Contains(log_.Take(), "1|raw_Read failed to read from the LLD: Error=0x00000045 Description=fault 69"));
  const std::vector<FilledBlock> blocks = ring.TakeAll();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_TRUE(blocks[0].data.empty());
  EXPECT_EQ(blocks[0].error_code, 69);
  EXPECT_EQ(blocks[0].boundary, 6);
  EXPECT_EQ(blocks[0].ring_boundary, 6);
  const MetaContents m = meta.Read();
  EXPECT_EQ(CountResults(m.xml), 1);
  EXPECT_TRUE(m.xml.ends_with(u"<ErrorCode>69</ErrorCode><Description>fault 69</Description></Result></Operation>"))
      << platform::to_utf8(m.xml);
}

// Faults of the library end the transfer with E_FAIL after one read (none
// repeats for ever) and the metadata buffer still gets the documents.
TEST_F(ReadTest, LibraryFaultsEndTheTransferAndStillWriteTheMetadata) {
  struct Case {
    std::vector<std::string> script;
    std::vector<std::string> lines;
    int results;
  };
  Meta no_side{.side = nullptr};
  Meta both{.side = "Both", .lines_per_side = 1};
  const Case cases[] = {
      {{ReadLine(0, 1, {})}, {"1|raw_Read LLD returned 0 bytes for a buffer of 1000"}, 0},
      // In a block of both sides the empty read would repeat for ever.
      {{ReadLine(300, 1, both), ReadLine(0, 1, both)}, {"1|raw_Read LLD returned 0 bytes for a buffer of 700"}, 1},
      {{ReadLine(1001, 1, {})}, {"1|raw_Read LLD returned 1001 bytes for a buffer of 1000"}, 0},
      {{"read size=10 boundary=1 xml=<Result>"}, {"1|raw_Read failed to parse LLD meta data"}, 0},
      {{ReadLine(100, 1, no_side)},
       {"1|CopyMetaToRasterBlock failed to read Side",
        "1|raw_Read failed to copy the meta data to a RasterBlock Descriptor"},
       1},
      {{ReadLine(100, 1, {}), ReadLine(100, 1, no_side)}, {"1|raw_Read failed to get the correct side information"}, 2},
      {{"0xA000001D error=32775", ReadLine(100, 1, {.from_stream = 1})},
       {"1|raw_Read failed to read from the LLD: Error=0x00008007 Description=fault 32775"},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script.back());
    Script(c.script);
    TakeCalls();
    log_.Take();
    ClientRing ring(kBlock, 2);
    ClientMeta meta;
    EXPECT_EQ(Read(ring, meta, 3), E_FAIL);
    EXPECT_LE(ReadCapacities().size(), 2u);
    const std::vector<std::string> lines = log_.Take();
    for (const std::string& line : c.lines) EXPECT_TRUE(Contains(lines, line)) << line;
    EXPECT_EQ(CountResults(meta.Read().xml), c.results);
  }
}

TEST_F(ReadTest, BufferOfAnotherUserIsRefused) {
  Script({ReadLine(1000, 3, {})});
  ClientRing ring(kBlock, 2);
  ClientMeta meta;
  platform::CallerIdentity other = platform::own_identity();
  ++other.user_id;
  platform::ScopedCallerIdentity as_other(other);
  EXPECT_EQ(Read(ring, meta), E_ACCESSDENIED);
  EXPECT_EQ(log_.Take(), std::vector<std::string>{"1|raw_Read failed to create VBuffer"});
  EXPECT_TRUE(ReadCapacities().empty());
  EXPECT_TRUE(meta.Untouched());
}

// A client that shrinks its ring's file while the library writes into it
// fails that Read, also when an earlier Read left the ring mapped for it;
// the service goes on answering, the next Read into another ring too.
TEST_F(ReadTest, RingShrunkDuringTheReadFailsThatRead) {
  for (const bool read_before : {false, true}) {
    SCOPED_TRACE(read_before);
    ClientRing ring(kBlock, 2);
    ClientMeta meta;
    std::vector<std::string> script;
    if (read_before) script.push_back(ReadLine(1000, 3, {}));
    script.push_back(ReadLine(1000, 3, {}, " shrink=" + platform::to_utf8(ring.name())));
    script.push_back(ReadLine(1000, 3, {}));
    Script(script);
    TakeCalls();
    log_.Take();
    if (read_before) {
      ASSERT_EQ(Read(ring, meta), S_OK);
    }
    EXPECT_EQ(Read(ring, meta), E_FAIL);
    EXPECT_TRUE(Contains(log_.Take(), "1|raw_Read client buffer lost"));
    EXPECT_EQ(CallControl(object_.get(), QRMHAL_CC_GET_SUPPORTED).hr, S_OK);
    ClientRing other(kBlock, 2);
    EXPECT_EQ(Read(other, meta), S_OK);
    EXPECT_EQ(other.TakeAll().size(), 1u);
  }
  LONG status = 0;
  EXPECT_EQ(object_->UnlockScanner(&status), S_OK);
}

// The service keeps a client's buffers mapped from one Read to the next, but
// every Read opens them by name again: a ring and a metadata buffer made
// anew under the same names (another block size, another size) are the ones
// filled, and a buffer of another user is refused on a kept name too.
TEST_F(ReadTest, BuffersMadeAgainUnderTheirNamesAreTheOnesTheNextReadFills) {
  Script({ReadLine(1000, 3, {}), ReadLine(600, 3, {.line_offset = 10})});
  std::optional<ClientRing> ring(std::in_place, kBlock, 2);
  std::optional<ClientMeta> meta(std::in_place);
  const std::u16string ring_name = ring->name(), meta_name = meta->name();
  ASSERT_EQ(Read(*ring, *meta), S_OK);
  ring.reset();
  meta.reset();

  const ClientRing layout(600, 3);
  ClientRing again(ring_name, layout);
  ClientMeta meta_again(meta_name, 0x200000);
  EXPECT_EQ(Read(again, meta_again), S_OK);
  EXPECT_EQ(ReadCapacities(), (std::vector<size_t>{1000, 600}));
  std::vector<FilledBlock> blocks = again.TakeAll();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].data, std::vector<BYTE>(600, 2));
  const MetaContents m = meta_again.Read();
  EXPECT_EQ(CountResults(m.xml), 1);
  EXPECT_NE(m.xml.find(u"<LineOffset>10<"), std::u16string::npos);

  platform::CallerIdentity other = platform::own_identity();
  ++other.user_id;
  {
    platform::ScopedCallerIdentity as_other(other);
    log_.Take();
    EXPECT_EQ(Read(again, meta_again), E_ACCESSDENIED);
    EXPECT_EQ(log_.Take(), std::vector<std::string>{"1|raw_Read failed to create VBuffer"});
  }
  Script({ReadLine(600, 3, {.line_offset = 20})});
  EXPECT_EQ(Read(again, meta_again), S_OK);
  blocks = again.TakeAll();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].line_offset, 20);
}

// Unlocking or closing the scanner lets go of the buffers it kept mapped
// for the next Read, so a ring the client dropped leaves the service too.
TEST_F(ReadTest, UnlockAndCloseLetGoOfTheKeptBuffers) {
  const auto mapped_here = [](const std::filesystem::path& file) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
      if (line.find(file.string()) != std::string::npos) return true;
    }
    return false;
  };
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "unlock");
    LONG status = 0;
    if (close) {
      ASSERT_EQ(object_->LockScanner(kPidA, &status, 1000), S_OK);
    }
    Script({ReadLine(1000, 3, {})});
    std::optional<ClientRing> ring(std::in_place, kBlock, 2);
    ClientMeta meta;
    const std::filesystem::path file = platform::testing::mapping_file(platform::to_utf8(ring->name()));
    ASSERT_EQ(Read(*ring, meta), S_OK);
    ring.reset();
    EXPECT_TRUE(mapped_here(file)) << "kept for the next Read";
    EXPECT_EQ(close ? CallControl(object_.get(), QRMHAL_CC_CLOSE).hr : object_->UnlockScanner(&status), S_OK);
    EXPECT_FALSE(mapped_here(file));
  }
}

// The scan state belongs to the object whose Read set it, whatever owner
// process id that object carries by then.
TEST_F(ReadTest, ScanStateFollowsTheObjectThatRead) {
  Script({ReadLine(1000, 3, {})});
  ClientRing ring(kBlock, 2);
  ClientMeta meta;
  EXPECT_EQ(Read(ring, meta), S_OK);
  platform::ComPtr<IQRMHAL> other = CreateScannerObject();
  EXPECT_EQ(CallControl(other.get(), QRMHAL_CC_OPEN).hr, QRMHAL_BUSY);

  platform::Variant pid{ULONG{kPidB}};
  platform::Variant out;
  EXPECT_EQ(CallControl(object_.get(), QRMHAL_CC_SET_PROCESS_ID, nullptr, pid.get(), out.get()).hr, S_OK);
  LONG status = 0;
  EXPECT_EQ(object_->UnlockScanner(&status), S_OK);
  EXPECT_FALSE(ScanState::Instance().InProgress());
  EXPECT_EQ(CallControl(other.get(), QRMHAL_CC_OPEN).hr, S_OK);
}

// Code 16 makes a ring the client attaches to by the reply's name; Read
// fills it even for a caller that is not the ring's creator, until code 17
// releases it.
TEST_F(ReadTest, RingOfCode16IsAttachedByNameAndReleasedByCode17) {
  Script({ReadLine(1000, 3, {})});
  const ControlCall made = CallControl(object_.get(), QRMHAL_CC_ALLOCATE_RBLOCKS,
                                       u"<Allocate><MemSize>3500</MemSize><BlockSize>1000</BlockSize></Allocate>");
  ASSERT_EQ(made.hr, S_OK);
  const std::u16string reply = made.xml_out.str();
  ASSERT_TRUE(reply.starts_with(u"<Buffer><Name>") && reply.ends_with(u"</Name></Buffer>"));
  const std::u16string name = reply.substr(14, reply.size() - 14 - 16);
  ClientRing ring(name);
  platform::CallerIdentity other = platform::own_identity();
  ++other.user_id;
  {
    platform::ScopedCallerIdentity as_other(other);
    EXPECT_EQ(Read(name, u"None", 3), S_OK);
  }
  const std::vector<FilledBlock> blocks = ring.TakeAll();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].data.size(), 1000u);

  // The exception covers the ring only: the client's metadata buffer is
  // checked all the same.
  ClientMeta meta;
  {
    platform::ScopedCallerIdentity as_other(other);
    log_.Take();
    EXPECT_EQ(Read(name, meta.name(), 3), E_ACCESSDENIED);
    EXPECT_EQ(log_.Take(), std::vector<std::string>{"1|raw_Read failed to create Meta VBuffer"});
  }

  EXPECT_EQ(CallControl(object_.get(), QRMHAL_CC_FREE_RBLOCKS).hr, S_OK);
  platform::ScopedCallerIdentity as_other(other);
  EXPECT_EQ(Read(name, u"None", 3), E_ACCESSDENIED);
}

TEST_F(ReadTest, Code16WithoutASizeAllocatesNothingAndRefusesBadSizes) {
  const ControlCall absent =
      CallControl(object_.get(), QRMHAL_CC_ALLOCATE_RBLOCKS, u"<Allocate><MemSize>4000</MemSize></Allocate>");
  EXPECT_EQ(absent.hr, S_OK);
  EXPECT_TRUE(absent.xml_out.is_null());

  const char16_t* refused[] = {
      u"<Allocate><MemSize>4000</MemSize><BlockSize>0</BlockSize></Allocate>",
      u"<Allocate><MemSize>4000</MemSize><BlockSize>-5</BlockSize></Allocate>",
      u"<Allocate><MemSize>0</MemSize><BlockSize>1000</BlockSize></Allocate>",
      u"<Allocate><MemSize>999</MemSize><BlockSize>1000</BlockSize></Allocate>",
      u"<Allocate><MemSize>8589934592</MemSize><BlockSize>1</BlockSize></Allocate>",
      u"<Allocate><MemSize>4000</MemSize><BlockSize>1k</BlockSize></Allocate>",
      u"<Allocate><MemSize>4000",
  };
  for (const char16_t* xml : refused) {
    SCOPED_TRACE(platform::to_utf8(xml));
    log_.Take();
    const ControlCall call = CallControl(object_.get(), QRMHAL_CC_ALLOCATE_RBLOCKS, xml);
    EXPECT_EQ(call.hr, E_INVALIDARG);
    EXPECT_TRUE(call.xml_out.is_null());
    EXPECT_TRUE(Contains(log_.Take(), "1|QRMHAL_CC_ALLOCATE_RBLOCKS problem with strXMLIn"));
  }

  // A ring of at most 64 MiB; a larger one is refused before anything is
  // reserved.
  const ControlCall largest =
      CallControl(object_.get(), QRMHAL_CC_ALLOCATE_RBLOCKS,
                  u"<Allocate><MemSize>67108864</MemSize><BlockSize>1048576</BlockSize></Allocate>");
  EXPECT_EQ(largest.hr, S_OK);
  EXPECT_FALSE(largest.xml_out.is_null());
  log_.Take();
  const ControlCall over =
      CallControl(object_.get(), QRMHAL_CC_ALLOCATE_RBLOCKS,
                  u"<Allocate><MemSize>67108865</MemSize><BlockSize>1048576</BlockSize></Allocate>");
  EXPECT_EQ(over.hr, HRESULT_FROM_WIN32(1816));  // ERROR_NOT_ENOUGH_QUOTA
  EXPECT_TRUE(over.xml_out.is_null());
  EXPECT_TRUE(
      Contains(log_.Take(), "1|QRMHAL_CC_ALLOCATE_RBLOCKS refused a ring of 67108865 bytes: the most is 67108864"));
}

}  // namespace
}  // namespace servicetest
