// An outer object for tests of classes that can be aggregated: it answers
// IUnknown itself and everything else through the inner object it holds,
// and counts its own references.
#pragma once

#include "platform/com_interfaces.h"
#include "platform/com_ptr.h"

namespace platform::testing {

class OuterUnknown final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return inner_->QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override { return --references_; }

  ComPtr<IUnknown> inner_;
  ULONG references_ = 1;
};

}  // namespace platform::testing
