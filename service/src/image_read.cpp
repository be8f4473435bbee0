// raw_Read: image data from the low-level driver library straight into the
// client's ring of raster blocks, each block described from the library's
// per-read metadata, and the Operation document with the background data in
// the client's metadata buffer.
//
// The client's buffers are its own: they must belong to the calling user
// (the service writes them with its own rights), and every view of them is
// guarded, so a client that shrinks a buffer under the transfer costs that
// Read, not the service.
//
// A client reads a page through many Read calls into the same ring. The
// scanner keeps the buffers of one Read, closed but with their views, for
// the next Read while the same process holds the lock, so that the pages of
// the ring are mapped once and not once per call. The next Read opens each
// name again and checks it as before; the kept view serves only when the
// name still gives the very object it shows, and a lost view is never kept.
// The shape of the library's results learned in one Read is kept with them,
// so that a later Read's results of that shape, its first one too, are taken
// without a DOM.
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "common/xml_store.h"
#include "lld_words.h"
#include "mk900/meta_buffer.h"
#include "mk900/qrmhal.h"
#include "platform/caller_identity.h"
#include "platform/com.h"
#include "raster_block_meta.h"
#include "result_shape.h"
#include "service/qrmhal_scanner.h"
#include "service/scan_state.h"
#include "transfer_objects.h"

namespace {

// The metadata name that asks for no metadata output.
constexpr char16_t kNoMetadata[] = u"None";
// LinesPerSide when a both-sides block's metadata has none.
constexpr int kDefaultLinesPerSide = 16;

template <class T>
HRESULT Create(REFCLSID clsid, REFIID iid, platform::ComPtr<T>& object) {
  return CreateTransferObject(clsid, iid, object.put_void());
}

bool ViewLost(IVBuffer* buffer) {
  BOOL lost = FALSE;
  return buffer && SUCCEEDED(buffer->GetViewLost(&lost)) && lost;
}

}  // namespace

// One Read call: its transfer objects, its descriptor and its background
// data live as long as it does; the client's buffers may be kept after it.
class ImageRead {
 public:
  ImageRead(CQRMHALScannerBase& scanner, BSTR raster_name, BSTR meta_name, LONG session_boundary)
      : s_(scanner),
        raster_name_(platform::bstr_view(raster_name)),
        meta_name_(platform::bstr_view(meta_name)),
        session_boundary_(session_boundary),
        metadata_wanted_(meta_name_ != kNoMetadata) {}

  HRESULT Run();

 private:
  // The buffers and the ring; E_ACCESSDENIED for a buffer of another user.
  HRESULT CreateTransferObjects();
  // Opens the client's buffer of that name into `buffer`, with the kept
  // buffer when it had that name.
  HRESULT OpenClientBuffer(platform::ComPtr<IVBuffer>& buffer, CQRMHALScannerBase::KeptClientBuffer& kept,
                           const std::u16string& name, bool own_ring_allowed);
  bool IsOwnRing(const std::u16string& name);
  // Attaches the ring and runs the transfer; the result of Read.
  HRESULT Transfer();
  // Hands the client's buffers to the scanner for the next Read.
  void KeepClientBuffers();
  void Keep(CQRMHALScannerBase::KeptClientBuffer& kept, const std::u16string& name, platform::ComPtr<IVBuffer>& buffer);
  // The block loop: result of the transfer.
  HRESULT FillBlocks();
  // The fill loop of the current block; false when both loops end.
  bool FillBlock();
  // One library Read into the free part of the block; false when both
  // loops end.
  bool ReadOnce(ULONGLONG block_size, ULONGLONG& free, bool first);
  // The failing library reply: kept in the document, its code on the block,
  // logged.
  void RecordFailure(const platform::Bstr& reply);
  // Takes a library document into the Operation document and makes its
  // values readable: a result of the shape learned earlier in the call (or
  // in an earlier call of the lock) as it stands, any other (and, with
  // `whole`, every one) parsed into the result store. False when it does
  // not parse.
  bool LoadResult(std::u16string_view text, bool whole);
  // A value of the last library document, as GetValueInt reads it.
  int ResultValue(ResultShape::Value value, int fallback);
  bool Describe(bool first);
  bool FetchBackground();
  void WriteMetadata();
  bool Fail(HRESULT hr, const char16_t* line);

