/*
 * Implements the test host and payload: ProducePage calls the module's Produce repeatedly, saving
 * the current block's metadata and draining filled blocks into the page after each call, until a
 * failure or an end boundary.
 */
#include "test_host.h"

#include <gtest/gtest.h>

#include "platform/bstr.h"
#include "platform/com.h"

namespace inproctest {

HRESULT TestHost::QueryInterface(REFIID riid, void** ppv) {
  // All three interfaces are answered with the same pointer, since the host implements only one.
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IQRMModuleHost) {
    *ppv = static_cast<IQRMModuleHost*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT TestHost::GetCancelRequested(VARIANT_BOOL* cancel) {
  // Each cancel poll is counted so tests can check the module asked.
  ++questions_;
  *cancel = cancel_ ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

Payload::Payload(ULONGLONG block_size, ULONG count) {
  EXPECT_EQ(CoCreateInstance(CLSID_RasterBlocks, nullptr, CLSCTX_ALL, IID_IRasterBlocks, ring_.put_void()), S_OK);
  // If creation failed, the ring stays null and allocation is skipped.
  if (!ring_) return;
  EXPECT_EQ(ring_->Allocate(block_size, count), S_OK);
  EXPECT_EQ(ring_->QueryInterface(IID_IRasterBlock, block_.put_void()), S_OK);
}

LONG Payload::Boundary() const {
  LONG boundary = 0;
  EXPECT_EQ(ring_->GetRingBoundary(&boundary), S_OK);
  return boundary;
}

void Payload::TakeBlocks() {
  while (ring_->NextFilledBlock() == S_OK) {
    ULONGLONG size = 0;
    EXPECT_EQ(ring_->GetDataSize(&size), S_OK);
    // A filled block with no data is freed without being mapped.
    if (size > 0) {
      BYTE* view = nullptr;
      EXPECT_EQ(ring_->MapBlock(0, size, &view), S_OK);
      if (view) page_.insert(page_.end(), view, view + size);
      ring_->UnmapBlock(view);
    }
    EXPECT_EQ(ring_->FreeBlock(), S_OK);
  }
}

std::u16string Payload::Metadata() const {
  platform::Bstr text;
  EXPECT_EQ(block_->GetMetadata(text.out()), S_OK);
  return text.str();
}

bool Payload::Ended() const {
  const LONG boundary = Boundary();
  return boundary == 3 || boundary == 6;
}

ULONG Payload::BackgroundBytes(LONG side) const {
  const BYTE* data = nullptr;
  ULONG count = 0;
  EXPECT_EQ(ring_->GetBackground(side, &data, &count), S_OK);
  return count;
}

HRESULT ProducePage(IQRMModule& module, Payload& payload) {
  // At most 1000 calls; a page that never ends fails the test with E_FAIL.
  for (int calls = 0; calls < 1000; ++calls) {
    const HRESULT hr = module.Produce(payload.get());
    // The metadata is read before TakeBlocks, because freeing a block drops its document.
    payload.last_metadata_ = payload.Metadata();
    payload.TakeBlocks();
    if (hr != S_OK || payload.Ended()) return hr;
  }
  ADD_FAILURE() << "the page did not end";
  return E_FAIL;
}

}  // namespace inproctest
