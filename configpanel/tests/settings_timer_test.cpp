// The debounced apply of queued settings changes against the scripted HAL:
// what one timer run sends, what it keeps for the next run, and the timer
// on both of the base's paths.
#include <gtest/gtest.h>

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include "module_fixture.h"
#include "service/testing/log_capture.h"

namespace configpaneltest {
namespace {

constexpr char kSleep[] = "/Scanner/HardwareSettings/SleepTimeout/Range/Value";
constexpr char kFlatbed[] = "/Scanner/DocumentSources/List/Item[@ID='Flatbed']";
constexpr char kMissing[] = "/Scanner/NoSuchSetting/Range/Value";
constexpr HRESULT kDisconnected = static_cast<HRESULT>(0x80010108);  // RPC_E_DISCONNECTED

bool Holds(const std::u16string& document, const char16_t* text) { return document.find(text) != std::u16string::npos; }

class SettingsTimerTest : public ModuleBaseTest {
 protected:
  SettingsTimerTest() { NewHal(); }

  // A scanner that answers with the fixture and takes every document.
  void NewHal() {
    hal_ = ScriptedHal::Create();
    hal_->Answer(QRMHAL_CC_GET_SUPPORTED, S_OK, FixtureDocument("flatbed_only.xml"));
    hal_->Answer(QRMHAL_CC_SET_CURRENT, S_OK);
    module_.setModule_Instance(hal_.get());
  }

  void Queue(const char* path, const char* attribute, const char* value) {
    module_.m_lstSettingsChanges.append({path, attribute, value});
  }
  std::vector<ScriptedHal::Call> Sent() const { return hal_->calls(QRMHAL_CC_SET_CURRENT); }

  platform::ComPtr<ScriptedHal> hal_;
  TestModule module_;
};

TEST_F(SettingsTimerTest, OneRunSendsTheStoredChangesOnceAndKeepsWhatMaySucceedLater) {
  struct Case {
    const char* what;
    HRESULT supported;     // GET_SUPPORTED's result
    const char* document;  // its document; null: the fixture
    HRESULT set;           // SET_CURRENT's result
    size_t sent;           // SET_CURRENT calls
    int emitted;
    int left;  // changes queued after the run
  };
  const Case cases[] = {
      {"applied", S_OK, nullptr, S_OK, 1, 1, 0},
      {"no settings document", E_FAIL, nullptr, S_OK, 0, 0, 3},
      {"a document that does not load", S_OK, "<Scanner>", S_OK, 0, 0, 3},
      {"busy: kept", S_OK, nullptr, QRMHAL_BUSY, 1, 0, 2},
      {"the connection broke: kept", S_OK, nullptr, kDisconnected, 1, 0, 2},
      {"the library adjusted or refused: dropped", S_OK, nullptr, QRMHAL_LLD_FAILED, 1, 1, 0},
  };
  for (const Case& c : cases) {
    NewHal();
    module_.m_lstSettingsChanges.clear();
    hal_->AnswerOnce(QRMHAL_CC_GET_SUPPORTED, c.supported,
                     c.document ? platform::to_utf16(c.document) : FixtureDocument("flatbed_only.xml"));
    hal_->AnswerOnce(QRMHAL_CC_SET_CURRENT, c.set);
    Queue(kSleep, "", "30");
    Queue(kMissing, "", "1");
    Queue(kFlatbed, "IsSet", "false");
    QSignalSpy emitted(&module_, &TestModule::moduleSettingsHaveChanged);
    module_.OnSettingsChangedTimer();
    ASSERT_EQ(Sent().size(), c.sent) << c.what;
    EXPECT_EQ(emitted.count(), c.emitted) << c.what;
    if (c.emitted) {
      EXPECT_EQ(emitted.at(0).at(0).value<QObject*>(), &module_) << c.what;
    }
    EXPECT_EQ(module_.m_lstSettingsChanges.size(), c.left) << c.what;
    if (c.sent) {
      // One document with both changes that have a node.
      EXPECT_TRUE(Holds(Sent()[0].xml_in, u">30</Value>")) << c.what;
      EXPECT_TRUE(Holds(Sent()[0].xml_in, u"ID=\"Flatbed\" Type=\"Flatbed\" IsSet=\"false\"")) << c.what;
    }
    if (c.left == 2) {
      EXPECT_EQ(module_.m_lstSettingsChanges[0].strValue, "30") << c.what;
    }
  }
  // Changes that all name missing nodes send and emit nothing.
  hal_->ClearCalls();
  module_.m_lstSettingsChanges.clear();
  Queue(kMissing, "", "1");
  QSignalSpy emitted(&module_, &TestModule::moduleSettingsHaveChanged);
  module_.OnSettingsChangedTimer();
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(emitted.count(), 0);
  EXPECT_TRUE(module_.m_lstSettingsChanges.isEmpty());
}

TEST_F(SettingsTimerTest, AKeptChangeGoesAgainAheadOfANewerOne) {
  servicetest::LogCapture log(u"MK900QP", TestModule::kFeature);
  hal_->AnswerOnce(QRMHAL_CC_SET_CURRENT, QRMHAL_BUSY);
  Queue(kSleep, "", "30");
  Queue(kFlatbed, "IsSet", "false");
  module_.OnSettingsChangedTimer();
  const std::vector<std::string> lines = log.Take();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "1|OnSettingsChangedTimer: the scanner did not take the settings (0x000000AA); 2 change(s) kept"),
            lines.end());
  // No retry of its own: the next change starts the next run.
  EXPECT_FALSE(module_.m_timerSettings.isActive());
  Queue(kSleep, "", "45");
  module_.OnSettingsChangedTimer();
  const std::vector<ScriptedHal::Call> sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(Holds(sent[1].xml_in, u"IsSet=\"false\""));
  // The newer value was applied after the kept one.
  EXPECT_TRUE(Holds(sent[1].xml_in, u">45</Value>"));
  EXPECT_TRUE(module_.m_lstSettingsChanges.isEmpty());
}

TEST_F(SettingsTimerTest, TheTimerRunsOnBothPaths) {
  std::unique_ptr<TestModule> page = MakeDriverPage(hal_.get());
  for (TestModule* module : {&module_, page.get()}) {
    hal_->ClearCalls();
    EXPECT_TRUE(module->m_timerSettings.isSingleShot());
    module->m_lstSettingsChanges.append({kSleep, "", "60"});
    module->RestartSettingsTimer(20);
    module->RestartSettingsTimer(20);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Sent().empty(); }, 5000));
    EXPECT_TRUE(Holds(Sent()[0].xml_in, u">60</Value>"));
  }
}

}  // namespace
}  // namespace configpaneltest