  CQRMHALScannerBase& s_;
  // The Results of this call's Operation document, serialised, and the
  // library reply or metadata document being read. Each call has its own,
  // so that a call that runs nested in a pumping wait cannot meet them.
  std::u16string operation_results_;
  bool operation_closed_ = false;
  MSXML6StoreSTL result_store_;
  std::shared_ptr<ResultShape> shape_ = std::make_shared<ResultShape>();
  // Whether the last library document was read through the shape.
  bool from_shape_ = false;
  std::u16string raster_name_;
  std::u16string meta_name_;
  LONG session_boundary_;
  bool metadata_wanted_;

  platform::ComPtr<IVBuffer> raster_;
  platform::ComPtr<IVBuffer> meta_;
  platform::ComPtr<IRasterBlocks> ring_;
  platform::ComPtr<IRasterBlock> block_;
  platform::ComPtr<IRasterBlock> descriptor_;
  DWORD boundary_ = 0xFFFFFFFF;
  HRESULT result_ = S_OK;
  bool background_fetched_ = false;
  std::vector<BYTE> background_;
};

HRESULT CQRMHALScannerBase::raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) {
  return ImageRead(*this, strMMRasterName, strMMMetaData, lSessionBoundary).Run();
}

HRESULT ImageRead::Run() {
  if (!s_.m_bLocked) {
    if (s_.ErrorLogOn()) s_._LogFmtError(u"raw_Read HAL is not locked");
    return QRMHAL_E_NOT_LOCKED;
  }
  if (static_cast<DWORD>(session_boundary_) - 1 > 5) {
    if (s_.ErrorLogOn()) s_._LogFmtError(u"raw_Read Unknown session level 0x%08X", session_boundary_);
    return QRMHAL_E_BAD_BOUNDARY;
  }
  if (const HRESULT hr = CreateTransferObjects(); hr != S_OK) return hr;

  ScanState::Instance().Set(&s_, s_.m_lOwnerPID);
  {
    std::lock_guard lock(s_.m_csRunningRead);
    s_.m_pvReadingHandle = s_.m_pvDevHandle;
    s_.m_bReadCancelled = false;
  }
  const HRESULT hr = Transfer();
  {
    std::lock_guard lock(s_.m_csRunningRead);
    s_.m_pvReadingHandle = nullptr;
  }
  KeepClientBuffers();
  return hr;
}

void CQRMHALScannerBase::CancelRunningRead() {
  std::lock_guard lock(m_csRunningRead);
  if (!m_pvReadingHandle) return;
  m_bReadCancelled = true;
  if (TraceOn()) _LogFmtInfo(u"raw_Read cancelled: its client left");
  BSTR result = nullptr;
  m_pfnControl(m_pvReadingHandle, kLLDCancel, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &result);
  SysFreeString(result);
}

HRESULT ImageRead::Transfer() {
  HRESULT hr = ring_->Attach(raster_.get());
  if (hr == S_OK) hr = ring_->QueryInterface(IID_IRasterBlock, block_.put_void());
  if (hr == S_OK) hr = ring_->CurrentBlockReady();
  if (hr != S_OK) return hr;

  result_ = FillBlocks();
  WriteMetadata();
  return result_ == S_FALSE ? S_OK : result_;
}

HRESULT ImageRead::CreateTransferObjects() {
  // Kept buffers serve only their own names and their lock owner; whatever
  // this call does not take goes.
  CQRMHALScannerBase::KeptClientBuffers kept = std::exchange(s_.m_keptBuffers, {});
  if (kept.owner_pid != s_.m_lOwnerPID) kept = {};
  if (kept.result_shape) shape_ = std::move(kept.result_shape);
  HRESULT hr = OpenClientBuffer(raster_, kept.raster, raster_name_, true);
  if (hr != S_OK) {
    if (s_.ErrorLogOn()) s_._LogFmtError(u"raw_Read failed to create VBuffer");
    return hr;
  }
  hr = metadata_wanted_ ? OpenClientBuffer(meta_, kept.meta, meta_name_, false)
                        : Create(CLSID_VBuffer, IID_IVBuffer, meta_);
  if (hr != S_OK) {
    if (s_.ErrorLogOn()) s_._LogFmtError(u"raw_Read failed to create Meta VBuffer");
    return hr;
  }
  hr = Create(CLSID_RasterBlocks, IID_IRasterBlocks, ring_);
  if (hr != S_OK && s_.ErrorLogOn()) s_._LogFmtError(u"raw_Read failed to create RasterBlocks");
  return hr;
}

