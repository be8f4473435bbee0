// The identity and reference count of a COM object that can be aggregated.
//
// The object's own inner unknown holds the reference count. Standing alone,
// the inner unknown is the controlling unknown, and IUnknown answers with
// the object's main face. Aggregated, the outer object is the controlling
// unknown: the outer object holds the inner unknown, which answers IUnknown
// with itself and every other face as the object's; each face's IUnknown
// methods go to the outer object.
//
// A class derives from Aggregable, names its faces in FindFace and makes
// each face's QueryInterface, AddRef and Release call those of
// controlling(). Its creator hands a new object out through Create.
#pragma once

#include <atomic>
#include <new>

#include "platform/com_interfaces.h"

namespace platform {

class Aggregable {
 public:
  Aggregable(const Aggregable&) = delete;
  Aggregable& operator=(const Aggregable&) = delete;

  // A class's creator: a new `Object(outer)` with the face `riid`. An
  // aggregated object (non-null `outer`) gives its outer object only its
  // inner unknown: CLASS_E_NOAGGREGATION for another face. E_POINTER for a
  // null `ppv`, E_OUTOFMEMORY, or E_NOINTERFACE with the object gone again.
  template <class Object>
  static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    Aggregable* object = new (std::nothrow) Object(outer);
    if (!object) return E_OUTOFMEMORY;
    const HRESULT hr = object->inner_.QueryInterface(riid, ppv);
    object->inner_.Release();
    return hr;
  }

 protected:
  explicit Aggregable(IUnknown* outer) : controlling_(outer ? outer : &inner_) {}
  virtual ~Aggregable() = default;

  // The face that answers `riid`, IUnknown included; null for none.
  virtual IUnknown* FindFace(REFIID riid) = 0;

  IUnknown& controlling() const { return *controlling_; }

 private:
  class Inner final : public IUnknown {
   public:
    explicit Inner(Aggregable& object) : object_(object) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return ++object_.references_; }
    ULONG Release() override;

   private:
    Aggregable& object_;
  };

  Inner inner_{*this};
  IUnknown* const controlling_;
  std::atomic<ULONG> references_{1};
};

}  // namespace platform
