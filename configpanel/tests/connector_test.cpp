// The process-wide connector: its state at load, the loading of the
// translators (which makes the application object only in a process that
// has none), the library's and the module base's resource sets, and what
// the library's unload does.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QLocale>

#include "module_base_resources.h"
#include "page_names.h"
#include "platform/testing/temp_root.h"
#include "qt_application.h"
#include "qt_prop_sheet_connector.h"
#include "scripted_hal.h"
#include "service/testing/log_capture.h"

namespace {

// Counts the language changes that installing or removing a translator
// sends to the application.
class LanguageChanges : public QObject {
 public:
  // Needs an application object to exist already; the filter sees every event sent to it from
  // construction on.
  LanguageChanges() { QCoreApplication::instance()->installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::LanguageChange) ++count;
    // Returning false lets the event go on to its target, so counting changes nothing.
    return false;
  }
};

// The German file of the module base's set serves as the probe for whether that set is registered.
bool ModuleBaseSetRegistered() { return QFile::exists(":/translations/qrmdriverconfigui_de.qm"); }

// Checks g_connector as the library leaves it, so it holds only while no earlier test in the
// process has changed it.
TEST(ConnectorTest, StateAtLoad) {
  EXPECT_FALSE(g_connector.m_bAppCreated);
  EXPECT_TRUE(g_connector.m_lstPages.empty());
  EXPECT_EQ(g_connector.m_pHAL, nullptr);
  EXPECT_EQ(g_connector.m_nPageCount, 3);
  EXPECT_FALSE(g_connector.m_bDoNotCombine);
  EXPECT_FALSE(g_connector.m_bTranslatorsLoaded);
  EXPECT_TRUE(g_connector.m_trModuleBase.isEmpty());
  EXPECT_TRUE(g_connector.m_trPlugin.isEmpty());
}

TEST(ConnectorTest, LoadTranslatorsMakesAnApplicationOnlyInAProcessWithout) {
  // Once any test has made an application, the path under test can no longer be reached in this
  // process.
  if (QCoreApplication::instance()) GTEST_SKIP() << "needs a process without an application (as ctest runs it)";
  // LANGUAGE is cleared so that LC_ALL alone picks the language the translators load.
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  unsetenv("LANGUAGE");
  // The offscreen platform is chosen before LoadTranslators makes a QApplication, so no display is
  // needed.
  UseOffscreenPlatform();
  g_connector.LoadTranslators();
  EXPECT_TRUE(g_connector.m_bAppCreated);
  ASSERT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
  EXPECT_TRUE(g_connector.m_bTranslatorsLoaded);
  EXPECT_EQ(QLocale::system().name().left(2), "de");
  EXPECT_EQ(PageName(1), "Treibereinstellungen");

  // A second call loads and registers nothing.
  LanguageChanges changes;
  QCoreApplication* application = QCoreApplication::instance();
  // The set is unregistered first, so a second call that did register again would show in
  // ModuleBaseSetRegistered.
  UnregisterModuleBaseResources();
  g_connector.LoadTranslators();
  EXPECT_EQ(changes.count, 0);
  EXPECT_FALSE(ModuleBaseSetRegistered());
  EXPECT_EQ(QCoreApplication::instance(), application);

  // Once the flag is cleared, it registers, loads and installs again.
  g_connector.m_bTranslatorsLoaded = false;
  g_connector.LoadTranslators();
  EXPECT_TRUE(ModuleBaseSetRegistered());
  // The library's translator and the module base's.
  EXPECT_EQ(changes.count, 2);
  EXPECT_EQ(PageName(1), "Treibereinstellungen");
}

TEST(ConnectorTest, LoadTranslatorsKeepsTheHostsApplication) {
  // TestApplication gives an application that exists before the call, so LoadTranslators must not
  // make its own.
  QApplication& application = TestApplication();
  g_connector.LoadTranslators();
  EXPECT_FALSE(g_connector.m_bAppCreated);
  EXPECT_EQ(QCoreApplication::instance(), &application);
}

TEST(ConnectorTest, ResourceSetsOfTheLibraryAndTheModuleBase) {
  const char* library[] = {
      ":/images/MK900.png",        ":/images/Set.png",
      ":/images/Reset.png",        ":/images/QPConnector.png",
      ":/images/QPLogo.png",       ":/images/AppIcon2.png",
      ":/images/Scanner.png",      ":/images/CalibrateScanner.png",
      ":/images/CleanScanner.png", ":/fonts/DejaVuSans-Bold.ttf",
  };
  for (const char* file : library) EXPECT_TRUE(QFile::exists(file)) << file;
  // The library's own translations sit under flatbed_translations, apart from the module base's
  // translations checked below.
  for (const char* language : {"en", "de", "es", "fr", "it", "pt", "ru"}) {
    EXPECT_TRUE(QFile::exists(QString(":/flatbed_translations/scannerqp_") + language + ".qm")) << language;
  }
  UnregisterModuleBaseResources();
  EXPECT_FALSE(ModuleBaseSetRegistered());
  RegisterModuleBaseResources();
  RegisterModuleBaseResources();
  for (const char* language : {"en", "de", "es", "fr", "it", "pt", "ru"}) {
    EXPECT_TRUE(QFile::exists(QString(":/translations/qrmdriverconfigui_") + language + ".qm")) << language;
  }
  // Registering twice leaves one registration.
  UnregisterModuleBaseResources();
  EXPECT_FALSE(ModuleBaseSetRegistered());
  // Registered again so that later tests in the process find the set as before.
  RegisterModuleBaseResources();
}

class ConnectorUnloadTest : public platform::testing::RootTest {};

TEST_F(ConnectorUnloadTest, UnloadDropsALeftConnectionUnreleased) {
  servicetest::LogCapture log(u"MK900QP", u"Scanner Driver UI");
  platform::ComPtr<ScriptedHal> hal = ScriptedHal::Create();
  hal->AddRef();  // the connection's own reference
  g_connector.m_pHAL = hal.get();
  g_connector.m_bTranslatorsLoaded = true;
  RegisterModuleBaseResources();
  // The connector drops its pointer without calling Release, so the count stays at the test's
  // reference plus the one added above.
  g_connector.OnLibraryUnload();
  EXPECT_EQ(g_connector.m_pHAL, nullptr);
  EXPECT_FALSE(g_connector.m_bTranslatorsLoaded);
  EXPECT_FALSE(ModuleBaseSetRegistered());
  EXPECT_EQ(hal->references(), 2u);
  const std::vector<std::string> lines = log.Take();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "2|QTPropSheetConnector: a scanner connection is left at unload; it is dropped unreleased"),
            lines.end());
  // Gives back the connection's reference that the connector left behind.
  hal->Release();
}

}  // namespace