HRESULT ImageRead::OpenClientBuffer(platform::ComPtr<IVBuffer>& buffer, CQRMHALScannerBase::KeptClientBuffer& kept,
                                    const std::u16string& name, bool own_ring_allowed) {
  if (kept.buffer && kept.name == name) {
    buffer = std::move(kept.buffer);
  } else if (const HRESULT hr = Create(CLSID_VBuffer, IID_IVBuffer, buffer); hr != S_OK) {
    return hr;
  }
  // Opened by name in every call, the kept buffer too: a client may have
  // made another object under the name since.
  platform::Bstr text(name);
  HRESULT hr = buffer->Open(text.get());
  if (hr != S_OK) return hr;
  if (own_ring_allowed && IsOwnRing(name)) return S_OK;
  DWORD owner = 0;
  hr = buffer->GetOwner(&owner);
  if (hr != S_OK) return hr;
  return owner == platform::caller_identity().user_id ? S_OK : E_ACCESSDENIED;
}

bool ImageRead::IsOwnRing(const std::u16string& name) {
  if (!s_.m_pRasterBlocks) return false;
  platform::ComPtr<IUnknown> buffer;
  platform::ComPtr<IVBufferName> named;
  platform::Bstr own;
  return SUCCEEDED(s_.m_pRasterBlocks->GetBuffer(buffer.put())) && buffer &&
         SUCCEEDED(buffer->QueryInterface(IID_IVBufferName, named.put_void())) &&
         SUCCEEDED(named->GetBufferName(own.out())) && own.view() == name;
}

void ImageRead::KeepClientBuffers() {
  // The ring lets go of its views of the raster buffer first.
  block_.reset();
  ring_.reset();
  if (!s_.m_bLocked) return;
  CQRMHALScannerBase::KeptClientBuffers& kept = s_.m_keptBuffers;
  kept = {};
  kept.owner_pid = s_.m_lOwnerPID;
  Keep(kept.raster, raster_name_, raster_);
  if (metadata_wanted_) Keep(kept.meta, meta_name_, meta_);
  kept.result_shape = std::move(shape_);
}

void ImageRead::Keep(CQRMHALScannerBase::KeptClientBuffer& kept, const std::u16string& name,
                     platform::ComPtr<IVBuffer>& buffer) {
  if (ViewLost(buffer.get()) || buffer->Close() != S_OK) return;
  kept.name = name;
  kept.buffer = std::move(buffer);
}

HRESULT ImageRead::FillBlocks() {
  // A client may free blocks while the call fills others; the call still
  // fills at most as many blocks as the ring holds, so that its Operation
  // document stays as large as one ring's Results.
  ULONG ring_blocks = 0;
  if (const HRESULT hr = ring_->GetBlockCount(&ring_blocks); hr != S_OK) return hr;
  for (ULONG blocks = 1;; ++blocks) {
    if (!FillBlock()) return result_;
    if (result_ != S_OK || static_cast<LONG>(boundary_) >= session_boundary_) return result_;
    result_ = ring_->NextBlock();
    if (result_ != S_OK || blocks >= ring_blocks) return result_;
  }
}

bool ImageRead::FillBlock() {
  ULONGLONG block_size = 0;
  if (const HRESULT hr = ring_->GetBlockSize(&block_size); hr != S_OK) return Fail(hr, nullptr);
  if (const HRESULT hr = ring_->SetDataSize(0); hr != S_OK) return Fail(hr, nullptr);
  ULONGLONG free = block_size;
  for (bool first = true;; first = false) {
    if (!ReadOnce(block_size, free, first)) return false;
    LONG side = -1;
    descriptor_->GetSide(&side);
    if (result_ != S_OK || boundary_ != 1 || side != 2 || free == 0) return true;
  }
}

