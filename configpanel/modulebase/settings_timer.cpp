// The debounced apply: changes of the settings document queue up while the
// settings timer runs and go to the scanner in one SET_CURRENT when it
// fires.
#include "common/log_lines.h"
#include "common/xml_store.h"
#include "module_base.h"
#include "platform/bstr.h"

namespace {

// Writes `change` into the document; false when its node does not exist.
bool Store(MSXML6StoreSTL& store, const SettingsChange& change) {
  if (!store.Seek(change.strXPath.toStdU16String().c_str())) return false;
  const std::u16string value = change.strValue.toStdU16String();
  if (change.strAttribute.isEmpty()) return store.SetText(value.c_str());
  return store.SetAttribute(change.strAttribute.toStdU16String().c_str(), value.c_str());
}

// What may succeed when sent again: the scanner was busy, or the call
// failed on the way. The library's own refusal (12) does not change.
bool WorthSendingAgain(HRESULT hr) { return hr == QRMHAL_BUSY || FAILED(hr); }

}  // namespace

void CZQScannerQTModuleBase::RestartSettingsTimer(int milliseconds) {
  m_timerSettings.stop();
  m_timerSettings.start(milliseconds);
}

void CZQScannerQTModuleBase::OnSettingsChangedTimer() {
  platform::Bstr supported;
  if (SendHALControl(QRMHAL_CC_GET_SUPPORTED, nullptr, supported.out(), nullptr, nullptr) != S_OK) return;
  MSXML6StoreSTL store;
  const std::u16string document = supported.str();
  if (!store.LoadFromString(document.c_str()) || !store.SeekRoot()) return;

  QList<SettingsChange> stored;
  while (!m_lstSettingsChanges.isEmpty()) {
    const SettingsChange change = m_lstSettingsChanges.takeFirst();
    if (Store(store, change)) stored.append(change);
  }
  if (stored.isEmpty()) return;

  std::u16string xml;
  store.GetDocumentXML(xml);
  const platform::Bstr request(xml);
  platform::Bstr reply;
  const HRESULT hr = SendHALControl(QRMHAL_CC_SET_CURRENT, request.get(), reply.out(), nullptr, nullptr);
  if (hr == S_OK) {
    emit static_cast<IZelModuleBase*>(this)->moduleSettingsHaveChanged(this);
    return;
  }
  if (WorthSendingAgain(hr)) {
    // The user's edits stay queued, ahead of newer ones, for the next run.
    m_lstSettingsChanges = stored + m_lstSettingsChanges;
    common::LogError(*this,
                     u"OnSettingsChangedTimer: the scanner did not take the settings (0x%08X); %d change(s) kept",
                     static_cast<unsigned>(hr), static_cast<int>(stored.size()));
    return;
  }
  // The library applied the document with values of its own, or refused it.
  common::LogError(*this, u"OnSettingsChangedTimer: the scanner answered 0x%08X; %d change(s) dropped",
                   static_cast<unsigned>(hr), static_cast<int>(stored.size()));
  emit static_cast<IZelModuleBase*>(this)->moduleSettingsHaveChanged(this);
}
