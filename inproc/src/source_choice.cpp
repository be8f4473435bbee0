// The in-process class's module pipeline: at every Configure the choice of
// the scanner that owns the scan, then the configuration of that scanner
// (or of both, the MK900 first, when the flatbed backs up an auto-fed
// feeder); Produce by the scanner that owns the scan, falling back to the
// flatbed when the feeder reports that it has no documents.
//
// Flags, the partner pointer and the documents are read and written under
// the object lock; the calls on the service and the partner run outside it.
#include "client_log.h"
#include "com_error.h"
#include "inproc/settings_merge.h"
#include "inproc/source_selection.h"
#include "mk900_inproc.h"
#include "platform/bstr.h"
#include "platform/variant.h"

namespace {

// Asks the partner's media sensor at `path`; a failing poll or an answer
// that is no non-zero 32-bit integer counts as no paper.
bool PaperLoaded(IQRMHAL& partner, const std::u16string& path) {
  platform::Bstr sensor(path);
  platform::Bstr reply;
  platform::Variant in;
  platform::Variant out(LONG{0});
  if (partner.Control(QRMHAL_CC_POLL_SENSOR, sensor.get(), reply.out(), in.get(), out.get()) != S_OK) return false;
  return (out.type() == VT_I4 || out.type() == VT_UI4) && out.get()->lVal != 0;
}

// The metadata document the payload carries; empty without a RasterBlock
// face.
std::u16string PayloadMetadata(IUnknown* payload) {
  platform::ComPtr<IRasterBlock> block;
  if (!payload || FAILED(payload->QueryInterface(IID_IRasterBlock, block.put_void()))) return {};
  platform::Bstr text;
  if (FAILED(block->GetMetadata(text.out()))) return {};
  return text.str();
}

}  // namespace

bool CQRMHALMK900InProc::ChooseSource(BSTR settings) {
  platform::ComPtr<IQRMHAL> partner;
  int partner_sources = 0;
  {
    std::lock_guard lock(object_lock_);
    m_bothSources = false;
    m_autoFeed = false;
    m_partnerFailed = false;
    if (!m_partner) return m_ownOwnsSource = true;
    partner = m_partner;
    partner_sources = m_documents.PartnerCount(inproc::kSourceItems).value_or(0);
  }
  const inproc::SourceSelection selection =
      inproc::SelectSources(platform::bstr_view(settings), partner_sources,
                            [&](const std::u16string& path) { return PaperLoaded(*partner.get(), path); });
  std::lock_guard lock(object_lock_);
  m_bothSources = selection.both_sources;
  m_autoFeed = selection.auto_feed;
  return m_ownOwnsSource = selection.own_owns_source;
}

HRESULT CQRMHALMK900InProc::Configure(ULONG flags, IUnknown* modPrecursor, uintptr_t context, IUnknown* host,
                                      BSTR strSettings) {
  return AtFace([&] {
    const bool own_owns_source = ChooseSource(strSettings);
    platform::ComPtr<IQRMHAL> partner;
    bool feeder_then_flatbed = false;
    int partner_feeders = 0;
    {
      std::lock_guard lock(object_lock_);
      partner = m_partner;
      feeder_then_flatbed = m_bothSources && m_autoFeed;
      partner_feeders = m_documents.PartnerCount(inproc::kFeederItems).value_or(0);
    }
    if (!partner) return CQRMHALScannerInProc::Configure(flags, modPrecursor, context, host, strSettings);

    // The MK900's part: its settings alone, sent as SET_CURRENT.
    auto configure_own = [&]() -> HRESULT {
      ReplaceHost(host);
      if (modPrecursor) {
        inproc::LogError(*this, u"Source module with a Precursor is not a valid configuration");
        return E_FAIL;
      }
      if (!strSettings) {
        inproc::LogError(*this, u"No configuration information provided");
        return E_FAIL;
      }
      const std::optional<std::u16string> own = inproc::OwnSettingsFilter(platform::bstr_view(strSettings));
      if (!own) return E_FAIL;
      platform::Bstr settings(*own);
      platform::Bstr reply;
      platform::Variant in;
      platform::Variant out;
      const HRESULT hr =
          CQRMHALScannerInProc::raw_Control(QRMHAL_CC_SET_CURRENT, settings.get(), reply.out(), in.get(), out.get());
      return hr == S_OK ? EnsureMetaBuffer() : hr;
    };
    if (own_owns_source || feeder_then_flatbed) {
      const HRESULT own = configure_own();
      if (own_owns_source || own != S_OK) return own;
    }

    platform::ComPtr<IQRMModule> module;
    const HRESULT hr = partner->QueryInterface(IID_IQRMModule, module.put_void());
    if (FAILED(hr)) return hr;
    const std::optional<inproc::PartnerSettings> part =
        inproc::PartnerSettingsFilter(platform::bstr_view(strSettings), partner_feeders);
    if (!part) return E_FAIL;
    platform::Bstr settings(part->document);
    return module->Configure(flags, modPrecursor, context, host, settings.get());
  });
}

HRESULT CQRMHALMK900InProc::Produce(IUnknown* plData) {
  return AtFace([&] {
    platform::ComPtr<IQRMHAL> partner;
    bool own_owns_source = false;
    bool fallback = false;
    {
      std::lock_guard lock(object_lock_);
      partner = m_partner;
      own_owns_source = m_ownOwnsSource || !partner;
      fallback = m_bothSources && m_autoFeed && !m_partnerFailed;
    }
    if (own_owns_source) return CQRMHALScannerInProc::Produce(plData);

    platform::ComPtr<IQRMModule> module;
    HRESULT hr = partner->QueryInterface(IID_IQRMModule, module.put_void());
    if (FAILED(hr)) return hr;
    hr = module->Produce(plData);
    if (!fallback || SUCCEEDED(hr)) return hr;

    // The feeder ran dry: the flatbed produces this page and the rest of
    // the configuration.
    const bool no_documents = inproc::ReportsNoDocuments(PayloadMetadata(plData));
    {
      std::lock_guard lock(object_lock_);
      m_partnerFailed = true;
      if (no_documents) m_ownOwnsSource = true;
    }
    return no_documents ? CQRMHALScannerInProc::Produce(plData) : hr;
  });
}
