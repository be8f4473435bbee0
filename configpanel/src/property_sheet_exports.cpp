// The property-sheet exports (configpanel/property_sheet.h): each runs the
// connector's operation, and nothing thrown inside reaches the host.
#include <exception>
#include <functional>

#include "common/log_lines.h"
#include "configpanel/property_sheet.h"
#include "qt_prop_sheet_connector.h"

namespace {

// Runs `operation`; what it throws is logged as the failure of `name`.
void Guarded(const char16_t* name, const std::function<void()>& operation) {
  try {
    operation();
  } catch (const std::exception& error) {
    common::LogError(g_connector, u"%s failed: %hs", name, error.what());
  } catch (...) {
    common::LogError(g_connector, u"%s failed", name);
  }
}

}  // namespace

int GetHWPPCount() { return g_connector.m_nPageCount; }

int GetHWPPName(int page, BSTR* name) {
  int result = 0;
  Guarded(u"GetHWPPName", [&] { result = g_connector.GetPageName(page, name); });
  return result;
}

int CreateHWPropPage(int page, void* instance, HWND pageWnd, void* userData, LPCOLESTR halClsid,
                     LPCOLESTR deviceHalClsid, PageChangedCallback changed) {
  int result = 0;
  Guarded(u"CreateHWPropPage", [&] {
    // A property sheet never pairs the scanner with a partner.
    g_connector.m_bDoNotCombine = true;
    result = g_connector.CreatePage(page, instance, pageWnd, userData, halClsid, deviceHalClsid, changed);
  });
  return result;
}

void DestroyHWPropPage(int page) {
  Guarded(u"DestroyHWPropPage", [&] { g_connector.DestroyPage(page); });
}

int ApplyChanges(int page) {
  int result = 0;
  Guarded(u"ApplyChanges", [&] { result = g_connector.ApplyPage(page); });
  return result;
}
