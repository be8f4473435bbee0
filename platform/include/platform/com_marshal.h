// The marshaller of dispatch interfaces between a client and a local server.
//
// An interface that crosses processes is described once, by its owner, in a
// table: its IID and, per method, the vtable slot and each parameter's kind
// and direction. Both processes register the same table
// (register_marshal_table). The client gets proxies (RemoteObject<I, IID_I>, one
// line per method that forwards to call()); the server's stub calls the
// object through the table. IDispatch itself is not marshalled: a proxy
// answers E_NOTIMPL for its four methods, and a remote QueryInterface for
// it answers E_NOINTERFACE.
//
// Kinds and what travels:
//   kLongIn, kDwordIn      the value, in
//   kLongOut               LONG*: out; a null pointer stays null at the callee
//   kBstrIn                BSTR: in; null and "" stay distinct
//   kBstrOut               BSTR*: out only; the callee starts with null and
//                          what it leaves comes back (the caller frees it)
//   kVariantIn             VARIANT*: in only
//   kVariantInOut          VARIANT*: in, changed in place by the callee, back
//                          by its vt after the call (the proxy clears the
//                          caller's old contents first)
// VARIANT kinds on the wire: VT_EMPTY, VT_I4, VT_UI4, VT_I8, VT_BSTR and
// one-dimensional VT_ARRAY|VT_UI1 with lower bound 0 (fFeatures does not
// travel). A BSTR or array may hold at most 16 MiB, a frame 64 MiB. What
// the sending side cannot marshal fails the call there: DISP_E_BADVARTYPE
// for another kind, E_OUTOFMEMORY for a size over a limit. Out arguments
// come back whatever the HRESULT; HRESULTs travel bit-exact.
//
// Failures of the connection: RPC_E_DISCONNECTED once the server is gone;
// RPC_X_BAD_STUB_DATA for a reply that does not fit the table.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/com_interfaces.h"

