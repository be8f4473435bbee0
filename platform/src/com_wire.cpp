/*
 * Encodes and decodes the frames that carry COM calls between processes: a fixed header, then a
 * body of little-endian integers, GUIDs, length-prefixed UTF-16 byte strings and a few VARIANT
 * kinds. A proxy builds a call body with call_request from a method's argument kinds. The stub
 * side decodes it with read_request into StubArguments and checks it against the method its slot
 * selects in the interface's MarshalTable, and the reply from call_reply is unpacked by
 * take_call_reply into the caller's out pointers. Each argument travels as its kind, a null flag
 * and, unless null, its value. Marshal tables are registered by pointer in a process-wide list
 * under one mutex.
 */
#include "com_wire.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/bstr.h"
#include "platform/variant.h"

namespace platform::detail {
namespace {

constexpr VARTYPE kByteArray = VT_ARRAY | VT_UI1;

// The kinds that carry a value back in the reply; kVariantInOut travels in the request as well.
bool is_out(WireKind kind) {
  return kind == WireKind::kLongOut || kind == WireKind::kBstrOut || kind == WireKind::kVariantInOut;
}

bool known_kind(BYTE kind) {
  // Relies on the wire kinds being numbered without gaps from kLongIn to kVariantInOut.
  return kind >= static_cast<BYTE>(WireKind::kLongIn) && kind <= static_cast<BYTE>(WireKind::kVariantInOut);
}

// The bytes of a one-dimensional byte array with lower bound 0, or nothing.
std::optional<std::span<const BYTE>> array_bytes(SAFEARRAY* array) {
  // Only arrays shaped as SafeArrayCreateVector(VT_UI1, 0, n) makes them are sent, so the receiver
  // can rebuild them with lower bound 0.
  if (!array || array->cDims != 1 || array->cbElements != 1 || array->rgsabound[0].lLbound != 0) return std::nullopt;
  const ULONG count = array->rgsabound[0].cElements;
  // An empty array may have no data; a non-empty one must have it.
  if (count > 0 && !array->pvData) return std::nullopt;
  return std::span<const BYTE>(static_cast<const BYTE*>(array->pvData), count);
}

// Writes one out argument of a reply; the payload follows the null flag.
HRESULT write_out(WireWriter& writer, const StubArgument& a) {
  writer.u8(static_cast<BYTE>(a.kind));
  switch (a.kind) {
    case WireKind::kLongOut:
      writer.u8(a.null);
      if (!a.null) writer.u32(static_cast<DWORD>(a.number));
      return S_OK;
    // A BSTR out's flag tells whether the string is null, not whether the caller passed a pointer;
    // the text follows only for a non-null string.
    case WireKind::kBstrOut: writer.u8(a.text == nullptr); return a.text ? writer.text(a.text) : S_OK;
    default:  // kVariantInOut
      writer.u8(a.null);
      return a.null ? S_OK : writer.variant(a.variant);
  }
}

// Reads one argument as kind, null flag and payload; in a reply (`reply` true) only out kinds may
// appear, and each carries its value.
bool read_argument(WireReader& reader, StubArgument& a, bool reply) {
  BYTE kind = 0, null = 0;
  // An unknown kind or a null flag other than 0 or 1 makes the frame malformed.
  if (!reader.u8(kind) || !known_kind(kind) || !reader.u8(null) || null > 1) return false;
  a.kind = static_cast<WireKind>(kind);
  a.null = null != 0;
  if (reply && !is_out(a.kind)) return false;
  DWORD number = 0;
  switch (a.kind) {
    case WireKind::kLongIn:
    case WireKind::kDwordIn:
      // An in number can never be null and always has its 4 bytes.
      if (a.null || !reader.u32(number)) return false;
      a.number = static_cast<LONG>(number);
      return true;
    case WireKind::kLongOut:
      // In a request a kLongOut has no payload: its null flag only tells whether the caller gave a
      // pointer.
      if (!reply || a.null) return true;
      if (!reader.u32(number)) return false;
      a.number = static_cast<LONG>(number);
      return true;
    case WireKind::kBstrIn:
    case WireKind::kBstrOut:
      // A request's kBstrOut likewise has no text; call_request nulls the caller's string before
      // sending.
      if (a.kind == WireKind::kBstrOut && !reply) return true;
      return a.null || reader.text(a.text);
    default:  // kVariantIn, kVariantInOut
      // kVariantIn and kVariantInOut carry the variant unless null, in requests and replies alike.
      return a.null || reader.variant(a.variant);
  }
}

struct Tables {
  std::mutex mutex;
  std::vector<const MarshalTable*> all;
};

Tables& tables() {
  // Never deleted, so a table can still be unregistered from a static destructor.
  static Tables* registered = new Tables;
  return *registered;
}

}  // namespace

std::array<BYTE, kFrameHeaderSize> encode_header(const FrameHeader& header) {
  WireWriter writer;
  writer.u32(header.length);
  writer.u16(static_cast<WORD>(header.kind));
  // The reserved 16 bits are written as 0; decode_header refuses any other value.
  writer.u16(0);
  writer.u32(header.object);
  writer.u32(header.call);
  std::array<BYTE, kFrameHeaderSize> bytes{};
  std::copy(writer.bytes().begin(), writer.bytes().end(), bytes.begin());
  return bytes;
}

std::optional<FrameHeader> decode_header(std::span<const BYTE, kFrameHeaderSize> bytes) {
  WireReader reader(bytes);
  FrameHeader header;
  WORD kind = 0, reserved = 0;
  reader.u32(header.length);
  reader.u16(kind);
  reader.u16(reserved);
  reader.u32(header.object);
  reader.u32(header.call);
  // Kinds from kCreate to kCall form one range and kReply is accepted apart from it; a body longer
  // than kMaxFrameBody is refused before any of it is read.
  const bool known = (kind >= static_cast<WORD>(FrameKind::kCreate) && kind <= static_cast<WORD>(FrameKind::kCall)) ||
                     kind == static_cast<WORD>(FrameKind::kReply);
  if (!known || reserved != 0 || header.length > kMaxFrameBody) return std::nullopt;
  header.kind = static_cast<FrameKind>(kind);
  return header;
}

void WireWriter::u16(WORD value) {
  // Little-endian: 0x1234 is pushed as 0x34, then 0x12.
  for (int i = 0; i < 2; ++i) bytes_.push_back(static_cast<BYTE>(value >> (8 * i)));
}
void WireWriter::u32(DWORD value) {
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<BYTE>(value >> (8 * i)));
}
void WireWriter::u64(ULONGLONG value) {
  for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<BYTE>(value >> (8 * i)));
}

