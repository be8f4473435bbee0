// A base for objects whose IDispatch works from a static table of the
// interface's methods, as there are no type libraries here:
// - GetTypeInfoCount answers 0 and GetTypeInfo TYPE_E_ELEMENTNOTFOUND;
// - GetIDsOfNames finds a method by name, ASCII letters in either case; the
//   DISPIDs are 1, 2, ... in the table's order (the interface's method
//   order); argument names are not known (DISP_E_UNKNOWNNAME);
// - Invoke calls a table entry as a method with positional arguments:
//   DISP_E_MEMBERNOTFOUND for an unknown DISPID or a call that is not
//   DISPATCH_METHOD, DISP_E_NONAMEDARGS, DISP_E_BADPARAMCOUNT for another
//   number of arguments than the entry takes. The entry's function checks
//   the arguments' types (DISP_E_TYPEMISMATCH) and calls the method.
// The derived class implements IUnknown and the interface's own methods.
#pragma once

#include <span>
#include <string_view>

#include "platform/com_interfaces.h"
#include "platform/wide_string.h"

namespace platform {

template <class Interface>
struct DispatchMethod {
  std::u16string_view name;
  UINT argument_count;
  // `result` may be null when the caller wants no result.
  HRESULT (*invoke)(Interface& object, const DISPPARAMS& params, VARIANT* result);
};

// The argument at `position` (0 = the first in the method's order) of a call
// whose argument count Invoke has checked.
inline const VARIANT& dispatch_argument(const DISPPARAMS& params, UINT position) {
  return params.rgvarg[params.cArgs - 1 - position];
}

template <class Interface>
class DispatchObject : public Interface {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_INVALIDARG;
    *count = 0;
    return S_OK;
  }

  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
  }

  HRESULT GetIDsOfNames(REFIID riid, LPCOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (!names || !ids || count == 0) return E_INVALIDARG;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    for (size_t i = 0; i < methods_.size(); ++i) {
      if (equal_ignore_case_ascii(methods_[i].name, wide_view(names[0]))) ids[0] = static_cast<DISPID>(i + 1);
    }
    return ids[0] != DISPID_UNKNOWN && count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
  }

  HRESULT Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (id < 1 || static_cast<size_t>(id) > methods_.size() || !(flags & DISPATCH_METHOD)) {
      return DISP_E_MEMBERNOTFOUND;
    }
    if (!params) return E_INVALIDARG;
    if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    const DispatchMethod<Interface>& method = methods_[static_cast<size_t>(id - 1)];
    if (params->cArgs != method.argument_count) return DISP_E_BADPARAMCOUNT;
    if (result) VariantInit(result);
    return method.invoke(*this, *params, result);
  }

 protected:
  explicit DispatchObject(std::span<const DispatchMethod<Interface>> methods) : methods_(methods) {}
  ~DispatchObject() = default;

 private:
  std::span<const DispatchMethod<Interface>> methods_;
};

}  // namespace platform
