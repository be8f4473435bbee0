/*
 * Builds the client end of a Read for tests and reads back what the service wrote into it.
 * ClientRing either allocates a fresh ring of raster blocks, opens a buffer by name, or copies
 * another ring's buffer under a new name, then attaches an IRasterBlocks consumer to it. Take and
 * TakeAll drain filled blocks, copying each block's bytes and descriptor values before freeing it.
 * ClientMeta creates a named metadata buffer and reads back the header, the UTF-16 XML and the
 * background bytes the header locates. Failures are reported through gtest expectations rather
 * than exceptions, so an object can remain with null interface pointers after a failed step.
 */
#include "read_client.h"

#include <atomic>
#include <cstring>

#include "common/xml_store.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/process.h"
#include "platform/wide_string.h"
#include "service_fixture.h"

namespace servicetest {

namespace {

// Every test object comes from CoCreateInstance with CLSCTX_ALL; callers check the pointer before
// using it.
template <class T>
HRESULT Create(REFCLSID clsid, REFIID iid, platform::ComPtr<T>& object) {
  return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, object.put_void());
}

// Names are kept apart within the process by the atomic counter and across processes by the
// process id; the counter is pre-incremented, so process 4321's second call gives
// u"MK900Meta.4321.2".
std::u16string FreshMetaName() {
  static std::atomic<int> counter{0};
  return u"MK900Meta." + platform::to_utf16(std::to_string(platform::current_process_id())) + u"." +
         platform::to_utf16(std::to_string(++counter));
}

}  // namespace

// The name is read back from the ring's underlying buffer, so another client can open the same
// mapping by that name.
ClientRing::ClientRing(ULONGLONG block_size, ULONG count) {
  EXPECT_EQ(Create(CLSID_RasterBlocks, IID_IRasterBlocks, ring_), S_OK);
  // Without the ring object nothing else can be queried; name_ then stays empty and Take returns
  // false.
  if (!ring_) return;
  EXPECT_EQ(ring_->Allocate(block_size, count), S_OK);
  EXPECT_EQ(ring_->QueryInterface(IID_IRasterBlock, block_.put_void()), S_OK);
  platform::ComPtr<IUnknown> buffer;
  platform::ComPtr<IVBufferName> named;
  platform::Bstr name;
  EXPECT_EQ(ring_->GetBuffer(buffer.put()), S_OK);
  EXPECT_EQ(buffer->QueryInterface(IID_IVBufferName, named.put_void()), S_OK);
  EXPECT_EQ(named->GetBufferName(name.out()), S_OK);
  name_ = name.str();
}

ClientRing::ClientRing(const std::u16string& name) : name_(name) {
  platform::ComPtr<IVBuffer> buffer;
  EXPECT_EQ(Create(CLSID_VBuffer, IID_IVBuffer, buffer), S_OK);
  if (!buffer) return;
  platform::Bstr text(name);
  EXPECT_EQ(buffer->Open(text.get()), S_OK);
  Attach(buffer.get());
}

// The new buffer gets the layout ring's whole buffer, byte for byte, so the ring starts in the
// layout's state under a different name.
ClientRing::ClientRing(const std::u16string& name, const ClientRing& layout) : name_(name) {
  platform::ComPtr<IUnknown> source_object;
  platform::ComPtr<IVBuffer> source, buffer;
  ULONGLONG size = 0;
  const platform::Bstr text(name);
  BYTE* from = nullptr;
  BYTE* to = nullptr;
  // The chain stops at the first failing step, so size, from and to are used only when every step
  // succeeded; a null view counts as failure even when Map returns S_OK.
  const bool made = layout.ring_->GetBuffer(source_object.put()) == S_OK &&
                    source_object->QueryInterface(IID_IVBuffer, source.put_void()) == S_OK &&
                    source->GetSize(&size) == S_OK && Create(CLSID_VBuffer, IID_IVBuffer, buffer) == S_OK &&
                    buffer->Create(size, text.get()) == S_OK && source->Map(0, size, &from) == S_OK && from &&
                    buffer->Map(0, size, &to) == S_OK && to;
  EXPECT_TRUE(made);
  if (!made) return;
  std::memcpy(to, from, size);
  source->Unmap(from);
  buffer->Unmap(to);
  Attach(buffer.get());
}

