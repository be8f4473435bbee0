// The driver-settings page: the options of the scanner's TWAIN data source
// and WIA driver, kept in the model folder's HWProps.ini, which the data
// source reads. Only administrators may change them.
#include <QtCore/QCoreApplication>
#include <QtWidgets/QMessageBox>
#include <array>
#include <map>
#include <optional>

#include "common/xml_store.h"
#include "module_base.h"
#include "page_slots.h"
#include "platform/bstr.h"
#include "ui_DriversConfig.h"

namespace {

constexpr char16_t kSection[] = u"TWAIN";
constexpr char16_t kEmulateWia1[] = u"EMULATE_WIA_1_0";
constexpr char16_t kDriversProfile[] = u"DriversProfile";
// The profile keys of the two fixed entries; any other key is a preset's name.
constexpr char kProfileDefault[] = "_";
constexpr char kProfileLastUsed[] = "@Last@used@";

// The options besides EMULATE_WIA_1_0, in the order they are written.
struct Option {
  const char16_t* key;
  QCheckBox* Ui::DriversConfig::*box;
};
constexpr std::array<Option, 10> kOptions = {{
    {u"DEFAULT_WIA_UI", &Ui::DriversConfig::m_chkDriversDefaultWIAUI},
    {u"TWAIN_AutoXfer", &Ui::DriversConfig::m_chkDriversTWAINAutoXfer},
    {u"TWAIN_AutoClose", &Ui::DriversConfig::m_chkDriversTWAINAutoClose},
    {u"TWAIN_ForceUILess", &Ui::DriversConfig::m_chkDriversTWAINForceUILess},
    {u"TWAIN_ProfileOverrides", &Ui::DriversConfig::m_chkDriversTWAINProfileOverrides},
    {u"TWAIN_EndUserCompression", &Ui::DriversConfig::m_chkDriversTWAINEndUserCompression},
    {u"TWAIN_RememberCompression", &Ui::DriversConfig::m_chkDriversTWAINRememberCompression},
    {u"TWAIN_FailOpenNotPresent", &Ui::DriversConfig::m_chkDriversTWAINFailOpenNotPresent},
    {u"DriversSettingsLock", &Ui::DriversConfig::m_chkDriversLock},
    {u"TWAIN_Seq_Unsupport", &Ui::DriversConfig::m_chkDriversTWAINUnsupportedErr},
}};

// The controls that only an administrator may change.
std::array<QWidget*, 12> AdminControls(const Ui::DriversConfig& ui) {
  return {ui.m_chkDriversDefaultWIAUI,
          ui.m_chkDriversWIA1,
          ui.m_chkDriversTWAINAutoXfer,
          ui.m_chkDriversTWAINAutoClose,
          ui.m_chkDriversTWAINForceUILess,
          ui.m_chkDriversTWAINProfileOverrides,
          ui.m_chkDriversTWAINEndUserCompression,
          ui.m_chkDriversTWAINRememberCompression,
          ui.m_chkDriversTWAINFailOpenNotPresent,
          ui.m_chkDriversTWAINUnsupportedErr,
          ui.m_chkDriversLock,
          ui.m_cbxDriversProfile};
}

// Whether a supported-settings document offers auto transfer: it has a
// media sensor and does not switch auto transfer off. Null when the
// document does not load.
std::optional<bool> OffersAutoTransfer(const std::u16string& document) {
  MSXML6StoreSTL store;
  if (!store.LoadFromString(document.c_str()) || !store.SeekRoot()) return std::nullopt;
  return store.Seek(u"/.//Item[@Name=\"Sensor\"][@Type=\"Media\"]") &&
         !store.Seek(u"/.//AutoTransferDisabled/Enum/Value[.='On']");
}

}  // namespace

void CZQScannerQTModuleBase::BuildDriversPage() {
  m_pDriversConfig = std::make_unique<Ui::DriversConfig>();
  m_pDriversConfig->setupUi(this);
  ConnectPageSlots(this);
  AdjustChildSizes(this);
  if (!IsUserAdmin()) {
    const QString tip =
        IsMemberOfAdministrators()
            ? QCoreApplication::translate("ZQScannerQTModuleConfigPanel",
                                          "This option can only be changed when the scanner properties windows are "
                                          "opened from the Windows Control Panel.")
            : QCoreApplication::translate("ZQScannerQTModuleConfigPanel",
                                          "You need administrative privileges to change this setting.");
    for (QWidget* control : AdminControls(*m_pDriversConfig)) {
      control->setEnabled(false);
      control->setToolTip(tip);
    }
  }
  m_pDriversConfig->m_chkDriversTWAINFailOpenNotPresent->hide();
}