bool ImageRead::ReadOnce(ULONGLONG block_size, ULONGLONG& free, bool first) {
  BYTE* view = nullptr;
  if (const HRESULT hr = ring_->MapBlock(block_size - free, free, &view); hr != S_OK) return Fail(hr, nullptr);
  if (!view) return Fail(E_OUTOFMEMORY, u"raw_Read failed to map the current RasterBlock");

  if (s_.m_bReadCancelled) {
    ring_->UnmapBlock(view);
    return Fail(E_ABORT, u"raw_Read cancelled");
  }
  size_t size = free;
  BSTR meta = nullptr;
  const BOOL ok = s_.m_pfnRead(s_.m_pvDevHandle, view, &size, &meta, &boundary_);
  platform::Bstr reply;
  reply.attach(meta);
  ring_->UnmapBlock(view);
  if (ViewLost(raster_.get())) return Fail(E_FAIL, u"raw_Read client buffer lost");
  if (!ok) {
    result_ = E_FAIL;
    RecordFailure(reply);
    block_->SetBoundary(static_cast<LONG>(boundary_));
    ring_->SetRingBoundary(static_cast<LONG>(boundary_));
    return false;
  }
  // A read that gives nothing while more data of the image follows would
  // repeat for ever; one that claims more than the room it had would move
  // the next view outside the block.
  if ((size == 0 && boundary_ == 1) || size > free) {
    result_ = E_FAIL;
    if (s_.ErrorLogOn()) {
      s_._LogFmtError(u"raw_Read LLD returned %u bytes for a buffer of %u", static_cast<unsigned>(size),
                      static_cast<unsigned>(free));
    }
    return false;
  }
  ULONGLONG data_size = 0;
  ring_->GetDataSize(&data_size);
  if (const HRESULT hr = ring_->SetDataSize(data_size + size); hr != S_OK) return Fail(hr, nullptr);

  if (!LoadResult(reply.view(), false)) return Fail(E_FAIL, u"raw_Read failed to parse LLD meta data");
  reply = {};
  if (!Describe(first)) return false;
  free -= size;

  LONG side = -1;
  descriptor_->GetSide(&side);
  if (side == 2) {
    LONG bytes_per_line = 0;
    descriptor_->GetBytesPerLine(&bytes_per_line);
    const int64_t lines = ResultValue(ResultShape::Value::kLinesPerSide, kDefaultLinesPerSide);
    if (static_cast<int64_t>(free) < lines * bytes_per_line * 2) free = 0;
  }
  descriptor_->SetBoundary(static_cast<LONG>(boundary_));
  if (const HRESULT hr = block_->CopyFrom(descriptor_.get()); hr != S_OK) {
    return Fail(hr, u"raw_Read failed to copy the RasterBlock Descriptor");
  }
  ring_->SetRingBoundary(static_cast<LONG>(boundary_));
  return FetchBackground();
}

void ImageRead::RecordFailure(const platform::Bstr& reply) {
  if (reply.is_null() || !LoadResult(reply.view(), true)) return;
  MSXML6StoreSTL& result = result_store_;
  block_->SetErrorCode(result.GetValueInt(u"/Result/ErrorCode", 1));
  if (s_.ErrorLogOn()) {
    LONG code = 0;
    block_->GetErrorCode(&code);
    std::u16string description;
    result.GetValue(u"/Result/Description", description);
    s_._LogFmtError(u"raw_Read failed to read from the LLD: Error=0x%08X Description=%s", static_cast<unsigned>(code),
                    description.c_str());
  }
}

bool ImageRead::LoadResult(std::u16string_view text, bool whole) {
  from_shape_ = !whole && shape_->Match(text);
  if (from_shape_) {
    if (!operation_closed_) operation_results_ += text;
    return true;
  }
  MSXML6StoreSTL& result = result_store_;
  const std::u16string document(text);
  if (!result.LoadFromString(document.c_str()) || !result.SeekRoot()) {
    shape_->Forget();
    return false;
  }
  // The node the cursor found first (the document element, or what stands
  // before it) goes into the Operation document as it serialises. An XML
  // declaration cannot go there: the Operation document then takes no
  // further Results, as when its cursor went up to the document node.
  std::u16string node;
  if (result.GetContextXML(node)) {
    const bool declaration = node.starts_with(u"<?xml") && node.size() > 5 && (node[5] == u' ' || node[5] == u'?');
    operation_closed_ = operation_closed_ || declaration;
    if (!operation_closed_) operation_results_ += node;
    shape_->Learn(text, node, result);
  }
  return true;
}

int ImageRead::ResultValue(ResultShape::Value value, int fallback) {
  return from_shape_ ? shape_->Get(value, fallback) : result_store_.GetValueInt(ResultShape::Path(value), fallback);
}