// Data1 to Data3 little-endian, then Data4's 8 bytes as they are, the layout WireReader::guid
// reads back.
void WireWriter::guid(const GUID& value) {
  u32(value.Data1);
  u16(value.Data2);
  u16(value.Data3);
  bytes_.insert(bytes_.end(), std::begin(value.Data4), std::end(value.Data4));
}

HRESULT WireWriter::text(BSTR value) {
  const UINT length = SysStringByteLen(value);
  // Both limits are checked before anything is written, so a refused string leaves the writer
  // unchanged.
  if (length > kMaxValueBytes || bytes_.size() + length > kMaxFrameBody) return E_OUTOFMEMORY;
  // The length counts bytes, not UTF-16 units.
  u32(length);
  const auto* data = reinterpret_cast<const BYTE*>(value);
  bytes_.insert(bytes_.end(), data, data + length);
  return S_OK;
}

HRESULT WireWriter::variant(const VARIANT& value) {
  // Unsupported kinds, VT_DISPATCH among them, write nothing and give DISP_E_BADVARTYPE.
  switch (value.vt) {
    case VT_EMPTY: u16(value.vt); return S_OK;
    case VT_I4:
    case VT_UI4:
      u16(value.vt);
      // VT_I4 shares the storage with VT_UI4, so ulVal sends a signed value's bits unchanged.
      u32(value.ulVal);
      return S_OK;
    case VT_I8:
      u16(value.vt);
      u64(static_cast<ULONGLONG>(value.llVal));
      return S_OK;
    case VT_BSTR:
      u16(value.vt);
      // A flag byte tells a null BSTR apart from an empty one.
      u8(value.bstrVal == nullptr);
      return value.bstrVal ? text(value.bstrVal) : S_OK;
    case kByteArray: {
      const auto data = array_bytes(value.parray);
      if (!data) return DISP_E_BADVARTYPE;
      // The checks come before vt is written, so a refused array adds nothing.
      if (data->size() > kMaxValueBytes || bytes_.size() + data->size() > kMaxFrameBody) return E_OUTOFMEMORY;
      u16(value.vt);
      u32(static_cast<DWORD>(data->size()));
      bytes_.insert(bytes_.end(), data->begin(), data->end());
      return S_OK;
    }
    default: return DISP_E_BADVARTYPE;
  }
}

