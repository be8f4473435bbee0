// Read through the real low-level driver and command driver against
// mk900-devsim: a page in colour, grey and line art at boundary 3 into a
// ring a client made, each block's values and boundary codes checked, the
// metadata buffer with one Result per library read and the background data,
// and the image compared with the same page read straight through the
// library's exports.
#include <gtest/gtest.h>

#include "platform/com.h"
#include "platform/process.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"
#include "read_client.h"
#include "service_fixture.h"

namespace servicetest {
namespace {

// The library words the direct reading uses.
constexpr DWORD kOpenWord = 0x48000004;
constexpr DWORD kSetCurrentWord = 0xC000000D;
constexpr DWORD kLockWord = 0x90000001;
constexpr DWORD kUnlockWord = 0x80000002;
constexpr DWORD kCloseWord = 0x80000005;

constexpr ULONGLONG kBlock = 0x80000;
constexpr ULONG kBlocks = 8;
constexpr int kDpi = 100;
// 8.5 by 11 inches at 100 dpi, the width aligned down to the scanner's
// pixel bound.
constexpr LONG kPixels = 848;
constexpr LONG kLines = 1100;

// The page read through the library's exports in this process, as a
// reference for what the service moved into the ring.
std::vector<BYTE> ReadPageDirectly(const std::u16string& path, const std::u16string& settings) {
  const platform::Module lld = platform::Module::load(platform::SystemRoot::system_dir(), LibraryFileName(kLLDName));
  auto* control = lld.function<std::remove_pointer_t<PFN_QRMLLDControl>>("Control");
  auto* read = lld.function<std::remove_pointer_t<PFN_QRMLLDRead>>("Read");
  if (!control || !read) {
    ADD_FAILURE() << "no library";
    return {};
  }
  auto call = [&](void* handle, DWORD word, BSTR xml_in, void* in, size_t in_size, void* out, size_t* out_size) {
    BSTR result = nullptr;
    BSTR xml_out = nullptr;
    const BOOL ok = control(handle, word, xml_in, (word & 0x20000000) ? &xml_out : nullptr, static_cast<BYTE*>(in),
                            in_size, static_cast<BYTE*>(out), out_size, &result);
    SysFreeString(result);
    SysFreeString(xml_out);
    return ok;
  };
  void* handle = nullptr;
  size_t size = sizeof(handle);
  platform::Bstr device(path), document(settings);
  EXPECT_TRUE(call(nullptr, kOpenWord, device.get(), nullptr, 0, &handle, &size));
  call(handle, kSetCurrentWord, document.get(), nullptr, 0, nullptr, nullptr);
  DWORD wait = 1000;
  EXPECT_TRUE(call(handle, kLockWord, nullptr, &wait, sizeof(wait), nullptr, nullptr));
  std::vector<BYTE> page;
  std::vector<BYTE> buffer(kBlock);
  for (DWORD boundary = 1; boundary == 1;) {
    size_t got = buffer.size();
    BSTR meta = nullptr;
    const BOOL ok = read(handle, buffer.data(), &got, &meta, &boundary);
    SysFreeString(meta);
    if (!ok) break;
    page.insert(page.end(), buffer.begin(), buffer.begin() + static_cast<long>(got));
  }
  call(handle, kUnlockWord, nullptr, nullptr, 0, nullptr, nullptr);
  call(handle, kCloseWord, nullptr, nullptr, 0, nullptr, nullptr);
  return page;
}

struct StreamCase {
  const char16_t* stream;
  LONG pixels;  // RGB 0, SingleChannel 2
  LONG bits;
};

class EmulatorReadTest : public EmulatorServiceTest, public ::testing::WithParamInterface<StreamCase> {
 protected:
  void SetUp() override {
    EmulatorServiceTest::SetUp();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  }
  void TearDown() override {
    module_.reset();
    CoFreeUnusedLibraries();
    CoUninitialize();
  }
};

TEST_P(EmulatorReadTest, PageAtBoundaryThreeFillsTheRingAsTheLibraryReadsIt) {
  const StreamCase& c = GetParam();
  const std::u16string settings = StreamSettings(c.stream, kDpi);
  std::vector<BYTE> page;
  MetaContents meta_contents;
  std::vector<FilledBlock> blocks;
  {
    platform::ComPtr<IQRMHAL> object = CreateScannerObject();
    ASSERT_TRUE(object);
    ASSERT_EQ(CallControl(object.get(), QRMHAL_CC_OPEN).hr, S_OK);
    const ControlCall set = CallControl(object.get(), QRMHAL_CC_SET_CURRENT, settings.c_str());
    ASSERT_TRUE(set.hr == S_OK || set.hr == QRMHAL_LLD_FAILED) << set.hr;
    LONG status = 0;
    ASSERT_EQ(object->LockScanner(static_cast<LONG>(platform::current_process_id()), &status, 1000), S_OK);
    ClientRing ring(kBlock, kBlocks);
    ClientMeta meta;
    platform::Bstr raster_name(ring.name()), meta_name(meta.name());
    ASSERT_EQ(object->Read(raster_name.get(), meta_name.get(), 3), S_OK);
    blocks = ring.TakeAll();
    meta_contents = meta.Read();
    EXPECT_EQ(object->UnlockScanner(&status), S_OK);
  }

  const LONG bytes_per_line = kPixels * c.bits / 8;
  ASSERT_FALSE(blocks.empty());
  LONG offset = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(i);
    const FilledBlock& b = blocks[i];
    const bool last = i + 1 == blocks.size();
    // The pattern page is the flatbed's only page: the job ends with it.
    const LONG boundary = last ? 6 : 1;
    EXPECT_EQ(b.boundary, boundary);
    EXPECT_EQ(b.ring_boundary, boundary);
    EXPECT_EQ(b.error_code, 0);
    EXPECT_EQ(b.compression, 0);
    EXPECT_EQ(b.pixels, c.pixels);
    EXPECT_EQ(b.interleave, 0);
    EXPECT_EQ(b.bits_per_pixel, c.bits);
    EXPECT_EQ(b.bytes_per_line, bytes_per_line);
    EXPECT_EQ(b.width, kPixels);
    EXPECT_EQ(b.x_resolution, kDpi);
    EXPECT_EQ(b.page, 1);
    EXPECT_EQ(b.image, 1);
    EXPECT_EQ(b.side, 0);
    EXPECT_EQ(b.line_offset, offset);
    EXPECT_EQ(b.data.size(), size_t(b.number_of_lines) * size_t(bytes_per_line));
    EXPECT_EQ(b.length, last ? kLines : 0);
    offset += b.number_of_lines;
    page.insert(page.end(), b.data.begin(), b.data.end());
  }
  EXPECT_EQ(offset, kLines);