void CZQScannerQTModuleBase::LoadDriverSettings() {
  if (!m_pDriversConfig) return;
  Ui::DriversConfig& ui = *m_pDriversConfig;

  // Auto transfer needs a media sensor; without a document the box stays
  // visible and disabled.
  bool shown = true;
  bool enabled = false;
  platform::Bstr supported;
  if (SendHALControl(QRMHAL_CC_GET_SUPPORTED, nullptr, supported.out(), nullptr, nullptr) == S_OK) {
    if (const std::optional<bool> offered = OffersAutoTransfer(supported.str())) {
      shown = *offered;
      enabled = shown && ui.m_chkDriversTWAINAutoXfer->isEnabled();
    }
  }
  ui.m_chkDriversTWAINAutoXfer->setVisible(shown);
  ui.m_chkDriversTWAINAutoXfer->setEnabled(shown && enabled);

  if (!m_bVistaOrLater) ui.m_chkDriversWIA1->hide();
  // The load value is in place before the box changes, so no question is asked.
  m_nWIA1AtLoad = ReadHWPropsInt(kEmulateWia1, 0, kSection) != 0;
  ui.m_chkDriversWIA1->setChecked(m_nWIA1AtLoad == 1);
  for (const Option& option : kOptions) (ui.*option.box)->setChecked(ReadHWPropsInt(option.key, 0, kSection) != 0);

  QString profile = QString::fromStdU16String(ReadHWPropsString(kDriversProfile, u"", kSection));
  if (profile.isEmpty()) profile = kProfileLastUsed;
  ui.m_cbxDriversProfile->clear();
  ui.m_cbxDriversProfile->addItem(tr("Default settings"), QString(kProfileDefault));
  ui.m_cbxDriversProfile->addItem(tr("Last used settings"), QString(kProfileLastUsed));
  ui.m_cbxDriversProfile->setCurrentIndex(profile == kProfileDefault ? 0 : 1);
  AddPresets(profile);
  const auto values = DriverSettingsShown();
  m_driverSettingsAtLoad = std::map<std::u16string, std::u16string>(values.begin(), values.end());
}

std::vector<std::pair<std::u16string, std::u16string>> CZQScannerQTModuleBase::DriverSettingsShown() const {
  const Ui::DriversConfig& ui = *m_pDriversConfig;
  std::vector<std::pair<std::u16string, std::u16string>> values;
  const bool wia1 = ui.m_chkDriversWIA1->isChecked() && m_bVistaOrLater;
  values.emplace_back(kEmulateWia1, wia1 ? u"1" : u"0");
  for (const Option& option : kOptions) values.emplace_back(option.key, (ui.*option.box)->isChecked() ? u"1" : u"0");
  // Each entry carries its profile key, so a preset named like a fixed
  // entry stays that preset.
  values.emplace_back(kDriversProfile, ui.m_cbxDriversProfile->currentData().toString().toStdU16String());
  return values;
}

int CZQScannerQTModuleBase::SaveDriverSettings() {
  if (m_nPage != 1 || !m_pDriversConfig) return 1;
  // Every key is written; a write that fails is told only when it loses a
  // value the user changed since the load.
  bool lost = false;
  bool wia1Written = false;
  for (const auto& [key, value] : DriverSettingsShown()) {
    const bool written = WriteHWPropsString(key, value, kSection);
    if (key == kEmulateWia1) wia1Written = written;
    if (!written && m_driverSettingsAtLoad[key] != value) lost = true;
  }
  if (lost) {
    QMessageBox::critical(this, tr("Error Occurred"), tr("The settings could not be saved."), QMessageBox::Ok);
  }
  const int wia1 = m_pDriversConfig->m_chkDriversWIA1->isChecked() && m_bVistaOrLater ? 1 : 0;
  if (m_bVistaOrLater && wia1 != m_nWIA1AtLoad && wia1Written) {
    QMessageBox::information(this, tr("Attention!"), tr("Power cycle the scanner and click OK."), QMessageBox::Ok);
  }
  return lost ? 0 : 1;
}

void CZQScannerQTModuleBase::MarkChanged() {
  if (!m_pfnChanged) return;
  m_bChanged = 1;
  m_pfnChanged(m_pUserData, 1);
}

void CZQScannerQTModuleBase::on_m_chkDriversWIA1_stateChanged(int state) {
  const int wanted = state == Qt::Checked ? 1 : 0;
  if (wanted == m_nWIA1AtLoad) return;
  const QMessageBox::StandardButton answer = QMessageBox::information(
      this, tr("Attention!"), tr("This will change WIA driver behaviour. Do you want to continue?"),
      QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  if (answer == QMessageBox::Yes) {
    MarkChanged();
  } else {
    // Runs this slot again with the load value, which ends there.
    m_pDriversConfig->m_chkDriversWIA1->setChecked(!wanted);
  }
}

void CZQScannerQTModuleBase::on_m_chkDriversDefaultWIAUI_stateChanged(int) { MarkChanged(); }
void CZQScannerQTModuleBase::on_m_chkDriversTWAINAutoXfer_stateChanged(int) { MarkChanged(); }
void CZQScannerQTModuleBase::on_m_chkDriversTWAINAutoClose_stateChanged(int) { MarkChanged(); }
void CZQScannerQTModuleBase::on_m_chkDriversTWAINForceUILess_stateChanged(int) { MarkChanged(); }
void CZQScannerQTModuleBase::on_m_chkDriversTWAINProfileOverrides_stateChanged(int) { MarkChanged(); }
void CZQScannerQTModuleBase::on_m_chkDriversTWAINEndUserCompression_stateChanged(int) { MarkChanged(); }
void CZQScannerQTModuleBase::on_m_chkDriversTWAINRememberCompression_stateChanged(int) { MarkChanged(); }
void CZQScannerQTModuleBase::on_m_chkDriversTWAINFailOpenNotPresent_stateChanged(int) { MarkChanged(); }
void CZQScannerQTModuleBase::on_m_chkDriversTWAINUnsupportedErr_stateChanged(int) { MarkChanged(); }
void CZQScannerQTModuleBase::on_m_chkDriversLock_stateChanged(int) { MarkChanged(); }
void CZQScannerQTModuleBase::on_m_cbxDriversProfile_currentIndexChanged(int) { MarkChanged(); }
