// The device-settings page: what the scanner reports about itself, its
// sleep timer, and the colour-correction profile of its scans (the device
// key's COLOR_QA, a file of the profile folder). The lamp and device-reset
// actions belong to the page but stay hidden.
#include <QtCore/QDir>
#include <QtCore/QSignalBlocker>
#include <QtWidgets/QMessageBox>
#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>

#include "common/xml_store.h"
#include "path_containment.h"
#include "platform/bstr.h"
#include "platform/process.h"
#include "platform/system_root.h"
#include "platform/variant.h"
#include "platform/wide_string.h"
#include "root_folders.h"
#include "zq_scanner_qt_module.h"

namespace {

using Form = Ui::ZQScannerQTModuleConfigPanel;

// The texts of the scanner's information document and the labels that show
// them.
struct InfoText {
  const char16_t* path;
  QLabel* Form::*label;
};
constexpr std::array<InfoText, 5> kInfoTexts = {{
    {u"/QRMScanner/SerialNumber", &Form::m_panelCfgAboutSerNumVal},
    {u"/QRMScanner/FirmwareVersion", &Form::m_panelCfgAboutFwVersionVal},
    // The low-level driver's version, shown as "LLD version:".
    {u"/QRMScanner/DriverVersion", &Form::m_panelCfgAboutDrvVersionVal},
    {u"/QRMScanner/DateOfFirstScan", &Form::m_panelCfgAboutDofsVal},
    // The TWAIN data source's version, shown as "Driver version:".
    {u"/QRMScanner/TWAINDSVersion", &Form::m_panelCfgAboutTwainVersionVal},
}};
constexpr char16_t kPowerSaveTimeout[] = u"/QRMScanner/PowerSaveTimeout";
// What a PowerSaveTimeout without a number reads as.
constexpr int kPowerSaveTimeoutDefault = 300;
// The sleep box's own range, the form's; it grows to show a sleep time of
// the scanner beyond it.
constexpr int kSleepBoxMinimum = 1;
constexpr int kSleepBoxMaximum = 60;
constexpr char16_t kFlatbedScanCount[] = u"/QRMScanner/FlatbedScanCount";

// The sleep time in the current settings; its Default attribute is the
// value a reset sends.
constexpr char16_t kSleepTimeValue[] = u"//SleepTimeout/Range/Value";
constexpr char16_t kSleepTimeDefault[] = u"Default";
// The scanner's range of sleep times.
constexpr char16_t kSleepTimeMinimum[] = u"Minimum";
constexpr char16_t kSleepTimeMaximum[] = u"Maximum";
constexpr char16_t kLampItem[] = u"//Item[@ID=\"Lamp20\"]";
// How long an action waits for the scanner when another client holds it.
constexpr DWORD kLockTimeoutMs = 5000;

constexpr char16_t kColorQa[] = u"COLOR_QA";
// The profile files end in this name; the file of that name alone is the
// default profile, the others are named by the text before it.
constexpr char kProfileSuffix[] = "ColorQA.xml";
constexpr const char* kDefaultProfileName = QT_TRANSLATE_NOOP("ZQScannerQTModuleConfigPanel", "Default");
// The names of the profiles that registration installs, for the
// translation files; a profile's name comes from its file name.
[[maybe_unused]] constexpr const char* kInstalledProfileNames[] = {
    QT_TRANSLATE_NOOP("ZQScannerQTModuleConfigPanel", "Monitor"),
    QT_TRANSLATE_NOOP("ZQScannerQTModuleConfigPanel", "Printer"),
};

// Loads a current-settings document and moves to its sleep time; false
// when it holds none.
bool SeekSleepTime(MSXML6StoreSTL& store, const platform::Bstr& current) {
  return store.LoadFromString(current.str().c_str()) && store.SeekRoot() && store.Seek(kSleepTimeValue);
}

// COLOR_QA in its Windows form: a file name, perhaps after a folder that
// ends in a backslash.
struct ColorQa {
  std::u16string folder;  // up to and including the last backslash; empty without one
  std::u16string file;

