// CZQScannerQTModuleBase: the base class of the Qt configuration modules of
// the maker's scanners. It
// - holds the module's identity strings and answers the identity slots of
//   IZelModuleBase and IZelModuleScanner;
// - finds the scanner's device-class key from its HAL class identifier,
//   reads and writes values there and derives the model folder;
// - holds the scanner's IQRMHAL and offers one traced control call;
// - offers the administrator checks, the firmware updater's per-user
//   "NotAsking" flag, a file-version reader and a set of standard pictures;
// - on the property-page path owns the driver-settings page (the form
//   DriversConfig with HWProps.ini) and the page's changed callback;
// - owns a single-shot settings timer and a queue of pending changes of the
//   settings document that the timer applies in one SET_CURRENT;
// - binds items of the settings document to widgets and applies widget
//   values back (settings binding).
//
// The derived module implements setModule_Instance (which sets m_pHAL),
// notifyChanged and the two interface signals. It names the log feature
// through the virtual base CLogClientSet ("Base Scanner Driver UI" when the
// base itself is the most-derived class that names one).
//
// Everything runs on the host's GUI thread.
#pragma once

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/log_client.h"
#include "configpanel/host_interfaces.h"
#include "configpanel/property_sheet.h"
#include "mk900/qrmhal.h"
#include "platform/com_ptr.h"

class MSXML6StoreSTL;
class QComboBox;
class QTPropSheetConnector;
namespace Ui {
class DriversConfig;
}

// One pending change of the settings document: the node at the XPath, its
// attribute (empty: the node's text) and the new value.
struct SettingsChange {
  QString strXPath;
  QString strAttribute;
  QString strValue;
};