  // One Result per library read, one read per block, and the background
  // data the library prepared for the job.
  const MetaBufferHeader& h = meta_contents.header;
  EXPECT_EQ(h.xml_offset, 40u);
  EXPECT_EQ(h.xml_bytes, 2 * meta_contents.xml.size() + 2);
  EXPECT_EQ(h.background_offset, 40 + h.xml_bytes);
  EXPECT_GT(h.background_bytes, 0u);
  EXPECT_EQ(h.background_bytes % 2, 0u);
  EXPECT_EQ(h.background_sides, 2u);
  EXPECT_EQ(CountResults(meta_contents.xml), static_cast<int>(blocks.size()));

  const std::vector<BYTE> reference = ReadPageDirectly(path_, settings);
  ASSERT_EQ(page.size(), size_t(bytes_per_line) * kLines);
  EXPECT_TRUE(page == reference) << "the ring's page differs from the library's";
}

INSTANTIATE_TEST_SUITE_P(Streams, EmulatorReadTest,
                         ::testing::Values(StreamCase{u"Color10", 0, 24}, StreamCase{u"Gray10", 2, 8},
                                           StreamCase{u"Mono10", 2, 1}),
                         [](const auto& info) { return platform::to_utf8(info.param.stream); });

}  // namespace
}  // namespace servicetest