// Used by both name-based constructors; a failed Create leaves ring_ null, which Take treats as no
// filled block.
void ClientRing::Attach(IVBuffer* buffer) {
  EXPECT_EQ(Create(CLSID_RasterBlocks, IID_IRasterBlocks, ring_), S_OK);
  if (!ring_) return;
  EXPECT_EQ(ring_->Attach(buffer), S_OK);
  EXPECT_EQ(ring_->QueryInterface(IID_IRasterBlock, block_.put_void()), S_OK);
}

bool ClientRing::Take(FilledBlock& b, ULONG wait_ms) {
  // A positive wait blocks in WaitFilledBlock for up to wait_ms; zero checks NextFilledBlock once
  // without waiting.
  if (!ring_ || (wait_ms > 0 ? ring_->WaitFilledBlock(wait_ms) : ring_->NextFilledBlock()) != S_OK) return false;
  ULONGLONG size = 0;
  EXPECT_EQ(ring_->GetDataSize(&size), S_OK);
  // The data is resized even when the size is zero, so a reused FilledBlock never keeps an earlier
  // block's bytes.
  b.data.assign(size, 0);
  if (size > 0) {
    BYTE* view = nullptr;
    EXPECT_EQ(ring_->MapBlock(0, size, &view), S_OK);
    if (view) std::memcpy(b.data.data(), view, size);
    ring_->UnmapBlock(view);
  }
  // The descriptor values are read through the IRasterBlock view of the same ring; their results
  // are not checked, so a failing getter leaves whatever value b already held.
  IRasterBlock& v = *block_.get();
  v.GetCompression(&b.compression);
  v.GetPixels(&b.pixels);
  v.GetInterleave(&b.interleave);
  v.GetBytesPerLine(&b.bytes_per_line);
  v.GetPage(&b.page);
  v.GetImage(&b.image);
  v.GetSide(&b.side);
  v.GetLineOffset(&b.line_offset);
  v.GetNumberOfLines(&b.number_of_lines);
  v.GetWidth(&b.width);
  v.GetLength(&b.length);
  v.GetXResolution(&b.x_resolution);
  v.GetBitsPerPixel(&b.bits_per_pixel);
  v.GetErrorCode(&b.error_code);
  v.GetBoundary(&b.boundary);
  v.GetAlignment(&b.alignment);
  v.GetLineOrder(&b.line_order);
  v.GetPixelOrder(&b.pixel_order);
  v.GetPixelGender(&b.pixel_gender);
  v.GetBitOrder(&b.bit_order);
  v.GetLeft(&b.left);
  v.GetTop(&b.top);
  v.GetYResolution(&b.y_resolution);
  v.GetLinesPerSide(&b.lines_per_side);
  v.GetSideOrder(&b.side_order);
  ring_->GetRingBoundary(&b.ring_boundary);
  // The block is freed only after its bytes and values are copied.
  EXPECT_EQ(ring_->FreeBlock(), S_OK);
  return true;
}

std::vector<FilledBlock> ClientRing::TakeAll() {
  std::vector<FilledBlock> blocks;
  // Each moved-from b is refilled by the next Take; the loop ends at the first Take that finds no
  // filled block.
  for (FilledBlock b; Take(b);) blocks.push_back(std::move(b));
  return blocks;
}

ClientMeta::ClientMeta(ULONGLONG size) : ClientMeta(FreshMetaName(), size) {}

