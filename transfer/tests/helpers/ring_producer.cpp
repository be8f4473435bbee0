/*
 * Carries out the producer's side declared in ring_producer.h. attach_producer creates a VBuffer,
 * opens the ring's mapping by name, attaches a RasterBlocks object to that buffer and takes its
 * IRasterBlock face. fill_blocks needs all three. Each step runs only after the ones before it
 * succeeded, so the first failing HRESULT comes back and later members of the producer stay empty.
 */
#include "ring_producer.h"

#include "platform/bstr.h"
#include "platform/com.h"

namespace transfer_test {

HRESULT attach_producer(std::u16string_view name, Producer& producer) {
  HRESULT hr = CoCreateInstance(CLSID_VBuffer, nullptr, CLSCTX_ALL, IID_IVBuffer, producer.buffer.put_void());
  if (SUCCEEDED(hr)) hr = producer.buffer->Open(platform::Bstr(name).get());
  if (SUCCEEDED(hr)) {
    hr = CoCreateInstance(CLSID_RasterBlocks, nullptr, CLSCTX_ALL, IID_IRasterBlocks, producer.ring.put_void());
  }
  if (SUCCEEDED(hr)) hr = producer.ring->Attach(producer.buffer.get());
  if (SUCCEEDED(hr)) hr = producer.ring->QueryInterface(IID_IRasterBlock, producer.block.put_void());
  return hr;
}

HRESULT fill_blocks(Producer& producer, unsigned first, unsigned count, LONG last_boundary) {
  HRESULT hr = S_OK;
  for (unsigned n = first; n < first + count; ++n) {
    // Any answer but S_OK stops the run, S_FALSE included, before the block is mapped or changed.
    if (hr = producer.ring->CurrentBlockReady(); hr != S_OK) return hr;
    ULONGLONG size = 0;
    BYTE* view = nullptr;
    producer.ring->GetBlockSize(&size);
    if (FAILED(hr = producer.ring->MapBlock(0, size, &view))) return hr;
    if (!view) return E_OUTOFMEMORY;
    for (uint64_t i = 0; i < size; ++i) view[i] = pattern_byte(n, i);
    producer.ring->UnmapBlock(view);
    // For example, first = 3 and count = 1 give n = 3 and n + 1 == 4 == first + count, so that
    // block gets last_boundary.
    const LONG boundary = n + 1 == first + count ? last_boundary : 1;
    producer.ring->SetDataSize(size);
    producer.block->SetPage(static_cast<LONG>(n));
    producer.block->SetBoundary(boundary);
    producer.ring->SetRingBoundary(boundary);
    hr = producer.ring->NextBlock();
  }
  return hr;
}

}  // namespace transfer_test