  explicit ColorQa(std::u16string value) {
    if (value.empty()) value = platform::to_utf16(kProfileSuffix);
    const size_t slash = value.rfind(u'\\');
    if (slash != std::u16string::npos) folder = value.substr(0, slash + 1);
    file = value.substr(folder.size());
  }
};

}  // namespace

void ZQScannerQTModule::ShowError(const QString& text) {
  // Made by hand: the static functions make OK the default button.
  QMessageBox box(QMessageBox::Critical, tr("Error Occurred"), text, QMessageBox::Ok, this);
  box.exec();
}

bool ZQScannerQTModule::GetScannerInfo() {
  if (!m_pHAL || !m_uiConfig.layoutWidget) return false;
  bool loaded = false;
  platform::Bstr info;
  if (SUCCEEDED(SendHALControl(QRMHAL_CC_INFO, nullptr, info.out(), nullptr, nullptr))) {
    MSXML6StoreSTL store;
    loaded = store.LoadFromString(info.str().c_str()) && store.SeekRoot();
    if (loaded) {
      for (const InfoText& item : kInfoTexts) {
        std::u16string text;
        if (store.GetValue(item.path, text) && !text.empty()) {
          (m_uiConfig.*item.label)->setText(QString::fromStdU16String(text));
        }
      }
      const std::array<QWidget*, 4> sleepControls = {
          m_uiConfig.m_panelCfgAboutPwrSaveHdr, m_uiConfig.m_panelCfgAboutPwrSaveVal,
          m_uiConfig.m_panelCfgAboutBtnSetTimeout, m_uiConfig.m_panelCfgAboutBtnResetTimeout};
      const bool adjustable = store.Seek(kPowerSaveTimeout);
      if (adjustable) ShowSleepMinutes(store.GetValueInt(kPowerSaveTimeout, kPowerSaveTimeoutDefault));
      for (QWidget* control : sleepControls) control->setEnabled(adjustable);
      m_uiConfig.m_panelCfgAboutPwrSaveVal->setToolTip(
          adjustable ? tr("Input the number of minutes you want the scanner to wait before it goes into sleep mode")
                     : tr("This value cannot be adjusted"));
      m_uiConfig.m_panelCfgAboutBtnSetTimeout->setToolTip(adjustable ? tr("Save any changes in the sleep mode field")
                                                                     : tr("This value cannot be set"));
      m_uiConfig.m_panelCfgAboutBtnResetTimeout->setToolTip(adjustable ? tr("Reset to the default sleep mode timeout")
                                                                       : tr("This value cannot be reset"));
      // The count is unsigned (past 2^31 too); 0 when it is no number.
      std::u16string count;
      if (store.GetValue(kFlatbedScanCount, count)) {
        m_uiConfig.m_panelCfgAboutPadCtVal->setText(
            QString::number(QString::fromStdU16String(count).trimmed().toUInt()));
      }
    }
  }

  // Only an administrator chooses the profile; everyone sees it.
  if (IsUserAdmin()) {
    m_uiConfig.m_cbxScnrCfgColorCorrection->setToolTip(
        tr("Select the optimization style for color correction\n"
           "\"Printer\" will optimize the image for duplicating on a printer\n"
           "\"Monitor\" will optimize the image for displaying on a monitor\n"
           "  Note: images optimized for a monitor, when printed, will not match the original scanned item"));
  } else {
    const QString tip = tr("You need administrative privileges to change this setting.");
    for (QWidget* widget : {static_cast<QWidget*>(m_uiConfig.m_cbxScnrCfgColorCorrection),
                            static_cast<QWidget*>(m_uiConfig.m_lblScnrCfgColorCorrection)}) {
      widget->setEnabled(false);
      widget->setToolTip(tip);
    }
  }
  return loaded;
}

HRESULT ZQScannerQTModule::SendSleepTime(unsigned minutes) {
  platform::Bstr current;
  const HRESULT hr = SendHALControl(QRMHAL_CC_GET_CURRENT, nullptr, current.out(), nullptr, nullptr);
  if (hr != S_OK) return hr;
  const std::u16string text = QString::number(minutes).toStdU16String();
  MSXML6StoreSTL store;
  std::u16string document;
  if (!SeekSleepTime(store, current) || !store.SetText(text.c_str()) || !store.GetDocumentXML(document)) {
    // Nothing sent: no sleep time to set.
    return S_FALSE;
  }
  const platform::Bstr request(document);
  platform::Bstr reply;
  return SendHALControl(QRMHAL_CC_SET_CURRENT, request.get(), reply.out(), nullptr, nullptr);
}

