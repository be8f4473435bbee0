// Codes 16 and 17: a ring of raster blocks that the scanner object makes
// for its client, who attaches to it by the name the reply gives.
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "common/xml_store.h"
#include "platform/caller_identity.h"
#include "platform/com.h"
#include "platform/wide_string.h"
#include "service/qrmhal_scanner.h"

namespace {

// An Allocate value: -1 when absent, nullopt when it is not a decimal
// 64-bit integer.
std::optional<int64_t> AllocateValue(MSXML6StoreSTL& store, const char16_t* path) {
  std::u16string text;
  if (!store.GetValue(path, text)) return -1;
  const std::string digits = platform::to_utf8(text);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The largest ring code 16 makes: a client's ring holds a few blocks of a
// page in flight, and a member of a shared root may ask for one per object,
// in files of the root, within its user's bound of client buffers
// (client_buffer_quota.h).
constexpr int64_t kMaxRingBytes = int64_t{64} << 20;
// The Windows error of a request over a bound: "Not enough quota is
// available to process this command."
constexpr DWORD kErrorNotEnoughQuota = 1816;

struct RingSize {
  int64_t block_size = -1;
  int64_t mem_size = -1;
  bool absent() const { return block_size == -1 || mem_size == -1; }
};

// The Allocate document's sizes; nullopt when it does not parse, a value is
// no number, or the sizes give no ring of 1 to 2^32 - 1 blocks.
std::optional<RingSize> ParseAllocate(BSTR xml) {
  if (!xml) return std::nullopt;
  MSXML6StoreSTL store;
  const std::u16string text(platform::bstr_view(xml));
  if (!store.LoadFromString(text.c_str()) || !store.SeekRoot()) return std::nullopt;
  const auto mem = AllocateValue(store, u"/Allocate/MemSize");
  const auto block = AllocateValue(store, u"/Allocate/BlockSize");
  if (!mem || !block) return std::nullopt;
  const RingSize size{*block, *mem};
  if (size.absent()) return size;
  if (size.block_size <= 0 || size.mem_size < size.block_size ||
      size.mem_size / size.block_size > std::numeric_limits<ULONG>::max()) {
    return std::nullopt;
  }
  return size;
}

}  // namespace

HRESULT CQRMHALScannerBase::ControlAllocateRasterBlocks(BSTR strXMLIn, BSTR* strXMLOut) {
  m_pRasterBlocks.reset();
  m_RasterBlocksTicket = {};
  HRESULT hr = CoCreateInstance(CLSID_RasterBlocks, nullptr, CLSCTX_ALL, IID_IRasterBlocks, m_pRasterBlocks.put_void());
  if (FAILED(hr)) return hr;
  const std::optional<RingSize> size = ParseAllocate(strXMLIn);
  if (!size) {
    if (ErrorLogOn()) _LogFmtError(u"QRMHAL_CC_ALLOCATE_RBLOCKS problem with strXMLIn");
    return E_INVALIDARG;
  }
  if (size->absent()) return S_OK;
  if (size->mem_size > kMaxRingBytes) {
    if (ErrorLogOn()) {
      _LogFmtError(u"QRMHAL_CC_ALLOCATE_RBLOCKS refused a ring of %lld bytes: the most is %lld",
                   static_cast<long long>(size->mem_size), static_cast<long long>(kMaxRingBytes));
    }
    return HRESULT_FROM_WIN32(kErrorNotEnoughQuota);
  }
  ClientBufferTicket ticket = ClientBufferTicket::Take(platform::caller_identity());
  if (!ticket) {
    if (ErrorLogOn()) _LogFmtError(u"QRMHAL_CC_ALLOCATE_RBLOCKS Too many buffers held for the client");
    return HRESULT_FROM_WIN32(kErrorTooManyClientBuffers);
  }
  hr = m_pRasterBlocks->Allocate(static_cast<ULONGLONG>(size->block_size),
                                 static_cast<ULONG>(size->mem_size / size->block_size));
  if (hr != S_OK) return hr;
  m_RasterBlocksTicket = std::move(ticket);

  platform::ComPtr<IUnknown> buffer;
  platform::ComPtr<IVBufferName> named;
  platform::Bstr name;
  if (FAILED(m_pRasterBlocks->GetBuffer(buffer.put())) || !buffer ||
      FAILED(buffer->QueryInterface(IID_IVBufferName, named.put_void())) || FAILED(named->GetBufferName(name.out()))) {
    if (ErrorLogOn()) _LogFmtError(u"QRMHAL_CC_ALLOCATE_RBLOCKS failed to extract VBuffer name");
    const DWORD error = platform::last_error();
    return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
  }
  *strXMLOut = platform::Bstr(u"<Buffer><Name>" + name.str() + u"</Name></Buffer>").detach();
  return S_OK;
}

HRESULT CQRMHALScannerBase::ControlFreeRasterBlocks() {
  m_pRasterBlocks.reset();
  m_RasterBlocksTicket = {};
  return S_OK;
}
