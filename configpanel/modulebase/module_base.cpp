// The module base's life, its identity slots, pictures and administrator
// checks.
#include "module_base.h"

#include "common/utilities.h"
#include "platform/os_version.h"
#include "platform/user_rights.h"
#include "ui_DriversConfig.h"

namespace {

// The base's pictures, in the library's resource set.
const char* ImageResource(unsigned index) {
  // Indices 1 and 2 share one picture; 0 and every index above 6 fall to the default scanner
  // picture.
  switch (index) {
    case 1:
    case 2: return ":/images/AppIcon2.png";
    case 3: return ":/images/QPConnector.png";
    case 4: return ":/images/QPLogo.png";
    case 5: return ":/images/CalibrateScanner.png";
    case 6: return ":/images/CleanScanner.png";
    default: return ":/images/Scanner.png";
  }
}

}  // namespace

// On the plug-in path the members keep their defaults, so m_nPage stays -1 and no driver page is
// built.
CZQScannerQTModuleBase::CZQScannerQTModuleBase(QWidget* parent)
    : CLogClientSet(u"Base Scanner Driver UI"), QWidget(parent) {
  StartUp();
}

CZQScannerQTModuleBase::CZQScannerQTModuleBase(QTPropSheetConnector* connector, QWidget* hostPage, void* userData,
                                               int page, PageChangedCallback changed)
    : CLogClientSet(u"Base Scanner Driver UI"),
      QWidget(hostPage),
      m_pConnector(connector),
      m_pHostPage(hostPage),
      m_pUserData(userData),
      m_pfnChanged(changed),
      m_nPage(page) {
  StartUp();
  // Only page 1 gets the driver-settings form; on other pages m_pDriversConfig stays null and
  // HasDriversPage is false.
  if (m_nPage == 1) BuildDriversPage();
}

CZQScannerQTModuleBase::~CZQScannerQTModuleBase() = default;

void CZQScannerQTModuleBase::StartUp() {
  // Any reported major version of 6 or more sets the flag; 5 leaves it 0.
  m_bVistaOrLater = platform::os_version().major >= 6;
  m_nWIA1AtLoad = 0;
  // Both paths: a change queued on a property page must reach the scanner
  // as well.
  m_timerSettings.setSingleShot(true);
  connect(&m_timerSettings, &QTimer::timeout, this, &CZQScannerQTModuleBase::OnSettingsChangedTimer);
}

// One model per module, matching the single-entry list of getModelList.
int CZQScannerQTModuleBase::getModelCount() { return 1; }

QStringList CZQScannerQTModuleBase::getModelList() { return QStringList{m_strModelName}; }

const QString& CZQScannerQTModuleBase::getModelName() { return m_strModelName; }

// Each call allocates a new pixmap; the caller owns it and must delete it.
QPixmap* CZQScannerQTModuleBase::getImage(unsigned index) const { return new QPixmap(ImageResource(index)); }

bool CZQScannerQTModuleBase::isValid() { return true; }

const QString& CZQScannerQTModuleBase::getProductName() { return m_strProductName; }

const QString& CZQScannerQTModuleBase::getHeaderStyleSheet() { return m_strHeaderStyleSheet; }

const QString& CZQScannerQTModuleBase::getFontName() { return m_strFontName; }

QString CZQScannerQTModuleBase::adjustString(QString text) { return text; }

void CZQScannerQTModuleBase::applyString(QString) {}

QWidget* CZQScannerQTModuleBase::getAdvancedDFDUI() const { return nullptr; }

bool CZQScannerQTModuleBase::IsAppsPanelUI() { return false; }

std::u16string CZQScannerQTModuleBase::GetFileVersionText(std::u16string filePath) {
  return GetFileVersionString(filePath);
}

// 1 only for an elevated user; 0 otherwise.
int CZQScannerQTModuleBase::IsUserAdmin() { return platform::user_rights() == platform::UserRights::elevated; }

// Any rights other than none count, so an elevated user is also a member.
int CZQScannerQTModuleBase::IsMemberOfAdministrators() { return platform::user_rights() != platform::UserRights::none; }

void CZQScannerQTModuleBase::UpdateAppsSettings() {}

void CZQScannerQTModuleBase::AdjustChildSizes(QWidget* widget) {
  if (!widget) return;
  // Descendants are sized first so that the widget's own adjustSize works from their new sizes.
  for (QWidget* child : widget->findChildren<QWidget*>()) child->adjustSize();
  widget->adjustSize();
}