bool WireReader::take(size_t count, const BYTE*& data) {
  // Running past the end empties what is left, so every later read on this reader fails too.
  if (count > rest_.size()) {
    rest_ = {};
    return false;
  }
  data = rest_.data();
  rest_ = rest_.subspan(count);
  return true;
}

bool WireReader::u8(BYTE& value) {
  const BYTE* data = nullptr;
  if (!take(1, data)) return false;
  value = data[0];
  return true;
}

bool WireReader::u16(WORD& value) {
  const BYTE* data = nullptr;
  if (!take(2, data)) return false;
  // Bytes 0x34 0x12 read as 0x1234.
  value = static_cast<WORD>(data[0] | data[1] << 8);
  return true;
}

bool WireReader::u32(DWORD& value) {
  const BYTE* data = nullptr;
  if (!take(4, data)) return false;
  value = 0;
  // Built from the highest byte down: bytes 01 02 03 04 give 0x04030201.
  for (int i = 3; i >= 0; --i) value = value << 8 | data[i];
  return true;
}

bool WireReader::u64(ULONGLONG& value) {
  DWORD low = 0, high = 0;
  if (!u32(low) || !u32(high)) return false;
  // Low half first, as WireWriter::u64 writes it.
  value = static_cast<ULONGLONG>(high) << 32 | low;
  return true;
}

bool WireReader::guid(GUID& value) {
  const BYTE* data4 = nullptr;
  if (!u32(value.Data1) || !u16(value.Data2) || !u16(value.Data3) || !take(8, data4)) return false;
  std::memcpy(value.Data4, data4, 8);
  return true;
}

bool WireReader::text(BSTR& value) {
  DWORD length = 0;
  const BYTE* data = nullptr;
  // The length must be even, as UTF-16 text is whole units: 6 bytes make a 3-unit BSTR.
  if (!u32(length) || length > kMaxValueBytes || length % 2 != 0 || !take(length, data)) return false;
  value = SysAllocStringByteLen(reinterpret_cast<const char*>(data), length);
  return value != nullptr;
}

// vt is set only once the whole value has been read, so a failed read leaves vt as it was and no
// half-built value is marked as owned.
bool WireReader::variant(VARIANT& value) {
  WORD vt = 0;
  if (!u16(vt)) return false;
  DWORD number = 0;
  switch (vt) {
    case VT_EMPTY: break;
    case VT_I4:
    case VT_UI4:
      if (!u32(number)) return false;
      value.ulVal = number;
      break;
    case VT_I8: {
      ULONGLONG wide = 0;
      if (!u64(wide)) return false;
      value.llVal = static_cast<LONGLONG>(wide);
      break;
    }
    case VT_BSTR: {
      BYTE null = 0;
      if (!u8(null) || null > 1) return false;
      value.bstrVal = nullptr;
      if (!null && !text(value.bstrVal)) return false;
      break;
    }
    case kByteArray: {
      const BYTE* data = nullptr;
      if (!u32(number) || number > kMaxValueBytes || !take(number, data)) return false;
      // Rebuilt with lower bound 0, the only shape the writer sends.
      SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, number);
      if (!array) return false;
      // An empty array needs no copy; its data pointer may be null.
      if (number > 0) std::memcpy(array->pvData, data, number);
      value.parray = array;
      break;
    }
    default: return false;
  }
  value.vt = vt;
  return true;
}