bool ImageRead::Describe(bool first) {
  MSXML6StoreSTL& meta = result_store_;
  if (!descriptor_) {
    if (const HRESULT hr = Create(CLSID_RasterBlockDescriptor, IID_IRasterBlock, descriptor_); hr != S_OK) {
      return Fail(hr, u"raw_Read failed to create RasterBlock Descriptor");
    }
    // The call's first document describes the block in full.
    const char16_t* missing = nullptr;
    const bool copied = from_shape_ ? CopyMetaToRasterBlock(std::as_const(*shape_), *descriptor_.get(), missing)
                                    : CopyMetaToRasterBlock(meta, *descriptor_.get(), missing);
    if (!copied) {
      if (s_.ErrorLogOn()) s_._LogFmtError(u"CopyMetaToRasterBlock failed to read %s", missing);
      return Fail(E_FAIL, u"raw_Read failed to copy the meta data to a RasterBlock Descriptor");
    }
    return true;
  }
  using Value = ResultShape::Value;
  descriptor_->SetPage(ResultValue(Value::kPage, -1));
  descriptor_->SetImage(ResultValue(Value::kImage, -1));
  if (first) {
    descriptor_->SetLineOffset(ResultValue(Value::kLineOffset, -1));
    descriptor_->SetNumberOfLines(ResultValue(Value::kNumberOfLines, -1));
  } else {
    LONG lines = 0;
    descriptor_->GetNumberOfLines(&lines);
    descriptor_->SetNumberOfLines(lines + ResultValue(Value::kNumberOfLines, -1));
  }
  descriptor_->SetLength(ResultValue(Value::kLength, 0));
  LONG side = -1;
  if (!(from_shape_ ? shape_->Side(side) : MetaSide(meta, side))) {
    return Fail(E_FAIL, u"raw_Read failed to get the correct side information");
  }
  descriptor_->SetSide(side);
  descriptor_->SetLinesPerSide(ResultValue(Value::kLinesPerSide, 0));
  descriptor_->SetSideOrder(ResultValue(Value::kSideOrder, 0));
  return true;
}

bool ImageRead::FetchBackground() {
  LONG line_offset = -1;
  descriptor_->GetLineOffset(&line_offset);
  if (background_fetched_ || line_offset != 0 || ResultValue(ResultShape::Value::kImageFromTheStream, 1) != 1) {
    return true;
  }
  // The first call asks for the size the data needs; it fails by design.
  size_t size = 0;
  platform::Bstr xml_out;
  CQRMHALScannerBase::LLDReply reply =
      s_.CallLLD(s_.m_pvDevHandle, kLLDGetBackground, nullptr, xml_out.out(), nullptr, 0, nullptr, &size);
  if (size != 0) {
    background_.resize(size);
    reply =
        s_.CallLLD(s_.m_pvDevHandle, kLLDGetBackground, nullptr, xml_out.out(), nullptr, 0, background_.data(), &size);
  }
  if (size == 0 || !reply.ok || size > background_.size()) {
    background_.clear();
    result_ = E_FAIL;
    RecordFailure(reply.result);
    return false;
  }
  background_.resize(size);
  background_fetched_ = true;
  return true;
}

void ImageRead::WriteMetadata() {
  if (!metadata_wanted_) return;
  const std::u16string xml = operation_results_.empty() ? std::u16string(u"<Operation/>")
                                                        : u"<Operation>" + operation_results_ + u"</Operation>";
  const MetaBufferHeader header = MakeMetaBufferHeader(xml.size(), background_.size());
  BYTE* view = nullptr;
  if (meta_->Map(0, MetaBufferLength(header), &view) != S_OK || !view) return;
  std::memcpy(view, &header, sizeof header);
  std::memcpy(view + header.xml_offset, xml.c_str(), header.xml_bytes);
  if (!background_.empty()) std::memcpy(view + header.background_offset, background_.data(), background_.size());
  meta_->Unmap(view);
  if (ViewLost(meta_.get())) Fail(E_FAIL, u"raw_Read client buffer lost");
}

bool ImageRead::Fail(HRESULT hr, const char16_t* line) {
  result_ = hr;
  if (line && s_.ErrorLogOn()) s_._LogFmtError(u"%s", line);
  return false;
}
