// The application-settings page: the partner the MK900 is paired with, a
// sheet feeder of the same brand. The candidates are the still-image
// instances of the brand's other models whose scanners have sheet-feeder
// sources and no flatbed; each is created and asked in turn. The choice is
// stored as the partner's FriendlyName in the device key's CombineWith,
// which the in-process client reads when it next opens the scanner.
#include <QtWidgets/QMessageBox>
#include <optional>

#include "common/xml_store.h"
#include "hal_call.h"
#include "platform/com.h"
#include "platform/device/still_image_registry.h"
#include "platform/registry.h"
#include "registry_string.h"
#include "zq_scanner_qt_module.h"

namespace {

constexpr char16_t kCombineWith[] = u"CombineWith";
// CombineWith is read into a buffer of this many bytes: a longer name
// reads as empty, in the list and in the comparison of an apply alike.
constexpr DWORD kCombineWithBytes = 260;
// The brand whose scanners may be paired, as the start of their Vendor.
constexpr char16_t kBrand[] = u"Tarvo";
constexpr char16_t kFeederSource[] = u"//Item[@Name=\"DocumentSource\"][@ID=\"ADF\"]";
constexpr char16_t kFlatbedSource[] = u"//Item[@Name=\"DocumentSource\"][@ID=\"Flatbed\"]";

// What an instance key says about a candidate.
struct Candidate {
  std::u16string friendlyName;
  std::u16string halClsid;
  std::u16string inprocClsid;
};

// The candidate of the instance key `name`, when the key opens, its Vendor
// starts with the brand, its HAL_MODEL is not `ownModel` (scanners of the
// page's own model are never offered) and it has its classes and name.
std::optional<Candidate> ReadCandidate(const platform::RegKey& classes, const std::string& name,
                                       const std::u16string& ownModel) {
  platform::RegKey key;
  if (key.open(classes, name, KEY_READ) != ERROR_SUCCESS) return std::nullopt;
  const std::optional<std::u16string> vendor = ReadRegistryString(key, "Vendor", kDeviceStringBytes);
  if (!vendor || !vendor->starts_with(kBrand)) return std::nullopt;
  const std::optional<std::u16string> model = ReadRegistryString(key, "HAL_MODEL", kDeviceStringBytes);
  if (!model || *model == ownModel) return std::nullopt;
  const std::optional<std::u16string> halClsid = ReadRegistryString(key, "HAL_CLSID", kDeviceStringBytes);
  const std::optional<std::u16string> inprocClsid = ReadRegistryString(key, "INPROC_CLSID", kDeviceStringBytes);
  const std::optional<std::u16string> friendlyName = ReadRegistryString(key, "FriendlyName", kDeviceStringBytes);
  if (!halClsid || !inprocClsid || !friendlyName) return std::nullopt;
  return Candidate{*friendlyName, *halClsid, *inprocClsid};
}

}  // namespace

bool ZQScannerQTModule::IsAppsPanelUI() { return m_uiApps.verticalLayout != nullptr; }

void ZQScannerQTModule::UpdateAppsSettings() { SetupAppsUI(); }

void ZQScannerQTModule::SetupAppsUI() {
  QComboBox* box = m_uiApps.m_cbxCombine;
  if (!box) return;
  const std::u16string stored = ReadDeviceKeyString(kCombineWith, kCombineWithBytes);
  box->addItem(tr("NONE"));
  // The stored partner is installed and of the brand, but did not answer.
  bool storedUnanswered = false;
  platform::RegKey classes;
  if (classes.open(HKEY_LOCAL_MACHINE, platform::kStillImageClassKey, KEY_READ) == ERROR_SUCCESS) {
    std::string name;
    for (DWORD index = 0; classes.enum_key(index, name) == ERROR_SUCCESS; ++index) {
      const std::optional<Candidate> candidate = ReadCandidate(classes, name, m_strModelName.toStdU16String());
      if (!candidate) continue;
      if (IsOnlyADF(candidate->inprocClsid, candidate->halClsid)) {
        box->addItem(QString::fromStdU16String(candidate->friendlyName));
      } else if (candidate->friendlyName == stored) {
        storedUnanswered = true;
      }
    }
  }
  int current = 0;
  for (int item = 1; item < box->count(); ++item) {
    if (box->itemText(item).toStdU16String() == stored) current = item;
  }
  // A partner that is switched off, busy or slow today stays the choice, so
  // that an apply does not erase the pairing.
  if (current == 0 && !stored.empty() && storedUnanswered) {
    box->addItem(QString::fromStdU16String(stored));
    current = box->count() - 1;
  }
  box->setCurrentIndex(current);
  // The form was laid out with the list empty: laid out again with the
  // names, the page grows to show the longest whole.
  for (QLayout* part : findChildren<QLayout*>()) part->invalidate();
  resize(size().expandedTo(sizeHint()));

  if (IsUserAdmin()) {
    box->setToolTip(tr("Select the scanner you want to use with the Tarvo Pagemoor 900"));
  } else {
    box->setEnabled(false);
    m_uiApps.m_lblCombine->setEnabled(false);
    box->setToolTip(tr("You need administrative privileges to change this setting."));
  }
}

bool ZQScannerQTModule::IsOnlyADF(std::u16string inprocClsid, std::u16string halClsid) {
  CLSID clsid{};
  platform::ComPtr<IQRMHAL> scanner;
  if (FAILED(CLSIDFromString(inprocClsid.c_str(), &clsid)) ||
      FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IQRMHAL, scanner.put_void()))) {
    return false;
  }
  if (CallControl(*scanner.get(), QRMHAL_CC_OPEN, u"<HAL_CLSID>\r\n\t" + halClsid + u"\r\n</HAL_CLSID>") != S_OK) {
    return false;
  }
  std::u16string supported;
  const bool onlyFeeders =
      CallControl(*scanner.get(), QRMHAL_CC_GET_SUPPORTED, {}, &supported) == S_OK && IsSupportADF(supported);
  return SUCCEEDED(CallControl(*scanner.get(), QRMHAL_CC_CLOSE)) && onlyFeeders;
}

bool ZQScannerQTModule::IsSupportADF(std::u16string document) {
  MSXML6StoreSTL store;
  if (!store.LoadFromString(document.c_str()) || !store.SeekRoot()) return false;
  const bool feeder = store.Seek(kFeederSource);
  return store.SeekRoot() && feeder && !store.Seek(kFlatbedSource);
}

void ZQScannerQTModule::on_m_cbxCombine_currentIndexChanged(int) { MarkChanged(); }

int ZQScannerQTModule::ApplyChanges() {
  // Once a change was signalled, every apply compares again.
  if (!m_bChanged) return 1;
  if (m_nPage == 1) return SaveDriverSettings();
  QComboBox* box = m_uiApps.m_cbxCombine;
  if (m_nPage != 2 || !box) return 1;
  const std::u16string chosen = box->currentIndex() > 0 ? box->currentText().toStdU16String() : std::u16string();
  if (chosen == ReadDeviceKeyString(kCombineWith, kCombineWithBytes)) return 1;
  if (WriteDeviceKeyString(kCombineWith, chosen)) {
    QMessageBox::information(this, tr("Attention!"), tr("Power cycle the scanner and click OK."), QMessageBox::Ok,
                             QMessageBox::Ok);
  } else {
    // Nothing was stored, so there is nothing to power-cycle for.
    ShowError(tr("The settings could not be saved."));
    return 0;
  }
  return 1;
}