class CZQScannerQTModuleBase : public QWidget,
                               public IZelModuleBase,
                               public IZelModuleScanner,
                               public virtual CLogClientSet {
  Q_OBJECT
  Q_INTERFACES(IZelModuleBase IZelModuleScanner)

 public:
  // The plug-in path: no HAL, no page.
  explicit CZQScannerQTModuleBase(QWidget* parent);
  // The property-page path: the module is a child of the host's page. For
  // page 1 it builds the driver-settings page.
  CZQScannerQTModuleBase(QTPropSheetConnector* connector, QWidget* hostPage, void* userData, int page,
                         PageChangedCallback changed);
  ~CZQScannerQTModuleBase() override;

  // IZelModuleBase. setGuid finds the device key of the HAL class
  // identifier and reads FriendlyName, HAL_MODEL and the model folder.
  void setGuid(QString& guid) override;
  int getModelCount() override;
  QStringList getModelList() override;
  const QString& getModelName() override;
  QPixmap* getImage(unsigned index) const override;
  bool isValid() override;

  // IZelModuleScanner.
  const QString& getProductName() override;
  const QString& getHeaderStyleSheet() override;
  const QString& getFontName() override;
  QString adjustString(QString text) override;
  void applyString(QString text) override;
  QWidget* getAdvancedDFDUI() const override;

  virtual bool IsAppsPanelUI();
  // The file's version text, "X, X, X, X" when it has none.
  virtual std::u16string GetFileVersionText(std::u16string filePath);
  virtual int IsUserAdmin();
  virtual int IsMemberOfAdministrators();
  // IQRMHAL::Control on the module's HAL, traced; E_NOINTERFACE without a
  // HAL. Null out arguments are replaced by locals; XML that comes back
  // into a local is logged as a warning and freed.
  virtual HRESULT SendHALControl(LONG lControlCode, BSTR strXMLIn, BSTR* pstrXMLOut, VARIANT* pvBufIn,
                                 VARIANT* pvBufOut);
  // The firmware updater's "NotAsking" flag of the scanner's name, in the
  // user's hive: false only for the value 2.
  virtual bool getNotAsking();
  virtual void setNotAsking(int value);
  virtual void UpdateAppsSettings();

  // The device-class key of the HAL class identifier: "<class key>\NNNN",
  // empty when no instance names it. The string and DWORD operations give
  // "" or false without a key.
  std::u16string FindDeviceKeyPath();
  std::u16string ReadDeviceKeyString(std::u16string name);
  // The same, read into a buffer of `bytes` bytes: a longer value reads as "".
  std::u16string ReadDeviceKeyString(std::u16string name, DWORD bytes);
  bool WriteDeviceKeyString(std::u16string name, std::u16string text);
  bool ReadDeviceKeyDWORD(std::u16string name, DWORD* value);
  bool WriteDeviceKeyDWORD(std::u16string name, DWORD value);

  // adjustSize on every descendant widget, then on the widget.
  void AdjustChildSizes(QWidget* widget);
  void RestartSettingsTimer(int milliseconds);

  // The property-sheet page the module was made for; -1 on the plug-in path.
  int PageIndex() const { return m_nPage; }

  // The driver-settings page (page 1 of the property sheet).
  bool HasDriversPage() const { return m_pDriversConfig != nullptr; }
  // Fills the page from the scanner and HWProps.ini; only with the page.
  void LoadDriverSettings();
  // Writes HWProps.ini on page 1; 0 when a value the user changed could
  // not be written (the user was told), else 1.
  int SaveDriverSettings();
  std::u16string ReadHWPropsString(std::u16string key, std::u16string defaultValue, std::u16string section);
  int ReadHWPropsInt(std::u16string key, int defaultValue, std::u16string section);
  bool WriteHWPropsString(std::u16string key, std::u16string value, std::u16string section);
  // Writes to section "TWAIN" whatever `section` says.
  bool WriteHWPropsInt(std::u16string key, int value, std::u16string section);
  // The file loads as XML and holds a stream item of an image source of a
  // document source.
  bool IsValidPreset(std::u16string filePath);
  // Where the page lists its presets: the application's data folder,
  // "Halvorn/TWAIN/" and HAL_MODEL; empty when HAL_MODEL is no plain name.
  // The page makes the folder when it loads, unless its host only renders
  // the pages (kZelRenderOnlyVariable): the folder is then read when it
  // exists.
  QString PresetsFolder() const;

  // Settings binding. An item path is the XPath of an item of a settings
  // document; the operations append their own steps. The binders show the
  // item in the widget with its range or choices and enable the widget and
  // its related widgets when the item may be changed, with the normal tool
  // tip (related widgets: none); otherwise they disable them with the tool
  // tip that says why: the caller disabled it, the document allows one value
  // only (fixed), or it lacks the item (unsupported). A null widget, a
  // widget of another kind or a null predicate gives E_INVALIDARG and
  // changes nothing; every other outcome is S_OK.
  //
  // Integer Range items with a step above 1 are shown in steps: the widget
  // shows value / step within minimum / step .. maximum / step, and
  // ApplyRangeWidget writes the widget's value times the step.
  using ChoiceMap = QMap<QString, int>;     // an allowed value -> the widget's index for it
  using ChoiceFlags = QMap<QString, bool>;  // a value -> its new IsCurrent, applied in key order
  using TextPredicate = bool (CZQScannerQTModuleBase::*)(QString);

  // QSpinBox, QSlider or QDoubleSpinBox from "<item>/Range/Value"; a widget
  // with keyboard focus is left as the user has it.
  HRESULT BindRangeWidget(MSXML6StoreSTL& store, const QString& itemPath, QWidget* widget,
                          const QList<QWidget*>& related, bool enabled, const QString& normalTip,
                          const QString& disabledTip, const QString& fixedTip, const QString& unsupportedTip,
                          bool integer);
  // QComboBox, QCheckBox (checked for index 1) or QListWidget from the
  // current "<item>/Enum/Value"; changeable with two choices and two values.
  HRESULT BindEnumWidget(MSXML6StoreSTL& store, const QString& itemPath, const ChoiceMap& choices, QWidget* widget,
                         const QList<QWidget*>& related, bool enabled, const QString& normalTip,
                         const QString& disabledTip, const QString& fixedTip, const QString& unsupportedTip);
  // QComboBox or QListWidget from a sensor's IsEnabled value, else its
  // Action value, shown as one list of choices.
  HRESULT BindEnableActionWidget(MSXML6StoreSTL& store, const QString& itemPath, const ChoiceMap& choices,
                                 QWidget* widget, const QList<QWidget*>& related, bool enabled,
                                 const QString& normalTip, const QString& disabledTip, const QString& fixedTip,
                                 const QString& unsupportedTip);
  // A QCheckBox checked when `predicate` holds for the current Enum value.
  HRESULT BindCheckButton(MSXML6StoreSTL& store, const QString& itemPath, TextPredicate predicate, QWidget* widget,
                          const QList<QWidget*>& related, bool enabled, const QString& normalTip,
                          const QString& disabledTip, const QString& fixedTip, const QString& unsupportedTip);

  // The apply operations take a fresh GET_SUPPORTED document, make their
  // change and send it with SET_CURRENT, whose result they return (with
  // S_OK and `emitChange`, moduleSettingsHaveChanged follows). A failing
  // GET_SUPPORTED ends with its result, a document that does not load with
  // S_OK; a change that cannot be made sends nothing and gives E_FAIL.
  HRESULT ApplyNodeText(const QString& path, const QString& text, bool emitChange);
  HRESULT ApplyNodeAttribute(const QString& path, const QString& attribute, const QString& value, bool emitChange);
  // The widget's value into "<item>/Range/Value", within its bounds: a spin
  // box or slider as an integer, a double spin box with one decimal. With a
  // delay other than -1 the change is queued, the settings timer restarted
  // and the result is S_FALSE. A null widget: S_OK at once.
  HRESULT ApplyRangeWidget(const QString& itemPath, QWidget* widget, int delayMs, bool emitChange);
  HRESULT ApplyEnumChoices(const QString& itemPath, const ChoiceFlags& choices, bool emitChange);
  // The first item's On/Off pair, then `choices` on the second item.
  HRESULT ApplyOnOffChoice(const QString& itemPath, bool on, const QString& secondPath, const ChoiceFlags& choices,
                           bool emitChange);
  // "on", "yes" or "true" in any letter case.
  bool IsTrueText(QString text);
  // Items without a tool tip get their own text as one.
  void FillComboToolTips(QComboBox* box);

 protected slots:
  void on_m_chkDriversDefaultWIAUI_stateChanged(int state);
  void on_m_chkDriversWIA1_stateChanged(int state);
  void on_m_chkDriversTWAINAutoXfer_stateChanged(int state);
  void on_m_chkDriversTWAINAutoClose_stateChanged(int state);
  void on_m_chkDriversTWAINForceUILess_stateChanged(int state);
  void on_m_chkDriversTWAINProfileOverrides_stateChanged(int state);
  void on_m_chkDriversTWAINEndUserCompression_stateChanged(int state);
  void on_m_chkDriversTWAINRememberCompression_stateChanged(int state);
  void on_m_chkDriversTWAINFailOpenNotPresent_stateChanged(int state);
  void on_m_chkDriversTWAINUnsupportedErr_stateChanged(int state);
  void on_m_chkDriversLock_stateChanged(int state);
  void on_m_cbxDriversProfile_currentIndexChanged(int nIndex);
  // Applies the queued changes in one SET_CURRENT.
  void OnSettingsChangedTimer();

 protected:
  // Tells the property-sheet host that the page changed (with a callback).
  void MarkChanged();

  QString m_strModelName;
  QString m_strProductName;
  QString m_strConfigTabName;
  QString m_strHeaderStyleSheet;
  QString m_strFontName;
  std::u16string m_strHalClsid;
  platform::ComPtr<IQRMHAL> m_pHAL;
  QTPropSheetConnector* m_pConnector = nullptr;
  QWidget* m_pHostPage = nullptr;
  void* m_pUserData = nullptr;
  PageChangedCallback m_pfnChanged = nullptr;
  std::u16string m_strFriendlyName;
  std::u16string m_strHalModel;
  std::u16string m_strDeviceKeyPath;
  int m_nWIA1AtLoad = 0;
  // What the driver page showed after its last load, key by key, as it
  // would be written to HWProps.ini.
  std::map<std::u16string, std::u16string> m_driverSettingsAtLoad;
  // Ends in '/'; empty when HAL_MODEL is no plain folder name.
  std::u16string m_strModelFolder;
  int m_nPage = -1;
  int m_bChanged = 0;
  int m_bVistaOrLater = 0;
  // The driver-settings form; null unless built (page 1).
  std::unique_ptr<Ui::DriversConfig> m_pDriversConfig;
  QTimer m_timerSettings;
  QList<SettingsChange> m_lstSettingsChanges;

 private:
  void StartUp();
  void BuildDriversPage();
  void AddPresets(const QString& profile);
  // The driver page's keys and the values its controls show, in the order
  // HWProps.ini is written.
  std::vector<std::pair<std::u16string, std::u16string>> DriverSettingsShown() const;
  // The frame of the apply operations around `change`, which answers S_OK
  // when the document is to be sent.
  HRESULT ApplyToSupported(const std::function<HRESULT(MSXML6StoreSTL&)>& change, bool emitChange);
};
