// ZQScannerQTModule: the MK900's configuration module, the root object of
// the plug-in library libMK900QP.so.
//
// It serves two kinds of host:
// - the TWAIN data source's user interface loads the library as a Qt
//   plug-in, takes the root object (made by the plug-in constructor), asks it
//   for the five host interfaces, hands it the scanner's COM object and puts
//   its panels in its own tabs. Configuration panel 0 is the device-settings
//   page. When the scanner is paired with a sheet-feeder partner, the module
//   loads the partner's own configuration plug-in from the maker's program
//   folder and passes the partner's panels on to the host;
// - a property sheet makes one module per page with the property-page
//   constructor: page 0 the device-settings page, page 1 the module base's
//   driver-settings page, page 2 the application-settings page, which
//   chooses the partner the scanner is paired with. A page never pairs.
//
// The device-settings page shows what the scanner reports about itself
// (versions, serial number, page count) and changes its sleep timer and the
// colour-correction profile (the device key's COLOR_QA, written at once).
// The application-settings page lists the installed sheet feeders of the
// brand and stores the chosen one's FriendlyName as the device key's
// CombineWith, which the in-process client pairs with at its next open.
//
// The class is exported whole, beside the plug-in entry points; everything
// runs on the host's GUI thread.
#pragma once

#include <QtCore/QPluginLoader>
#include <QtCore/QPointer>
#include <cstdint>
#include <string>

#include "module_base.h"
#include "platform/types.h"
#include "ui_AppsConfig.h"
#include "ui_ZQScannerQTModuleConfigPanel.h"

// What the plug-in library exports besides its entry points.
#define MK900QP_EXPORT __attribute__((visibility("default")))

class MSXML6StoreSTL;

