// The smallest module built on the module base, as a model's module is: it
// keeps the IQRMHAL that setModule_Instance is given, notifyChanged does
// nothing, and the two interface signals are signals. Both constructors of
// the base are reachable; the base's state is open to the tests.
#pragma once

#include <vector>

#include "module_base.h"

class TestModule : public CZQScannerQTModuleBase {
  Q_OBJECT

 public:
  static constexpr char16_t kFeature[] = u"Configuration Test Module";

  // The plug-in path.
  explicit TestModule(QWidget* parent = nullptr);
  // The property-page path, without a connector.
  TestModule(QWidget* hostPage, int page, void* userData, PageChangedCallback changed);

  void setModule_Instance(IDispatch* instance) override;
  void notifyChanged() override;

  // As on a system before Windows Vista.
  void ClearVistaFlag() { m_bVistaOrLater = 0; }

  using CZQScannerQTModuleBase::m_bChanged;
  using CZQScannerQTModuleBase::m_lstSettingsChanges;
  using CZQScannerQTModuleBase::m_nWIA1AtLoad;
  using CZQScannerQTModuleBase::m_pHAL;
  using CZQScannerQTModuleBase::m_strConfigTabName;
  using CZQScannerQTModuleBase::m_strDeviceKeyPath;
  using CZQScannerQTModuleBase::m_strFontName;
  using CZQScannerQTModuleBase::m_strFriendlyName;
  using CZQScannerQTModuleBase::m_strHalModel;
  using CZQScannerQTModuleBase::m_strHeaderStyleSheet;
  using CZQScannerQTModuleBase::m_strModelFolder;
  using CZQScannerQTModuleBase::m_strModelName;
  using CZQScannerQTModuleBase::m_strProductName;
  using CZQScannerQTModuleBase::m_timerSettings;
  using CZQScannerQTModuleBase::OnSettingsChangedTimer;

 signals:
  void moduleSettingsHaveChanged(QObject* module) override;
  void invokeGlobalHelpTopic(QString& strTopic, QString& strSubtopic) override;
};

// A property-sheet host's changed callback that counts its calls.
struct ChangeRecorder {
  static void Callback(void* userData, int changed);

  std::vector<int> calls;  // the `changed` arguments, in order
};
