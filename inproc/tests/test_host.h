// A minimal pipeline host for the client's tests: the host object that
// answers the cancel flag, and a raster payload (a ring of raster blocks
// over a fresh mapping, made through the transfer components) whose filled
// blocks the host takes in place.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "mk900/qrm_module.h"
#include "mk900/raster_transfer.h"
#include "platform/com_ptr.h"

namespace inproctest {

class TestHost final : public IQRMModuleHost {
 public:
  void SetCancel(bool cancel) { cancel_ = cancel; }
  int cancel_questions() const { return questions_; }

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPCOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  HRESULT Reserved7() override { return E_NOTIMPL; }
  HRESULT Reserved8() override { return E_NOTIMPL; }
  HRESULT Reserved9() override { return E_NOTIMPL; }
  HRESULT Reserved10() override { return E_NOTIMPL; }
  HRESULT Reserved11() override { return E_NOTIMPL; }
  HRESULT Reserved12() override { return E_NOTIMPL; }
  HRESULT GetCancelRequested(VARIANT_BOOL* cancel) override;

 private:
  std::atomic<bool> cancel_{false};
  std::atomic<int> questions_{0};
};

class Payload {
 public:
  Payload(ULONGLONG block_size = 0x80000, ULONG count = 8);

  IUnknown* get() const { return ring_.get(); }
  // The ring's boundary as the producer last set it.
  LONG Boundary() const;
  // The boundary is the end of the page (3) or of the job (6).
  bool Ended() const;
  // Takes and frees every filled block; their bytes are appended to the
  // page.
  void TakeBlocks();
  // The metadata document on the payload's current block (empty for
  // none); the consumer's freeing of a block drops its document.
  std::u16string Metadata() const;
  // The document the last Produce of ProducePage handed on.
  const std::u16string& last_metadata() const { return last_metadata_; }
  // The byte count of side 0 (front) or 1 (back) background data.
  ULONG BackgroundBytes(LONG side) const;
  const std::vector<BYTE>& page() const { return page_; }

 private:
  platform::ComPtr<IRasterBlocks> ring_;
  platform::ComPtr<IRasterBlock> block_;
  std::vector<BYTE> page_;
  std::u16string last_metadata_;

  friend HRESULT ProducePage(IQRMModule& module, Payload& payload);
};

// Produce until the payload's boundary reaches the end of the page (3) or
// of the job (6), taking the blocks between calls; the last result.
HRESULT ProducePage(IQRMModule& module, Payload& payload);

}  // namespace inproctest
