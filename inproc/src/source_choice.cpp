// The in-process class's module pipeline: at every Configure the choice of
// the scanner that owns the scan, then the configuration of that scanner;
// Produce by the scanner that owns the scan.
#include "com_error.h"
#include "mk900_inproc.h"

bool CQRMHALMK900InProc::ChooseSource(BSTR) {
  std::lock_guard lock(object_lock_);
  m_bothSources = false;
  m_autoFeed = false;
  m_partnerFailed = false;
  m_ownOwnsSource = !m_partner;
  return m_ownOwnsSource;
}

HRESULT CQRMHALMK900InProc::Configure(ULONG flags, IUnknown* modPrecursor, uintptr_t context, IUnknown* host,
                                      BSTR strSettings) {
  return AtFace([&] {
    ChooseSource(strSettings);
    return CQRMHALScannerInProc::Configure(flags, modPrecursor, context, host, strSettings);
  });
}

HRESULT CQRMHALMK900InProc::Produce(IUnknown* plData) {
  return AtFace([&] { return CQRMHALScannerInProc::Produce(plData); });
}