bool StubArguments::read(WireReader& reader, bool reply) {
  // Frees whatever a previous read left before reading anew.
  clear();
  BYTE count = 0;
  // The count byte may not exceed kMaxMarshalArguments.
  if (!reader.u8(count) || count > kMaxMarshalArguments) return false;
  for (; count_ < count; ++count_) {
    if (!read_argument(reader, items_[count_], reply)) {
      ++count_;  // what it allocated is freed with the rest
      return false;
    }
  }
  return true;
}

bool StubArguments::match(std::span<const WireKind> kinds) const {
  // The four-iterator std::equal also requires equal lengths, so a missing or extra argument fails
  // the match.
  return std::equal(kinds.begin(), kinds.end(), items_.begin(), items_.begin() + count_,
                    [](WireKind kind, const StubArgument& a) { return a.kind == kind; });
}

void StubArguments::clear() {
  // Each slot read so far may own a BSTR or a variant; freeing them and resetting the slot readies
  // it for the next read.
  for (size_t i = 0; i < count_; ++i) {
    SysFreeString(items_[i].text);
    VariantClear(&items_[i].variant);
    items_[i] = StubArgument{};
  }
  count_ = 0;
}

bool read_request(FrameKind kind, std::span<const BYTE> body, const MarshalTable* table, RequestBody& out) {
  WireReader reader(body);
  bool ok = true;
  switch (kind) {
    case FrameKind::kCreate:
    // A create or query body is just the interface id.
    case FrameKind::kQuery: ok = reader.guid(out.iid); break;
    // A lock body is a 0 or 1 flag.
    case FrameKind::kLock: ok = reader.u32(out.lock) && out.lock <= 1; break;
    case FrameKind::kCall: {
      DWORD slot = 0;
      // A call needs the target's marshal table; its body is the method slot, then the arguments.
      ok = table && reader.u32(slot) && out.arguments.read(reader, false);
      if (!ok) break;
      const auto found = std::find_if(table->methods.begin(), table->methods.end(),
                                      [&](const MarshalMethod& m) { return m.slot == slot; });
      out.method = found == table->methods.end() ? nullptr : &*found;
      // The method is found by slot, and the arguments must have exactly its kinds in order.
      ok = out.method && out.arguments.match(out.method->kinds);
      break;
    }
    case FrameKind::kRelease: break;
    // A reply is never a valid request.
    case FrameKind::kReply: ok = false; break;
  }
  // Trailing bytes make any request malformed.
  return ok && reader.at_end();
}

// A reply body: the result, the number of out arguments, then each out argument in order.
std::vector<BYTE> call_reply(HRESULT result, std::span<StubArgument> arguments) {
  WireWriter writer;
  writer.u32(static_cast<DWORD>(result));
  const auto outs = std::count_if(arguments.begin(), arguments.end(), [](auto& a) { return is_out(a.kind); });
  writer.u8(static_cast<BYTE>(outs));
  for (const StubArgument& a : arguments) {
    if (!is_out(a.kind)) continue;
    // If an out value cannot be written, the reply becomes that error with no out arguments, so
    // the caller never sees a partial reply.
    if (const HRESULT hr = write_out(writer, a); FAILED(hr)) {
      WireWriter failure;
      failure.u32(static_cast<DWORD>(hr));
      failure.u8(0);
      return failure.bytes();
    }
  }
  return writer.bytes();
}

HRESULT call_request(const MarshalMethod& method, std::span<ProxyArgument> arguments, std::vector<BYTE>& body) {
  WireWriter writer;
  writer.u32(method.slot);
  writer.u8(static_cast<BYTE>(method.kinds.size()));
  for (size_t i = 0; i < method.kinds.size(); ++i) {
    const WireKind kind = method.kinds[i];
    ProxyArgument& a = arguments[i];
    writer.u8(static_cast<BYTE>(kind));
    HRESULT hr = S_OK;
    switch (kind) {
      case WireKind::kLongIn:
      case WireKind::kDwordIn:
        // Numbers are never sent as null.
        writer.u8(0);
        writer.u32(static_cast<DWORD>(a.number));
        break;
      // Only whether the caller passed a pointer travels; the value comes back in the reply.
      case WireKind::kLongOut: writer.u8(a.out == nullptr); break;
      case WireKind::kBstrOut:
        writer.u8(a.out == nullptr);
        // The caller's string is nulled first, so it stays null if the call fails before a reply
        // fills it.
        if (a.out) *static_cast<BSTR*>(a.out) = nullptr;
        break;
      case WireKind::kBstrIn:
        writer.u8(a.in == nullptr);
        if (a.in) hr = writer.text(static_cast<BSTR>(const_cast<void*>(a.in)));
        break;
      case WireKind::kVariantIn:
      case WireKind::kVariantInOut:
        writer.u8(a.in == nullptr);
        if (a.in) hr = writer.variant(*static_cast<const VARIANT*>(a.in));
        break;
    }
    // A value that cannot be written ends the request and leaves `body` untouched.
    if (FAILED(hr)) return hr;
  }
  body = writer.bytes();
  return S_OK;
}