namespace platform {

enum class WireKind : uint8_t {
  kLongIn = 1,
  kDwordIn,
  kLongOut,
  kBstrIn,
  kBstrOut,
  kVariantIn,
  kVariantInOut,
};

// A method takes at most this many marshalled parameters.
inline constexpr size_t kMaxMarshalArguments = 8;
// The most bytes one BSTR or array may hold on the wire.
inline constexpr uint32_t kMaxMarshalValueBytes = 16u << 20;

// One argument as the stub holds it for the call: the storage its pointer
// parameters point into.
struct StubArgument {
  WireKind kind{};
  bool null = false;  // a null pointer (or a null BSTR for kBstrIn)
  LONG number = 0;
  BSTR text = nullptr;
  VARIANT variant{};
};

struct MarshalMethod {
  UINT slot;
  std::span<const WireKind> kinds;
  // Calls the method on `object` (the interface's pointer) with `arguments`,
  // whose kinds the stub has checked against `kinds`.
  HRESULT (*invoke)(void* object, StubArgument* arguments);
};

namespace detail {
class RemoteObjectCore;
}

struct MarshalTable {
  IID iid;
  std::span<const MarshalMethod> methods;
  // Makes the proxy for an object of the interface (RemoteObject<I, IID>).
  IUnknown* (*make_proxy)(std::unique_ptr<detail::RemoteObjectCore> core);
};

// Makes `table` known to this process's marshaller; both the client and
// the server register the interfaces they pass. The table must outlive the
// process's COM use (a static constant).
void register_marshal_table(const MarshalTable& table);
// Forgets `table` again: a library that registered its own copy does so
// before it is unloaded.
void unregister_marshal_table(const MarshalTable& table);

// --- building the table ---

namespace detail {

template <WireKind Kind, class Parameter>
constexpr bool kind_fits() {
  switch (Kind) {
    case WireKind::kLongIn: return std::is_same_v<Parameter, LONG>;
    case WireKind::kDwordIn: return std::is_same_v<Parameter, DWORD>;
    case WireKind::kLongOut: return std::is_same_v<Parameter, LONG*>;
    case WireKind::kBstrIn: return std::is_same_v<Parameter, BSTR>;
    case WireKind::kBstrOut: return std::is_same_v<Parameter, BSTR*>;
    case WireKind::kVariantIn:
    case WireKind::kVariantInOut: return std::is_same_v<Parameter, VARIANT*>;
  }
  return false;
}

template <class Parameter>
Parameter stub_parameter(StubArgument& a) {
  if constexpr (std::is_same_v<Parameter, LONG>) {
    return a.number;
  } else if constexpr (std::is_same_v<Parameter, DWORD>) {
    return static_cast<DWORD>(a.number);
  } else if constexpr (std::is_same_v<Parameter, LONG*>) {
    return a.null ? nullptr : &a.number;
  } else if constexpr (std::is_same_v<Parameter, BSTR>) {
    return a.text;
  } else if constexpr (std::is_same_v<Parameter, BSTR*>) {
    return a.null ? nullptr : &a.text;
  } else {
    return a.null ? nullptr : &a.variant;
  }
}

template <class>
struct MethodType;
template <class I, class... P>
struct MethodType<HRESULT (I::*)(P...)> {
  using Interface = I;
  using Parameters = std::tuple<P...>;
};

template <auto Method, size_t... Index>
HRESULT invoke_method(void* object, StubArgument* arguments, std::index_sequence<Index...>) {
  using Type = MethodType<decltype(Method)>;
  auto* target = static_cast<typename Type::Interface*>(object);
  return (target->*Method)(stub_parameter<std::tuple_element_t<Index, typename Type::Parameters>>(arguments[Index])...);
}

template <WireKind... Kinds>
inline constexpr std::array<WireKind, sizeof...(Kinds)> kKinds{Kinds...};

}  // namespace detail

// The table entry of `Method` (a pointer to the interface's member) at
// vtable slot `slot`, with one kind per parameter in order.
template <auto Method, WireKind... Kinds>
constexpr MarshalMethod marshal_method(UINT slot) {
  using Parameters = typename detail::MethodType<decltype(Method)>::Parameters;
  static_assert(std::tuple_size_v<Parameters> == sizeof...(Kinds), "one kind per parameter");
  static_assert(sizeof...(Kinds) <= kMaxMarshalArguments);
  return [&]<size_t... Index>(std::index_sequence<Index...>) {
    static_assert((detail::kind_fits<Kinds, std::tuple_element_t<Index, Parameters>>() && ...),
                  "a kind does not fit its parameter's type");
    return MarshalMethod{slot, detail::kKinds<Kinds...>, [](void* object, StubArgument* arguments) {
                           return detail::invoke_method<Method>(object, arguments,
                                                                std::make_index_sequence<sizeof...(Kinds)>{});
                         }};
  }
  (std::make_index_sequence<sizeof...(Kinds)>{});
}

// --- the proxy side ---

// One argument of a proxy's call, pointing at the caller's own value.
struct ProxyArgument {
  LONG number = 0;
  const void* in = nullptr;  // BSTR or VARIANT* of an in argument
  void* out = nullptr;       // LONG*, BSTR* or VARIANT* of an out argument
};

inline ProxyArgument proxy_argument(LONG value) { return {value, nullptr, nullptr}; }
inline ProxyArgument proxy_argument(DWORD value) { return {static_cast<LONG>(value), nullptr, nullptr}; }
inline ProxyArgument proxy_argument(LONG* value) { return {0, nullptr, value}; }
inline ProxyArgument proxy_argument(BSTR value) { return {0, value, nullptr}; }
inline ProxyArgument proxy_argument(BSTR* value) { return {0, nullptr, value}; }
inline ProxyArgument proxy_argument(VARIANT* value) { return {0, value, value}; }

namespace detail {

// The connection end of one remote object (runtime internal).
class RemoteObjectCore {
 public:
  virtual ~RemoteObjectCore() = default;
  virtual const MarshalTable* table() const = 0;
  // A proxy of another interface of the same object, or this one.
  virtual HRESULT query(REFIID riid, void** ppv) = 0;
  virtual HRESULT call(const MarshalMethod& method, std::span<ProxyArgument> arguments) = 0;
};

}  // namespace detail

namespace detail {

// The IUnknown of the runtime's proxies: IUnknown and `Iid` answer the
// proxy itself, other interfaces other_interface(); the last Release
// deletes it.
template <class Interface, const IID& Iid>
class ProxyUnknown : public Interface {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != Iid) return other_interface(riid, ppv);
    this->AddRef();
    *ppv = static_cast<Interface*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ProxyUnknown() = default;
  virtual HRESULT other_interface(REFIID, void**) { return E_NOINTERFACE; }

 private:
  std::atomic<ULONG> references_{1};
};

}  // namespace detail

// The proxy of interface I (derived from IDispatch) whose IID is `Iid`: the
// interface's owner derives from it and forwards each method with call().
// It lives until its last Release, which releases the server's object.
template <class I, const IID& Iid>
class RemoteObject : public detail::ProxyUnknown<I, Iid> {
 public:
  explicit RemoteObject(std::unique_ptr<detail::RemoteObjectCore> core) : core_(std::move(core)) {}

  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPCOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

 protected:
  HRESULT other_interface(REFIID riid, void** ppv) override { return core_->query(riid, ppv); }
  // Calls the table's method `index` with the caller's arguments.
  template <class... Arguments>
  HRESULT call(size_t index, Arguments... arguments) {
    std::array<ProxyArgument, sizeof...(Arguments)> packed{proxy_argument(arguments)...};
    return core_->call(core_->table()->methods[index], packed);
  }

 private:
  std::unique_ptr<detail::RemoteObjectCore> core_;
};

// The make_proxy function of a table whose proxy class is P.
template <class P>
IUnknown* make_proxy(std::unique_ptr<detail::RemoteObjectCore> core) {
  return static_cast<IUnknown*>(new P(std::move(core)));
}

}  // namespace platform
