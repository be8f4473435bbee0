// Whether the scanner's firmware is older than the one its supported
// settings name as the default. Only a base-class scanner asks: the
// service's scanners answer false and never start an updater.
#include "common/xml_store.h"
#include "lld_words.h"
#include "service/qrmhal_scanner.h"

namespace {

void ReplaceFirst(std::u16string& text, char16_t from, char16_t to) {
  const size_t at = text.find(from);
  if (at != std::u16string::npos) text[at] = to;
}

}  // namespace

bool CQRMHALScannerBase::IsFirmwareUpdateDue() {
  if (!LibraryLoaded()) return false;
  // A device handle of its own, closed again before the answer.
  void* handle = nullptr;
  platform::Bstr path(m_strSymbolicName);
  size_t size = sizeof(handle);
  if (!CallLLD(nullptr, kLLDOpen, path.get(), nullptr, nullptr, 0, &handle, &size).ok) return false;
  platform::Bstr supported;
  const bool read = CallLLD(handle, kLLDGetSupported, nullptr, supported.out()).ok;
  CallLLD(handle, kLLDClose);
  if (!read || supported.is_null()) return false;

  MSXML6StoreSTL store;
  std::u16string latest;
  std::u16string current;
  if (!store.LoadFromString(supported.str().c_str()) || !store.SeekRoot() ||
      !store.GetValue(u"/.//HardwareSettings/DefaultFirmwareVersion", latest) ||
      !store.GetValue(u"/.//HardwareSettings/FirmwareVersion", current)) {
    return false;
  }
  // The device reports e.g. "1a05T1"; its form comparable to the default
  // is "1.0501".
  ReplaceFirst(current, u'a', u'.');
  ReplaceFirst(current, u'T', u'0');
  return latest > current;
}
