// The module's life, its identity and its answers to the host interfaces.
#include "zq_scanner_qt_module.h"

#include <QtCore/QDirIterator>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetrics>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>

#include "common/log_lines.h"
#include "mk900/device_ids.h"
#include "module_base_resources.h"
#include "page_slots.h"
#include "qt_prop_sheet_connector.h"
#include "zq_panel.h"

namespace {

// Both constructors use this as the feature name of the log client.
constexpr char16_t kFeature[] = u"Scanner Driver UI";
// The header of the host's window: an orange strip, the picture on its left.
constexpr char kHeaderStyleSheet[] =
    "{ border-bottom: 2px solid #E67600; "
    "background-color: qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 #EF7D2D,stop:1 #F8B029); "
    "background-image: url(:/images/QPConnector.png); "
    "background-repeat: no-repeat; "
    "background-position: top left; }";
// InitVars registers every file in this resource folder as an application font.
constexpr char kFontFolder[] = ":/fonts";
constexpr char kDevicePicture[] = ":/images/MK900.png";
// The help link of the scanner's panel and the topic it opens.
constexpr char kHelpLink[] = "panel_doc_scnr_help";
// Both parts are sent with invokeGlobalHelpTopic when the help link is activated.
constexpr char kHelpTopic[] = "Scanner_Help_CSH.htm";
constexpr char kHelpSubtopic[] = "docset_scanner_panel";

}  // namespace

// The plug-in path gives the base no connector and passes 1 to StartUp, which marks the module as
// one that pairs.
ZQScannerQTModule::ZQScannerQTModule() : CLogClientSet(kFeature), CZQScannerQTModuleBase(nullptr) {
  StartUp(1);
  // The form lies in the panel; the module holds its slots.
  m_uiConfig.setupUi(new ZQPanel(this));
  ConnectPageSlots(this);
  InitVars();
  HideHiddenControls();
}

ZQScannerQTModule::ZQScannerQTModule(QTPropSheetConnector* connector, QWidget* parent, void* userData, int page,
                                     PageChangedCallback callback)
    : CLogClientSet(kFeature), CZQScannerQTModuleBase(connector, parent, userData, page, callback) {
  // Property-page modules pass 0 and so never pair.
  StartUp(0);
  // Page 1 builds no form here, so both forms stay null for it; InitVars still runs for it.
  if (page == 0) {
    m_uiConfig.setupUi(this);
    HideHiddenControls();
    // The label keeps the width of its text and a blank, whatever the
    // layout offers. The advance width counts the blank, which the text's
    // bounding rectangle leaves out: a word as wide as the label would
    // not fit.
    const int width =
        QFontMetrics(QApplication::font())
            .horizontalAdvance(QCoreApplication::translate("ZQScannerQTModuleConfigPanel", "Sleep mode:") +
                               QStringLiteral(" "));
    m_uiConfig.m_panelCfgAboutPwrSaveHdr->setFixedWidth(width);
    ConnectPageSlots(this);
  } else if (page == 2) {
    m_uiApps.setupUi(this);
    ConnectPageSlots(this);
  }
  InitVars();
}

ZQScannerQTModule::~ZQScannerQTModule() {
  // The next page or plug-in loads and installs the translators again.
  g_connector.m_bTranslatorsLoaded = false;
  UnregisterModuleBaseResources();
  // data() is null when no partner was loaded or its root object is already gone; deleting null
  // does nothing.
  delete m_pCombinedModule.data();
}

void ZQScannerQTModule::StartUp(BYTE loadCombined) {
  m_bLoadCombined = loadCombined;
  g_connector.LoadTranslators();
}

void ZQScannerQTModule::HideHiddenControls() {
  // Called only once m_uiConfig is built, since its members are null before that.
  for (QWidget* widget : {static_cast<QWidget*>(m_uiConfig.m_panelCfgAboutBtnLampOn),
                          static_cast<QWidget*>(m_uiConfig.m_panelCfgAboutBtnLampOff),
                          static_cast<QWidget*>(m_uiConfig.m_panelCfgAboutBtnResetDevice),
                          static_cast<QWidget*>(m_uiConfig.m_panelCfgAboutDofsVal),
                          static_cast<QWidget*>(m_uiConfig.m_panelCfgAboutDofsHdr)}) {
    widget->hide();
  }
}