HRESULT take_call_reply(std::span<const BYTE> body, const MarshalMethod& method, std::span<ProxyArgument> arguments) {
  WireReader reader(body);
  DWORD result = 0;
  StubArguments outs;
  // The whole reply must be well-formed, hold only out kinds and leave no bytes over.
  if (!reader.u32(result) || !outs.read(reader, true) || !reader.at_end()) return RPC_X_BAD_STUB_DATA;
  // A reply without out arguments passes the result through unchanged; call_reply sends one when
  // it could not write the outs.
  if (outs.items().empty()) return static_cast<HRESULT>(result);
  // The out arguments in order, each where the caller's pointer is.
  std::vector<size_t> positions;
  std::vector<WireKind> kinds;
  for (size_t i = 0; i < method.kinds.size(); ++i) {
    if (!is_out(method.kinds[i])) continue;
    positions.push_back(i);
    kinds.push_back(method.kinds[i]);
  }
  // The reply's out arguments must have the method's out kinds in order.
  if (!outs.match(kinds)) return RPC_X_BAD_STUB_DATA;
  for (size_t k = 0; k < positions.size(); ++k) {
    const StubArgument& a = outs.items()[k];
    // For long and variant outs the null flag must echo whether the caller gave a pointer; a BSTR
    // out's flag says whether the string is null instead.
    if (a.kind != WireKind::kBstrOut && a.null != (arguments[positions[k]].out == nullptr)) return RPC_X_BAD_STUB_DATA;
  }
  // Nothing reaches the caller until the whole reply has been checked.
  for (size_t k = 0; k < positions.size(); ++k) {
    StubArgument& a = outs.items()[k];
    void* out = arguments[positions[k]].out;
    if (!out) continue;
    switch (a.kind) {
      case WireKind::kLongOut: *static_cast<LONG*>(out) = a.number; break;
      // The BSTR passes to the caller; exchanging it out keeps `outs` from freeing it on
      // destruction.
      case WireKind::kBstrOut: *static_cast<BSTR*>(out) = std::exchange(a.text, nullptr); break;
      default: {
        auto* variant = static_cast<VARIANT*>(out);
        // The caller's in-out variant is cleared before it is overwritten, and the source slot
        // emptied so the value is not freed twice.
        VariantClear(variant);
        *variant = a.variant;
        a.variant = VARIANT{};
        break;
      }
    }
  }
  return static_cast<HRESULT>(result);
}

const MarshalTable* find_marshal_table(REFIID iid) {
  Tables& registered = tables();
  std::lock_guard lock(registered.mutex);
  for (const MarshalTable* table : registered.all) {
    if (table->iid == iid) return table;
  }
  return nullptr;
}

// IUnknown is marshalled without a table.
bool marshalled(REFIID iid) { return iid == IID_IUnknown || find_marshal_table(iid) != nullptr; }

}  // namespace platform::detail

void platform::unregister_marshal_table(const MarshalTable& table) {
  detail::Tables& registered = detail::tables();
  std::lock_guard lock(registered.mutex);
  // A table that was never registered is ignored.
  std::erase(registered.all, &table);
}

void platform::register_marshal_table(const MarshalTable& table) {
  detail::Tables& registered = detail::tables();
  std::lock_guard lock(registered.mutex);
  // Registering the same table twice keeps one entry; find_marshal_table returns the first table
  // with a matching IID.
  if (std::find(registered.all.begin(), registered.all.end(), &table) == registered.all.end()) {
    registered.all.push_back(&table);
  }
}
