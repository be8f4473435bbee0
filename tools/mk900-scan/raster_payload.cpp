/*
 * Builds and queries the ring of raster blocks through COM. make creates the ring, allocates its
 * blocks and reads its buffer's name. reader attaches a second ring object to the same buffer. The
 * accessors read the current block's metadata, the ring's boundary and its background data.
 */
#include "raster_payload.h"

#include "hal_client.h"
#include "platform/bstr.h"
#include "platform/com.h"

namespace scantool {

std::unique_ptr<RasterPayload> RasterPayload::make(ULONGLONG block_bytes, ULONG block_count, std::string& error) {
  std::unique_ptr<RasterPayload> payload(new RasterPayload);
  platform::ComPtr<IUnknown> buffer;
  platform::ComPtr<IVBufferName> named;
  platform::Bstr name;
  // Each step runs only if the previous one succeeded, so hr keeps the first failure for the
  // message.
  HRESULT hr = CoCreateInstance(CLSID_RasterBlocks, nullptr, CLSCTX_ALL, IID_IRasterBlocks, payload->ring_.put_void());
  if (SUCCEEDED(hr)) hr = payload->ring_->Allocate(block_bytes, block_count);
  if (SUCCEEDED(hr)) hr = payload->ring_->QueryInterface(IID_IRasterBlock, payload->block_.put_void());
  if (SUCCEEDED(hr)) hr = payload->ring_->GetBuffer(buffer.put());
  if (SUCCEEDED(hr)) hr = buffer->QueryInterface(IID_IVBufferName, named.put_void());
  if (SUCCEEDED(hr)) hr = named->GetBufferName(name.out());
  if (FAILED(hr)) {
    error = "cannot make the ring of raster blocks: " + result_text(hr);
    return nullptr;
  }
  payload->name_ = name.str();
  payload->block_bytes_ = block_bytes;
  return payload;
}

std::unique_ptr<RasterPayload> RasterPayload::reader(std::string& error) const {
  std::unique_ptr<RasterPayload> reader(new RasterPayload);
  platform::ComPtr<IUnknown> buffer;
  HRESULT hr = CoCreateInstance(CLSID_RasterBlocks, nullptr, CLSCTX_ALL, IID_IRasterBlocks, reader->ring_.put_void());
  // The buffer comes from this object's ring and is attached to the new ring, so both objects
  // share the same blocks.
  if (SUCCEEDED(hr)) hr = ring_->GetBuffer(buffer.put());
  if (SUCCEEDED(hr)) hr = reader->ring_->Attach(buffer.get());
  if (SUCCEEDED(hr)) hr = reader->ring_->QueryInterface(IID_IRasterBlock, reader->block_.put_void());
  if (FAILED(hr)) {
    error = "cannot read the ring of raster blocks: " + result_text(hr);
    return nullptr;
  }
  reader->name_ = name_;
  reader->block_bytes_ = block_bytes_;
  return reader;
}

std::u16string RasterPayload::metadata() const {
  platform::Bstr text;
  // Any result other than S_OK, including other success codes, gives an empty string.
  if (block_->GetMetadata(text.out()) != S_OK) return {};
  return text.str();
}

LONG RasterPayload::boundary() const {
  LONG boundary = 0;
  // The call's result is not checked; the value is 0 if the call leaves it unset.
  ring_->GetRingBoundary(&boundary);
  return boundary;
}

std::span<const BYTE> RasterPayload::background(LONG side) const {
  const BYTE* data = nullptr;
  ULONG count = 0;
  if (ring_->GetBackground(side, &data, &count) != S_OK) return {};
  // The span points at data held by the ring; nothing is copied here.
  return {data, count};
}

}  // namespace scantool