void ZQScannerQTModule::InitVars() {
  CFuncTraceHolder trace;
  common::StartTrace(trace, *this, u"ZQScannerQTModule::InitVars");
  m_strModelName = QString::fromUtf8(mk900::kHalModel.data(), mk900::kHalModel.size());
  // The leading & makes the model name's first letter the tab's keyboard mnemonic in Qt.
  m_strConfigTabName = QStringLiteral("&") + m_strModelName;
  m_strProductName = QString::fromUtf8(mk900::kFriendlyName.data(), mk900::kFriendlyName.size());
  m_strHalClsid.clear();
  m_strHeaderStyleSheet = QString::fromLatin1(kHeaderStyleSheet);
  // A font that fails to load raises a warning box but does not stop the loop. m_strFontName ends
  // up as the last file's name, whether or not that file loaded.
  for (QDirIterator fonts(kFontFolder, QDir::Files); fonts.hasNext();) {
    const QString path = fonts.next();
    m_strFontName = fonts.fileName();
    if (QFontDatabase::addApplicationFont(path) < 0) {
      QMessageBox::warning(this, tr("Error In Driver UI Module"),
                           tr("Unable to load font \"%1\" from the resources.").arg(m_strFontName), QMessageBox::Ok);
    }
  }
}

void ZQScannerQTModule::InitControls() {
  // The application-settings page is filled before the driver settings.
  if (IsAppsPanelUI()) UpdateAppsSettings();
  if (HasDriversPage()) LoadDriverSettings();
}

QPixmap* ZQScannerQTModule::getImage(unsigned index) const {
  // Index 0 is a new pixmap on every call; other indices come from the base.
  if (index == 0) return new QPixmap(kDevicePicture);
  return CZQScannerQTModuleBase::getImage(index);
}

void ZQScannerQTModule::notifyChanged() {
  // The device page is refreshed first, then the partner is told, if it answers IZelModuleBase.
  GetScannerInfo();
  UpdateConfigSettings();
  if (auto* partner = Partner<IZelModuleBase>()) partner->notifyChanged();
}

void ZQScannerQTModule::notifyChanged() const {}

QWidget* ZQScannerQTModule::getAdvancedDFDUI() const { return m_pCombinedAdvancedUI; }

QWidget* ZQScannerQTModule::getCfgPanelUI(unsigned index) const {
  // The form's layoutWidget is null when the device page was not built (pages 1 and 2).
  if (index == 0) return m_uiConfig.layoutWidget;
  if (!m_pCombinedModule) return nullptr;
  // The partner's signals are wired to the host window before any of its panels is handed out.
  ConnectPartnerToHostWindow();
  auto* partner = Partner<IZelModuleCfgPanel>();
  // The partner's panels are shifted by one. With m_nCombinedCfgPanels = 2, indices 1 and 2 map to
  // partner panels 0 and 1, and index 3 gives null.
  return partner && index < m_nCombinedCfgPanels + 1 ? partner->getCfgPanelUI(index - 1) : nullptr;
}

const QString& ZQScannerQTModule::getCfgPanelTabName(unsigned index) const {
  auto* partner = Partner<IZelModuleCfgPanel>();
  // Index 0 and any index outside the partner's range fall back to the module's own tab name, a
  // member whose reference outlives the call.
  if (partner && index >= 1 && index < m_nCombinedCfgPanels + 1) return partner->getCfgPanelTabName(index - 1);
  return m_strConfigTabName;
}

QWidget* ZQScannerQTModule::getDocPanelUI(unsigned index) const {
  auto* partner = Partner<IZelModuleDocPanel>();
  // Document and image panels are not shifted; the index goes straight to the partner.
  return partner && index < m_nCombinedDocPanels ? partner->getDocPanelUI(index) : nullptr;
}

const QString& ZQScannerQTModule::getDocPanelTabName(unsigned index) const {
  auto* partner = Partner<IZelModuleDocPanel>();
  return partner && index < m_nCombinedDocPanels ? partner->getDocPanelTabName(index) : m_strConfigTabName;
}

QWidget* ZQScannerQTModule::getImgPanelUI(unsigned index) const {
  auto* partner = Partner<IZelModuleImgPanel>();
  return partner && index < m_nCombinedImgPanels ? partner->getImgPanelUI(index) : nullptr;
}

const QString& ZQScannerQTModule::getImgPanelTabName(unsigned index) const {
  auto* partner = Partner<IZelModuleImgPanel>();
  return partner && index < m_nCombinedImgPanels ? partner->getImgPanelTabName(index) : m_strConfigTabName;
}

void ZQScannerQTModule::slotOnLinkActivated(QString link) {
  CFuncTraceHolder trace;
  const std::u16string text = link.toStdU16String();
  // The link is logged only when StartTrace reports that tracing is on.
  if (common::StartTrace(trace, *this, u"slotOnLinkActivated")) trace->LogMessage(u"link = %s", text.c_str());
  // Only the help link is handled. The topic strings are locals because the signal takes non-const
  // references.
  if (link == QLatin1String(kHelpLink)) {
    QString topic = QString::fromLatin1(kHelpTopic);
    QString subtopic = QString::fromLatin1(kHelpSubtopic);
    emit invokeGlobalHelpTopic(topic, subtopic);
    return;
  }
  // Any other link is only logged as a warning.
  common::LogWarn(*this, u"There is no handler implemented for the link \"%s\".", text.c_str());
}