class MK900QP_EXPORT ZQScannerQTModule : public CZQScannerQTModuleBase,
                                         public IZelModuleDocPanel,
                                         public IZelModuleImgPanel,
                                         public IZelModuleCfgPanel {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID MK900_ZEL_MODULE_IID)
  Q_INTERFACES(IZelModuleBase IZelModuleScanner IZelModuleDocPanel IZelModuleImgPanel IZelModuleCfgPanel)

 public:
  // The capability the host is told about after a colour-profile change.
  static constexpr int kColorProfileCapability = 32902;

  // The plug-in path: the device-settings page on a panel of its own,
  // pairing with a partner.
  ZQScannerQTModule();
  // The property-page path: page 0 builds the device-settings page onto the
  // module itself, page 2 the application-settings page; page 1 is the
  // module base's driver-settings page.
  ZQScannerQTModule(QTPropSheetConnector* connector, QWidget* parent, void* userData, int page,
                    PageChangedCallback callback);
  ~ZQScannerQTModule() override;

  // IZelModuleBase. setModule_Instance keeps the scanner's IQRMHAL, fills
  // the device page and, on the plug-in path, pairs with the partner the
  // scanner object describes.
  void setModule_Instance(IDispatch* instance) override;
  QPixmap* getImage(unsigned index) const override;
  // Refreshes the device page, then the partner's.
  void notifyChanged() override;
  // Does nothing.
  virtual void notifyChanged() const;

  // IZelModuleScanner: the partner's advanced widget, null without one.
  QWidget* getAdvancedDFDUI() const override;

  // Configuration panel 0 is the device page, 1 and above the partner's
  // panels; document and image panels are the partner's only.
  QWidget* getCfgPanelUI(unsigned index) const override;
  const QString& getCfgPanelTabName(unsigned index) const override;
  QWidget* getDocPanelUI(unsigned index) const override;
  const QString& getDocPanelTabName(unsigned index) const override;
  QWidget* getImgPanelUI(unsigned index) const override;
  const QString& getImgPanelTabName(unsigned index) const override;

  // The identity of the module: model, tab and product name, header style
  // sheet and font.
  void InitVars();
  // Fills the pages that were built from the scanner and the settings file.
  void InitControls();

  // The device-settings page. GetScannerInfo fills the information and the
  // sleep controls from the scanner and sets the colour-correction rights;
  // false without a scanner, the form or a document. UpdateConfigSettings
  // lists the colour profiles of the profile folder.
  bool GetScannerInfo();
  void UpdateConfigSettings();
  // Switches the scanner's lamp, with the scanner locked for the call.
  void Lamp(bool on);

  // The application-settings page was built.
  bool IsAppsPanelUI() override;
  // Fills the application-settings page.
  void UpdateAppsSettings() override;
  // Lists "NONE" and each installed scanner of the brand that has sheet
  // feeders only, and selects the one CombineWith names.
  void SetupAppsUI();
  // Whether the scanner of the in-process class `inprocClsid`, opened on
  // the HAL class `halClsid`, has sheet-feeder sources and no flatbed;
  // false when it cannot be made, opened or asked.
  bool IsOnlyADF(std::u16string inprocClsid, std::u16string halClsid);
  // Whether a supported-settings document has an ADF document source and
  // no flatbed one.
  bool IsSupportADF(std::u16string document);
  // Applies this page when it changed: page 1 saves HWProps.ini, page 2
  // stores the chosen partner in CombineWith. 0 when what the user changed
  // could not be saved (the user was told), else 1.
  int ApplyChanges();

 public slots:
  // For hosts that route the clicks on links to the module.
  void slotOnLinkActivated(QString link);

 signals:
  void moduleSettingsHaveChanged(QObject* module) override;
  void moduleSettingsHaveChangedCapability(QObject* module, int nCapability);
  void invokeGlobalHelpTopic(QString& strTopic, QString& strSubtopic) override;
  // Part of the hosts' contract; this module never emits it.
  void moduleSetCapability(QObject* module, int nCapability, DWORD dwValue, QString strXMLPath, QString strVal);

 protected slots:
  void on_m_panelCfgAboutBtnSetTimeout_clicked(bool checked = false);
  void on_m_panelCfgAboutBtnResetTimeout_clicked(bool checked = false);
  void on_m_panelCfgAboutBtnLampOn_clicked(bool checked = false);
  void on_m_panelCfgAboutBtnLampOff_clicked(bool checked = false);
  void on_m_panelCfgAboutBtnResetDevice_clicked(bool checked = false);
  void on_m_cbxScnrCfgColorCorrection_currentIndexChanged(int index);
  void on_m_cbxCombine_currentIndexChanged(int index);

 protected:
  // The partner's configuration plug-in: its path from the partner's model
  // and file name, loaded only from inside the maker's program folder.
  void LoadCombinedScannerModule(IDispatch* partner);
  // The text of the first node `path` selects from the document's root;
  // empty when there is none.
  static std::u16string GetCombinedScannerInfoString(MSXML6StoreSTL& store, const char16_t* path);

  // The device-settings form; its layoutWidget is configuration panel 0.
  // Every member is null while the form is not built.
  Ui::ZQScannerQTModuleConfigPanel m_uiConfig{};
  // The application-settings form; its top layout is null while it is not
  // built.
  Ui::AppsConfig m_uiApps{};
  // Made by the plug-in constructor: the module pairs with a partner.
  BYTE m_bLoadCombined = 0;
  // The partner's description: FriendlyName, HAL_MODEL, HAL_CLSID,
  // INPROC_CLSID, HAL_PATH and CONFIG_UI (its plug-in's file name).
  std::u16string m_strCombinedName;
  std::u16string m_strCombinedModel;
  std::u16string m_strCombinedHalGuid;
  std::u16string m_strCombinedIpHalGuid;
  std::u16string m_strCombinedHalPath;
  std::u16string m_strCombinedConfigUI;
  // The partner's plug-in; never unloaded by the module.
  QPluginLoader m_loaderCombined;
  uint32_t m_nCombinedDocPanels = 0;
  uint32_t m_nCombinedImgPanels = 0;
  uint32_t m_nCombinedCfgPanels = 0;
  QWidget* m_pCombinedAdvancedUI = nullptr;
  // The partner plug-in's root object, deleted with the module.
  QPointer<QObject> m_pCombinedModule;

 private:
  // The steps both constructors share after the base's.
  void StartUp(BYTE loadCombined);
  // Hides the actions the user never sees: lamp, device reset, first scan.
  void HideHiddenControls();
  // Connects the partner's four signals to the host window that holds the
  // device page, once per pair of objects.
  void ConnectPartnerToHostWindow() const;
  // The partner's root object as interface I; null without a partner or
  // when it does not answer I.
  template <class I>
  I* Partner() const {
    return qobject_cast<I*>(m_pCombinedModule.data());
  }
  // The critical box of the device page.
  void ShowError(const QString& text);
  // Locks the scanner for this process; false, after telling the user,
  // when it cannot be had.
  bool LockForAction();
  // Unlocks it; false, after telling the user, when that fails.
  bool UnlockAfterAction();
  // Sets the current settings' sleep time to `minutes`; the result of
  // SET_CURRENT, or of the step that failed before it.
  HRESULT SendSleepTime(unsigned minutes);
  // After a SET_CURRENT of `asked` minutes that the library answered with
  // 12: reads the scanner again and shows the sleep time it took when that
  // is `asked` brought into the scanner's range; otherwise tells that the
  // scanner did not take it, or that it cannot be reached.
  void ShowSleepTimeTaken(unsigned asked);
  // Shows the scanner's sleep time in the sleep box, whose range grows
  // to hold it: a value the box cannot show would be written back over the
  // scanner's own at the next set.
  void ShowSleepMinutes(int minutes);
  // Whether the scanner itself answers: it can be locked, or another
  // client holds it.
  bool ScannerReachable();
  // Where the colour profiles are kept: `folder` (COLOR_QA's folder part,
  // in its Windows form) when it lies inside the system root, else the
  // model folder. Empty when there is neither.
  QString ColorProfileFolder(const std::u16string& folder) const;
};