void ZQScannerQTModule::on_m_panelCfgAboutBtnSetTimeout_clicked(bool) {
  if (!m_pHAL) {
    ShowError(tr("No connection with device"));
    return;
  }
  const unsigned asked = m_uiConfig.m_panelCfgAboutPwrSaveVal->cleanText().toUInt();
  const HRESULT hr = SendSleepTime(asked);
  if (hr == QRMHAL_BUSY) {
    ShowError(tr("The scanner is in use by another application."));
  } else if (hr == QRMHAL_LLD_FAILED) {
    // The library answered FALSE: it either took the value brought into
    // the scanner's range, or the scanner kept its old one.
    ShowSleepTimeTaken(asked);
  } else if (hr != S_OK) {
    ShowError(tr("No connection with device"));
  } else {
    GetScannerInfo();
  }
  emit moduleSettingsHaveChanged(this);
}

void ZQScannerQTModule::ShowSleepTimeTaken(unsigned asked) {
  platform::Bstr current;
  MSXML6StoreSTL store;
  if (SendHALControl(QRMHAL_CC_GET_CURRENT, nullptr, current.out(), nullptr, nullptr) != S_OK ||
      !SeekSleepTime(store, current)) {
    ShowError(tr("No connection with device"));
    return;
  }
  const int held = store.GetValueInt(kSleepTimeValue, -1);
  const int minimum = store.GetAttributeInt(kSleepTimeMinimum, 0);
  const int maximum = std::max(minimum, store.GetAttributeInt(kSleepTimeMaximum, 0));
  const int inRange = std::clamp(static_cast<int>(asked), minimum, maximum);
  const bool adjusted = inRange != static_cast<int>(asked) && held == inRange;
  GetScannerInfo();
  if (adjusted) {
    ShowSleepMinutes(held);
  } else {
    ShowError(ScannerReachable() ? tr("The scanner did not take the sleep time.") : tr("No connection with device"));
  }
}

bool ZQScannerQTModule::ScannerReachable() {
  // The library's documents outlive the device; a lock needs the device
  // itself. A lock another client holds is a device in use.
  LONG status = 0;
  const HRESULT hr = m_pHAL->LockScanner(static_cast<LONG>(platform::current_process_id()), &status, 0);
  if (hr == S_OK) m_pHAL->UnlockScanner(&status);
  return hr == S_OK || hr == QRMHAL_BUSY;
}

void ZQScannerQTModule::ShowSleepMinutes(int minutes) {
  QSpinBox* box = m_uiConfig.m_panelCfgAboutPwrSaveVal;
  box->setRange(std::min(kSleepBoxMinimum, minutes), std::max(kSleepBoxMaximum, minutes));
  box->setValue(minutes);
}

void ZQScannerQTModule::on_m_panelCfgAboutBtnResetTimeout_clicked(bool) {
  if (!m_pHAL) {
    ShowError(tr("No connection with device"));
    return;
  }
  int minutes = -1;
  platform::Bstr current;
  if (SendHALControl(QRMHAL_CC_GET_CURRENT, nullptr, current.out(), nullptr, nullptr) == S_OK) {
    MSXML6StoreSTL store;
    if (SeekSleepTime(store, current)) minutes = store.GetAttributeInt(kSleepTimeDefault, -1);
  }
  if (minutes >= 0) {
    // The set handler tells the user and the host on its own.
    m_uiConfig.m_panelCfgAboutPwrSaveVal->setValue(minutes);
    on_m_panelCfgAboutBtnSetTimeout_clicked();
  } else {
    ShowError(tr("No connection with device"));
  }
  emit moduleSettingsHaveChanged(this);
}

bool ZQScannerQTModule::LockForAction() {
  LONG status = 0;
  const HRESULT hr = m_pHAL->LockScanner(static_cast<LONG>(platform::current_process_id()), &status, kLockTimeoutMs);
  if (hr == S_OK) return true;
  ShowError(hr == QRMHAL_BUSY ? tr("The scanner is in use by another application.") : tr("No connection with device"));
  return false;
}