ClientMeta::ClientMeta(std::u16string name, ULONGLONG size) : name_(std::move(name)) {
  EXPECT_EQ(Create(CLSID_VBuffer, IID_IVBuffer, buffer_), S_OK);
  platform::Bstr text(name_);
  if (buffer_) {
    EXPECT_EQ(buffer_->Create(size, text.get()), S_OK);
  }
}

MetaContents ClientMeta::Read() const {
  MetaContents contents;
  BYTE* view = nullptr;
  // Only the header is mapped first, because its fields decide how much of the buffer the second
  // map must cover.
  if (buffer_->Map(0, sizeof(MetaBufferHeader), &view) != S_OK || !view) return contents;
  std::memcpy(&contents.header, view, sizeof contents.header);
  buffer_->Unmap(view);
  const uint64_t length = MetaBufferLength(contents.header);
  ULONGLONG size = 0;
  buffer_->GetSize(&size);
  // The XML must follow the header directly and hold at least its two-byte terminator, and the
  // whole length must fit the buffer; otherwise only the header is returned.
  if (contents.header.xml_offset != sizeof(MetaBufferHeader) || contents.header.xml_bytes < 2 || length > size) {
    ADD_FAILURE() << "metadata header out of bounds";
    return contents;
  }
  EXPECT_EQ(buffer_->Map(0, length, &view), S_OK);
  const auto* text = reinterpret_cast<const char16_t*>(view + contents.header.xml_offset);
  // xml_bytes counts the terminator, so 10 bytes give 4 characters and the u'\0' checked next.
  contents.xml.assign(text, contents.header.xml_bytes / 2 - 1);
  EXPECT_EQ(text[contents.header.xml_bytes / 2 - 1], u'\0');
  const BYTE* background = view + contents.header.background_offset;
  contents.background.assign(background, background + contents.header.background_bytes);
  buffer_->Unmap(view);
  return contents;
}

bool ClientMeta::Untouched() const {
  BYTE* view = nullptr;
  if (buffer_->Map(0, sizeof(MetaBufferHeader), &view) != S_OK || !view) return false;
  bool zero = true;
  // One nonzero header byte makes the buffer count as written.
  for (size_t i = 0; i < sizeof(MetaBufferHeader); ++i) zero = zero && view[i] == 0;
  buffer_->Unmap(view);
  return zero;
}

// Returns an empty pointer only when no scanner object can be made; open and lock failures are
// expectations, so the object is returned either way.
platform::ComPtr<IQRMHAL> OpenLockedObject(LONG pid) {
  platform::ComPtr<IQRMHAL> object = CreateScannerObject();
  if (!object) return {};
  EXPECT_EQ(CallControl(object.get(), QRMHAL_CC_OPEN).hr, S_OK);
  LONG status = 0;
  EXPECT_EQ(object->LockScanner(pid, &status, 1000), S_OK);
  return object;
}

std::u16string StreamSettings(const char16_t* stream, int dpi) {
  return u"<Scanner><DocumentSources><List><Item ID=\"Flatbed\" IsSet=\"true\"><ImageSources><List>"
         u"<Item ID=\"Front10\" IsSet=\"true\"><Streams><List><Item ID=\"" +
         std::u16string(stream) + u"\" IsSet=\"true\"><Resolutions><Enum><Value IsCurrent=\"true\">" +
         platform::to_utf16(std::to_string(dpi)) +
         u"</Value></Enum></Resolutions></Item></List></Streams></Item></List></ImageSources></Item></List>"
         u"</DocumentSources></Scanner>";
}

// Returns -1 when the text does not parse or has no root, and 0 for a document with no Result
// element.
int CountResults(const std::u16string& operation) {
  MSXML6StoreSTL store;
  if (!store.LoadFromString(operation.c_str()) || !store.SeekRoot()) return -1;
  int count = 0;
  for (bool found = store.Seek(u"/Operation/Result"); found; found = store.SeekNextMatch()) ++count;
  return count;
}

}  // namespace servicetest
