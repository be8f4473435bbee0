/*
 * Passes the test module through to the base class's two constructors, and stores the IQRMHAL
 * obtained from any IDispatch it is handed.
 */
#include "test_module.h"

TestModule::TestModule(QWidget* parent) : CLogClientSet(kFeature), CZQScannerQTModuleBase(parent) {}

TestModule::TestModule(QWidget* hostPage, int page, void* userData, PageChangedCallback changed)
    : CLogClientSet(kFeature), CZQScannerQTModuleBase(nullptr, hostPage, userData, page, changed) {}

void TestModule::setModule_Instance(IDispatch* instance) {
  platform::ComPtr<IQRMHAL> hal;
  // A null instance clears m_pHAL, replacing any HAL that was set before.
  if (instance) instance->QueryInterface(IID_IQRMHAL, hal.put_void());
  m_pHAL = hal;
}

void TestModule::notifyChanged() {}

void ChangeRecorder::Callback(void* userData, int changed) {
  // userData must be the ChangeRecorder that the host was given along with this callback.
  static_cast<ChangeRecorder*>(userData)->calls.push_back(changed);
}