bool ZQScannerQTModule::UnlockAfterAction() {
  LONG status = 0;
  if (m_pHAL->UnlockScanner(&status) == S_OK) return true;
  ShowError(tr("No connection with device"));
  return false;
}

void ZQScannerQTModule::on_m_panelCfgAboutBtnResetDevice_clicked(bool) {
  if (!m_pHAL) {
    ShowError(tr("No connection with device"));
    return;
  }
  if (!LockForAction()) return;
  // The library refuses the reset word, so nothing is reset; its answer
  // does not matter.
  platform::Bstr reply;
  SendHALControl(QRMHAL_CC_RESET_HARDWARE, nullptr, reply.out(), nullptr, nullptr);
  if (UnlockAfterAction()) GetScannerInfo();
  emit moduleSettingsHaveChanged(this);
}

void ZQScannerQTModule::Lamp(bool on) {
  if (!m_pHAL) {
    ShowError(tr("No connection with device"));
    return;
  }
  if (!LockForAction()) return;
  const platform::Bstr item(kLampItem);
  platform::Variant value(static_cast<ULONG>(on ? 1 : 0));
  platform::Bstr reply;
  if (FAILED(SendHALControl(QRMHAL_CC_CONTROL, item.get(), reply.out(), value.get(), nullptr))) {
    ShowError(tr("No connection with device"));
  }
  UnlockAfterAction();
}

void ZQScannerQTModule::on_m_panelCfgAboutBtnLampOn_clicked(bool) {
  Lamp(true);
  emit moduleSettingsHaveChanged(this);
}

void ZQScannerQTModule::on_m_panelCfgAboutBtnLampOff_clicked(bool) {
  Lamp(false);
  emit moduleSettingsHaveChanged(this);
}

QString ZQScannerQTModule::ColorProfileFolder(const std::u16string& folder) const {
  // A folder of COLOR_QA counts only inside the system root; nothing is
  // made or listed elsewhere.
  if (!folder.empty()) {
    const std::optional<std::filesystem::path> inside =
        ResolveInside(RootPathFromWindows(folder), platform::SystemRoot::root());
    if (inside) return QString::fromStdString(inside->string());
  }
  return QString::fromStdU16String(m_strModelFolder);
}

void ZQScannerQTModule::UpdateConfigSettings() {
  QComboBox* box = m_uiConfig.m_cbxScnrCfgColorCorrection;
  if (!box) return;
  const QSignalBlocker blocker(box);
  const ColorQa current(ReadDeviceKeyString(kColorQa));
  const QString folder = ColorProfileFolder(current.folder);
  const QString currentFile = QString::fromStdU16String(current.file);
  box->clear();
  // Reading makes no folder: a missing one lists nothing.
  if (folder.isEmpty()) return;
  const QString suffix = QString::fromLatin1(kProfileSuffix);
  for (const QString& file : QDir(folder).entryList(QDir::Files | QDir::NoSymLinks, QDir::Unsorted)) {
    const qsizetype at = file.indexOf(suffix, 0, Qt::CaseInsensitive);
    if (at < 0) continue;
    const QByteArray name = file.size() == suffix.size() ? QByteArray(kDefaultProfileName) : file.left(at).toUtf8();
    box->addItem(QCoreApplication::translate("ZQScannerQTModuleConfigPanel", name.constData()), file);
    if (file.compare(currentFile, Qt::CaseInsensitive) == 0) box->setCurrentIndex(box->count() - 1);
  }
}

void ZQScannerQTModule::on_m_cbxScnrCfgColorCorrection_currentIndexChanged(int index) {
  if (index < 0) return;
  const std::u16string file = m_uiConfig.m_cbxScnrCfgColorCorrection->itemData(index).toString().toStdU16String();
  // The value keeps its folder, in its Windows form.
  WriteDeviceKeyString(kColorQa, ColorQa(ReadDeviceKeyString(kColorQa)).folder + file);
  emit moduleSettingsHaveChangedCapability(this, kColorProfileCapability);
}
