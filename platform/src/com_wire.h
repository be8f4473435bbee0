// The wire format between the COM runtime's proxies and stubs.
//
// A connection carries frames, little-endian:
//   header (16 bytes): u32 body length, u16 kind, u16 reserved (0),
//                      u32 object id, u32 call id
//   body, by kind (client to server):
//     create   IID                      a new object of the class (object 0)
//     query    IID                      another interface of `object`
//     release  (empty)                  the client's last reference to `object`
//     lock     u32 0 or 1               the class object's LockServer
//     call     u32 slot, u8 count, count arguments
//   and (server to client) the reply to the request with the same call id:
//     reply    i32 HRESULT, then u32 object id (create, query; 0 for lock
//              and failures), or u8 count and the out arguments (call;
//              count 0 when none came back)
// An argument is u8 kind (WireKind), u8 null flag, then its value:
//   kLongIn, kDwordIn         u32
//   kLongOut                  request: nothing; reply: u32 unless null
//   kBstrIn, kBstrOut         text unless null (kBstrOut: reply only)
//   kVariantIn, kVariantInOut variant unless null (kVariantIn: request only)
//   text:    u32 byte length (even, at most 16 MiB), UTF-16 code units
//   variant: u16 vt, then VT_EMPTY nothing; VT_I4, VT_UI4 u32; VT_I8 u64;
//            VT_BSTR u8 null flag and text unless null;
//            VT_ARRAY|VT_UI1 u32 byte count (at most 16 MiB) and the bytes
// A body is at most 64 MiB. Every length, kind and count is checked before
// use; anything else is a malformed frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/com_marshal.h"

namespace platform::detail {

inline constexpr size_t kFrameHeaderSize = 16;
inline constexpr uint32_t kMaxFrameBody = 64u << 20;
inline constexpr uint32_t kMaxValueBytes = kMaxMarshalValueBytes;

enum class FrameKind : uint16_t { kCreate = 1, kQuery, kRelease, kLock, kCall, kReply = 16 };

struct FrameHeader {
  uint32_t length = 0;
  FrameKind kind{};
  uint32_t object = 0;
  uint32_t call = 0;
};

std::array<BYTE, kFrameHeaderSize> encode_header(const FrameHeader& header);
// Nothing for an unknown kind, a non-zero reserved field or an oversized body.
std::optional<FrameHeader> decode_header(std::span<const BYTE, kFrameHeaderSize> bytes);

class WireWriter {
 public:
  void u8(BYTE value) { bytes_.push_back(value); }
  void u16(WORD value);
  void u32(DWORD value);
  void u64(ULONGLONG value);
  void guid(const GUID& value);
  // DISP_E_BADVARTYPE or E_OUTOFMEMORY when the value cannot travel.
  HRESULT text(BSTR value);
  HRESULT variant(const VARIANT& value);
  const std::vector<BYTE>& bytes() const { return bytes_; }

 private:
  std::vector<BYTE> bytes_;
};

// Reads a body; every read fails (and the reader stays failed) past its end.
class WireReader {
 public:
  explicit WireReader(std::span<const BYTE> bytes) : rest_(bytes) {}
  bool u8(BYTE& value);
  bool u16(WORD& value);
  bool u32(DWORD& value);
  bool u64(ULONGLONG& value);
  bool guid(GUID& value);
  // Allocates the BSTR; the caller owns it.
  bool text(BSTR& value);
  // Fills a cleared VARIANT; the caller clears it.
  bool variant(VARIANT& value);
  bool at_end() const { return rest_.empty(); }

 private:
  bool take(size_t count, const BYTE*& data);
  std::span<const BYTE> rest_;
};

// Decoded arguments that own their strings and variants.
class StubArguments {
 public:
  StubArguments() = default;
  ~StubArguments() { clear(); }
  StubArguments(const StubArguments&) = delete;
  StubArguments& operator=(const StubArguments&) = delete;

  std::span<StubArgument> items() { return {items_.data(), count_}; }
  // Reads a count and that many arguments of a request (`reply` false) or
  // of a reply's out arguments.
  bool read(WireReader& reader, bool reply);
  // Whether the kinds are exactly `kinds`, as many and in order.
  bool match(std::span<const WireKind> kinds) const;
  void clear();

 private:
  std::array<StubArgument, kMaxMarshalArguments> items_{};
  size_t count_ = 0;
};

// A request's body as its kind says.
struct RequestBody {
  IID iid{};                              // create, query
  DWORD lock = 0;                         // lock: 0 or 1
  const MarshalMethod* method = nullptr;  // call: the method of the slot
  StubArguments arguments;                // call: of the method's kinds
};
// False for a body that does not fit its kind. A call must name a method of
// `table` (the called object's; null for IUnknown, which takes no calls)
// and carry exactly its kinds.
bool read_request(FrameKind kind, std::span<const BYTE> body, const MarshalTable* table, RequestBody& out);

// The reply body of a call: the HRESULT and the out arguments, or the
// marshalling failure with none.
std::vector<BYTE> call_reply(HRESULT result, std::span<StubArgument> arguments);
// The request body of a proxy's call from the caller's arguments.
HRESULT call_request(const MarshalMethod& method, std::span<ProxyArgument> arguments, std::vector<BYTE>& body);
// Hands the out arguments of a call reply to the caller: RPC_X_BAD_STUB_DATA
// (nothing handed) when they do not fit the method.
HRESULT take_call_reply(std::span<const BYTE> body, const MarshalMethod& method, std::span<ProxyArgument> arguments);

// The registered table of `iid`, or null.
const MarshalTable* find_marshal_table(REFIID iid);
// Whether an interface crosses processes: IUnknown or one with a table.
bool marshalled(REFIID iid);

}  // namespace platform::detail
