/*
 * Hands a scanner module a reference-counted dispatch object that answers its cancel question by
 * reading the caller's flag, counting each question when a counter is given. The object starts
 * with one reference and deletes itself when Release brings the count to zero. The reserved slots
 * answer E_NOTIMPL.
 */
#include "module_host.h"

#include "platform/dispatch.h"

namespace scantool {
namespace {

class ModuleHost final : public platform::DispatchObject<IQRMModuleHost> {
 public:
  ModuleHost(const std::atomic<bool>& cancel, std::atomic<unsigned>* questions)
      : DispatchObject<IQRMModuleHost>({}), cancel_(cancel), questions_(questions) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // All three interfaces give the same pointer, and each success adds a reference that the
    // caller must release.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IQRMModuleHost) {
      *ppv = static_cast<IQRMModuleHost*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    // Returns the local count, because the object may already be deleted here.
    if (left == 0) delete this;
    return left;
  }

  HRESULT Reserved7() override { return E_NOTIMPL; }
  HRESULT Reserved8() override { return E_NOTIMPL; }
  HRESULT Reserved9() override { return E_NOTIMPL; }
  HRESULT Reserved10() override { return E_NOTIMPL; }
  HRESULT Reserved11() override { return E_NOTIMPL; }
  HRESULT Reserved12() override { return E_NOTIMPL; }
  HRESULT GetCancelRequested(VARIANT_BOOL* cancel) override {
    if (!cancel) return E_POINTER;
    if (questions_) ++*questions_;
    *cancel = cancel_.load() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

 private:
  ~ModuleHost() = default;

  const std::atomic<bool>& cancel_;
  std::atomic<unsigned>* const questions_;
  std::atomic<ULONG> references_{1};
};

}  // namespace

platform::ComPtr<IQRMModuleHost> make_module_host(const std::atomic<bool>& cancel, std::atomic<unsigned>* questions) {
  return platform::ComPtr<IQRMModuleHost>::attach(new ModuleHost(cancel, questions));
}

}  // namespace scantool
