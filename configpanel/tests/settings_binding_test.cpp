// The settings binding over one fixture document: the binders per widget
// kind (ranges, steps, fixed and missing items, focus, choices) and the
// apply operations against the scripted HAL (what each SET_CURRENT
// carries, what is never sent, the delayed apply through the queue).
#include <gtest/gtest.h>

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QSlider>
#include <QtWidgets/QSpinBox>

#include "common/xml_store.h"
#include "module_fixture.h"

namespace configpaneltest {
namespace {

// Checks how the module binds widgets to items of the binding.xml fixture and how it writes
// changes back to a scanner. The four strings are the tool tips each binder gets, one for each
// state: changeable, disabled by the caller, fixed to one value, and missing from the document.
// SettingsBindingTest loads the document once into store_, placed at its root, and binds each
// widget together with label_ as its companion. SettingsApplyTest gives the module a ScriptedHal
// that answers GET_SUPPORTED with the same document and SET_CURRENT with S_OK. It then inspects
// the XML of the recorded SET_CURRENT calls.
const QString kNormal = "Change it";
const QString kDisabled = "Not now";
const QString kFixed = "One value only";
const QString kUnsupported = "Not on this scanner";

// Builds an XPath that selects an item by its Name attribute, e.g. Item("Mode") gives
// /Scanner/Items/Item[@Name='Mode']; the name goes in unescaped.
QString Item(const char* name) { return QString("/Scanner/Items/Item[@Name='%1']").arg(name); }

class SettingsBindingTest : public ModuleBaseTest {
 protected:
  // label_ is declared after window_, so window_ already exists when the label is created, and
  // window_ as its Qt parent deletes it.
  SettingsBindingTest() : label_(new QLabel(&window_)) {
    const std::u16string document = FixtureDocument("binding.xml");
    EXPECT_TRUE(store_.LoadFromString(document.c_str()) && store_.SeekRoot());
  }
  ~SettingsBindingTest() override { store_.Close(); }

  // Passes all four tips and label_ as the only companion widget; integer picks integer or
  // fractional handling of the range.
  HRESULT BindRange(QWidget* widget, const char* item, bool integer = true, bool enabled = true) {
    return module_.BindRangeWidget(store_, Item(item), widget, {label_}, enabled, kNormal, kDisabled, kFixed,
                                   kUnsupported, integer);
  }
  HRESULT BindEnum(QWidget* widget, const char* item, const TestModule::ChoiceMap& choices) {
    return module_.BindEnumWidget(store_, Item(item), choices, widget, {label_}, true, kNormal, kDisabled, kFixed,
                                  kUnsupported);
  }
  // The widget's and its label's enabled state and tool tips.
  void ExpectShown(QWidget* widget, bool changeable, const QString& tip, const std::string& what) {
    EXPECT_EQ(widget->isEnabled(), changeable) << what;
    EXPECT_EQ(widget->toolTip(), tip) << what;
    EXPECT_EQ(label_->isEnabled(), changeable) << what;
    // The label shows a tip only when the widget cannot be changed, and then the same tip as the
    // widget.
    EXPECT_EQ(label_->toolTip(), changeable ? QString() : tip) << what;
  }

  MSXML6StoreSTL store_;
  TestModule module_;
  QWidget window_;
  QLabel* label_;
};

TEST_F(SettingsBindingTest, RangeItemsInEachWidgetKind) {
  struct Case {
    const char* item;
    const char* kind;  // "spin", "slider", "double"
    bool integer;
    double minimum, maximum, value, single_step;
    bool changeable;
  };
  // Coarse appears on the widget divided by its step: 0..24 with 12 current, and single step 1
  // rather than the document's step; StepZero is shown unscaled.
  const Case cases[] = {
      {"Brightness", "spin", true, -100, 100, 20, 1, true},
      {"Brightness", "slider", true, -100, 100, 20, 1, true},
      {"Fixed", "spin", true, 5, 5, 5, 1, false},
      {"StepZero", "spin", true, 0, 10, 7, 1, true},
      // A step above 1 shows in steps.
      {"Coarse", "spin", true, 0, 24, 12, 1, true},
      {"Coarse", "slider", true, 0, 24, 12, 1, true},
      {"Gamma", "double", false, 0.5, 240, 2.25, 0.1, true},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.item) + " in " + c.kind;
    std::unique_ptr<QWidget> widget;
    // Only one kind matches; an unknown kind would leave widget null, and BindRange then fails
    // with E_INVALIDARG.
    if (std::string(c.kind) == "spin") widget = std::make_unique<QSpinBox>(&window_);
    if (std::string(c.kind) == "slider") widget = std::make_unique<QSlider>(&window_);
    if (std::string(c.kind) == "double") widget = std::make_unique<QDoubleSpinBox>(&window_);
    ASSERT_EQ(BindRange(widget.get(), c.item, c.integer), S_OK) << what;
    // A changeable item shows the normal tip; the fixed case (5..5) shows kFixed.
    ExpectShown(widget.get(), c.changeable, c.changeable ? kNormal : kFixed, what);
    if (auto* spin = qobject_cast<QSpinBox*>(widget.get())) {
      EXPECT_EQ(spin->minimum(), c.minimum) << what;
      EXPECT_EQ(spin->maximum(), c.maximum) << what;
      EXPECT_EQ(spin->value(), c.value) << what;
      EXPECT_EQ(spin->singleStep(), c.single_step) << what;
    } else if (auto* slider = qobject_cast<QSlider*>(widget.get())) {
      EXPECT_EQ(slider->minimum(), c.minimum) << what;
      EXPECT_EQ(slider->maximum(), c.maximum) << what;
      EXPECT_EQ(slider->value(), c.value) << what;
      // A slider always moves one unit per step and per page, whatever the item's step.
      EXPECT_EQ(slider->singleStep(), 1) << what;
      EXPECT_EQ(slider->pageStep(), 1) << what;
    } else if (auto* spin = qobject_cast<QDoubleSpinBox*>(widget.get())) {
      EXPECT_DOUBLE_EQ(spin->minimum(), c.minimum) << what;
      EXPECT_DOUBLE_EQ(spin->maximum(), c.maximum) << what;
      EXPECT_DOUBLE_EQ(spin->value(), c.value) << what;
      EXPECT_DOUBLE_EQ(spin->singleStep(), c.single_step) << what;
    }
  }
}

TEST_F(SettingsBindingTest, WhatBindersLeaveAloneOrRefuse) {
  QSpinBox spin(&window_);
  spin.setRange(0, 1000);
  // 999 lies outside Brightness's -100..100, so any value the binder writes would show up.
  spin.setValue(999);
  // A missing item, a disabled binding.
  EXPECT_EQ(BindRange(&spin, "NoSuchItem"), S_OK);
  ExpectShown(&spin, false, kUnsupported, "missing");
  EXPECT_EQ(BindRange(&spin, "Brightness", true, false), S_OK);
  ExpectShown(&spin, false, kDisabled, "disabled");
  // A disabled binding changes the state and tip but not the value.
  EXPECT_EQ(spin.value(), 999);
  // An item without one of its bounds changes nothing.
  EXPECT_EQ(BindRange(&spin, "NoMinimum"), S_OK);
  // ExpectShown is not called here, so the state from the disabled binding above still stands.
  EXPECT_EQ(spin.value(), 999);
  // Refused: no widget, a kind the binder does not know, no predicate.
  QLineEdit edit(&window_);
  edit.setEnabled(true);
  EXPECT_EQ(BindRange(nullptr, "Brightness"), E_INVALIDARG);
  EXPECT_EQ(BindRange(&edit, "Brightness"), E_INVALIDARG);
  EXPECT_EQ(BindEnum(&edit, "Mode", {{"Gray", 1}, {"Color", 0}}), E_INVALIDARG);
  EXPECT_EQ(module_.BindCheckButton(store_, Item("Switch"), nullptr, new QCheckBox(&window_), {}, true, kNormal,
                                    kDisabled, kFixed, kUnsupported),
            E_INVALIDARG);
  // A refused bind leaves the widget as it was: still enabled, with no tip.
  EXPECT_TRUE(edit.isEnabled());
  EXPECT_TRUE(edit.toolTip().isEmpty());

  // A widget the user is editing keeps what it shows.
  window_.show();
  window_.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  spin.setEnabled(true);
  spin.setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return spin.hasFocus(); }, 5000));
  EXPECT_EQ(BindRange(&spin, "Brightness"), S_OK);
  EXPECT_EQ(spin.value(), 999);
  // Bound while focused, the spin box keeps both its value and its range of 0..1000.
  EXPECT_EQ(spin.maximum(), 1000);
}

TEST_F(SettingsBindingTest, EnumItemsAndSensorStates) {
  // Maps each document value name to the widget index that shows it.
  const TestModule::ChoiceMap modes{{"Color", 0}, {"Gray", 1}, {"Mono", 2}};
  QComboBox combo(&window_);
  combo.addItems({"Color", "Gray", "Mono"});
  EXPECT_EQ(BindEnum(&combo, "Mode", modes), S_OK);
  // Index 1 is Gray, so the document's current Mode is Gray.
  EXPECT_EQ(combo.currentIndex(), 1);
  ExpectShown(&combo, true, kNormal, "combo");
  QCheckBox check(&window_);
  EXPECT_EQ(BindEnum(&check, "Mode", {{"Color", 0}, {"Gray", 1}}), S_OK);
  // Gray maps to 1, which a check box shows as checked.
  EXPECT_TRUE(check.isChecked());
  QListWidget list(&window_);
  list.addItems({"Color", "Gray", "Mono"});
  EXPECT_EQ(BindEnum(&list, "Mode", modes), S_OK);
  EXPECT_EQ(list.currentRow(), 1);
  // A value the map lacks shows nothing.
  EXPECT_EQ(BindEnum(&combo, "Mode", {{"Color", 0}, {"Mono", 2}}), S_OK);
  // The current value Gray is not in the map, so no entry is selected.
  EXPECT_EQ(combo.currentIndex(), -1);
  // One value in the document, or one choice in the map: fixed.
  EXPECT_EQ(BindEnum(&combo, "Single", modes), S_OK);
  ExpectShown(&combo, false, kFixed, "one value");
  EXPECT_EQ(BindEnum(&combo, "Mode", {{"Gray", 1}}), S_OK);
  ExpectShown(&combo, false, kFixed, "one choice");
  EXPECT_EQ(BindEnum(&combo, "NoSuchItem", modes), S_OK);
  ExpectShown(&combo, false, kUnsupported, "missing");

  // A sensor's state, else its action, as one list of choices.
  combo.clear();
  combo.addItems({"Off", "Stop", "Warn"});
  auto bindSensor = [&](const TestModule::ChoiceMap& choices) {
    return module_.BindEnableActionWidget(store_, Item("Sensor"), choices, &combo, {label_}, true, kNormal, kDisabled,
                                          kFixed, kUnsupported);
  };
  EXPECT_EQ(bindSensor({{"Off", 0}, {"Stop", 1}, {"Warn", 2}}), S_OK);
  // With Off in the map the sensor's state is shown as Off; without Off (next call) its action is
  // shown, which maps to Stop at index 1.
  EXPECT_EQ(combo.currentIndex(), 0);
  ExpectShown(&combo, true, kNormal, "sensor");
  EXPECT_EQ(bindSensor({{"Stop", 1}, {"Warn", 2}}), S_OK);
  EXPECT_EQ(combo.currentIndex(), 1);
  EXPECT_EQ(bindSensor({{"Stop", 1}}), S_OK);
  ExpectShown(&combo, false, kFixed, "sensor, one choice");

  // A check box from a predicate.
  auto bindCheck = [&](const char* item) {
    // IsTrueText decides from the item's text whether the box is checked.
    return module_.BindCheckButton(store_, Item(item), &CZQScannerQTModuleBase::IsTrueText, &check, {label_}, true,
                                   kNormal, kDisabled, kFixed, kUnsupported);
  };
  check.setChecked(false);
  EXPECT_EQ(bindCheck("Switch"), S_OK);
  EXPECT_TRUE(check.isChecked());
  ExpectShown(&check, true, kNormal, "switch");
  EXPECT_EQ(bindCheck("Single"), S_OK);
  EXPECT_FALSE(check.isChecked());
  ExpectShown(&check, false, kFixed, "single");

  for (const auto& [text, truth] : std::vector<std::pair<QString, bool>>{
           {"ON", true}, {"Yes", true}, {"true", true}, {"1", false}, {"off", false}, {"", false}, {"yes ", false}}) {
    EXPECT_EQ(module_.IsTrueText(text), truth) << text.toStdString();
  }
  combo.setItemData(1, "Its own tip", Qt::ToolTipRole);
  // Items without a tip get their own text as one; an existing tip stays, and a null combo is
  // accepted.
  module_.FillComboToolTips(&combo);
  module_.FillComboToolTips(nullptr);
  EXPECT_EQ(combo.itemData(0, Qt::ToolTipRole).toString(), "Off");
  EXPECT_EQ(combo.itemData(1, Qt::ToolTipRole).toString(), "Its own tip");
}

class SettingsApplyTest : public ModuleBaseTest {
 protected:
  // Every apply reads the document through GET_SUPPORTED and writes through SET_CURRENT, so both
  // codes need answers before any apply.
  SettingsApplyTest() : hal_(ScriptedHal::Create()) {
    hal_->Answer(QRMHAL_CC_GET_SUPPORTED, S_OK, FixtureDocument("binding.xml"));
    hal_->Answer(QRMHAL_CC_SET_CURRENT, S_OK);
  }
  std::vector<ScriptedHal::Call> Sent() const { return hal_->calls(QRMHAL_CC_SET_CURRENT); }
  // The value of `xpath` in the last document sent.
  QString LastSent(const char* xpath, const char16_t* attribute = nullptr) {
    const std::vector<ScriptedHal::Call> sent = Sent();
    // Marker strings instead of an empty result make a failed lookup visible in EXPECT_EQ's
    // output.
    if (sent.empty()) return "<nothing sent>";
    MSXML6StoreSTL store;
    std::u16string value;
    const bool found = store.LoadFromString(sent.back().xml_in.c_str()) &&
                       store.Seek(platform::to_utf16(xpath).c_str()) &&
                       (attribute ? store.GetAttribute(attribute, value) : store.GetText(value));
    store.Close();
    return found ? QString::fromStdU16String(value) : "<no node>";
  }

  platform::ComPtr<ScriptedHal> hal_;
};

TEST_F(SettingsApplyTest, EachApplySendsOneDocumentWithItsChange) {
  TestModule module;
  QSpinBox spin;
  QDoubleSpinBox fraction;
  fraction.setRange(0, 1000);
  // Without a scanner nothing is sent, whatever the operation.
  EXPECT_EQ(module.ApplyNodeText(Item("Brightness") + "/Range/Value", "5", true), E_NOINTERFACE);
  EXPECT_EQ(module.ApplyNodeAttribute(Item("Mode"), "IsSet", "1", true), E_NOINTERFACE);
  EXPECT_EQ(module.ApplyRangeWidget(Item("Brightness"), &spin, -1, true), E_NOINTERFACE);
  EXPECT_EQ(module.ApplyEnumChoices(Item("Mode"), {{"Mono", true}}, true), E_NOINTERFACE);
  EXPECT_EQ(module.ApplyOnOffChoice(Item("Switch"), false, Item("Mode"), {}, true), E_NOINTERFACE);
  module.setModule_Instance(hal_.get());
  QSignalSpy emitted(&module, &TestModule::moduleSettingsHaveChanged);

  EXPECT_EQ(module.ApplyNodeText(Item("Brightness") + "/Range/Value", "-5", true), S_OK);
  EXPECT_EQ(LastSent("/Scanner/Items/Item[@Name='Brightness']/Range/Value"), "-5");
  EXPECT_EQ(emitted.count(), 1);
  // The final false suppresses the signal, so the count stays at 1.
  EXPECT_EQ(module.ApplyNodeAttribute(Item("Mode"), "IsSet", "true", false), S_OK);
  EXPECT_EQ(LastSent("/Scanner/Items/Item[@Name='Mode']", u"IsSet"), "true");
  EXPECT_EQ(emitted.count(), 1);

  // Range values: clamped, scaled by the step, one decimal for fractions.
  struct RangeCase {
    const char* item;
    QWidget* widget;
    double value;
    const char* written;
  };
  QSlider slider;
  slider.setRange(0, 1000);
  const RangeCase ranges[] = {
      {"Brightness", &spin, 150, "100"},
      {"Coarse", &spin, 5, "50"},
      {"Coarse", &slider, 30, "240"},
      {"StepZero", &spin, 4, "4"},
      {"Gamma", &fraction, 300, "240.0"},
      {"Gamma", &fraction, 0.04, "0.5"},
      // Rounded as the C library's "%.1f" rounds (2.25 is exact: to even).
      {"Gamma", &fraction, 2.25, "2.2"},
  };
  // Widened after the table is built so that 150 fits in the spin box.
  spin.setRange(-1000, 1000);
  for (const RangeCase& c : ranges) {
    if (auto* box = qobject_cast<QSpinBox*>(c.widget)) box->setValue(static_cast<int>(c.value));
    if (auto* bar = qobject_cast<QSlider*>(c.widget)) bar->setValue(static_cast<int>(c.value));
    if (auto* box = qobject_cast<QDoubleSpinBox*>(c.widget)) box->setValue(c.value);
    // notify is false here, so these applies emit no signal.
    EXPECT_EQ(module.ApplyRangeWidget(Item(c.item), c.widget, -1, false), S_OK) << c.item;
    EXPECT_EQ(LastSent(("/Scanner/Items/Item[@Name='" + std::string(c.item) + "']/Range/Value").c_str()), c.written)
        << c.item << " " << c.value;
  }

  EXPECT_EQ(module.ApplyEnumChoices(Item("Mode"), {{"Mono", true}, {"Gray", false}}, true), S_OK);
  EXPECT_EQ(LastSent("/Scanner/Items/Item[@Name='Mode']/Enum/Value[.='Mono']", u"IsCurrent"), "true");
  EXPECT_EQ(LastSent("/Scanner/Items/Item[@Name='Mode']/Enum/Value[.='Gray']", u"IsCurrent"), "false");
  // Switch turns Off and Mode turns to Color in the same sent document, as the three checks on the
  // last call show.
  EXPECT_EQ(module.ApplyOnOffChoice(Item("Switch"), false, Item("Mode"), {{"Color", true}}, true), S_OK);
  EXPECT_EQ(LastSent("/Scanner/Items/Item[@Name='Switch']/Enum/Value[.='On']", u"IsCurrent"), "false");
  EXPECT_EQ(LastSent("/Scanner/Items/Item[@Name='Switch']/Enum/Value[.='Off']", u"IsCurrent"), "true");
  EXPECT_EQ(LastSent("/Scanner/Items/Item[@Name='Mode']/Enum/Value[.='Color']", u"IsCurrent"), "true");

  // What is never sent.
  const size_t sent = Sent().size();
  QLineEdit edit;
  EXPECT_EQ(module.ApplyRangeWidget(Item("Brightness"), nullptr, -1, true), S_OK);
  EXPECT_EQ(module.ApplyRangeWidget(Item("Brightness"), &edit, -1, true), E_INVALIDARG);
  EXPECT_EQ(module.ApplyRangeWidget(Item("NoMinimum"), &spin, -1, true), E_FAIL);
  EXPECT_EQ(module.ApplyRangeWidget(Item("NoSuchItem"), &spin, -1, true), E_FAIL);
  // One unknown value, Sepia, fails the whole apply, even though Color is valid.
  EXPECT_EQ(module.ApplyEnumChoices(Item("Mode"), {{"Color", true}, {"Sepia", true}}, true), E_FAIL);
  EXPECT_EQ(module.ApplyOnOffChoice(Item("Mode"), true, Item("Mode"), {}, true), E_FAIL);
  EXPECT_EQ(module.ApplyNodeText("/Scanner/Nothing", "1", true), E_FAIL);
  // A failing GET_SUPPORTED is returned as is, and nothing is sent.
  hal_->AnswerOnce(QRMHAL_CC_GET_SUPPORTED, QRMHAL_BUSY);
  EXPECT_EQ(module.ApplyNodeText(Item("Brightness") + "/Range/Value", "1", true), QRMHAL_BUSY);
  // A truncated document answers S_OK here, but no SET_CURRENT follows.
  hal_->AnswerOnce(QRMHAL_CC_GET_SUPPORTED, S_OK, u"<Scanner");
  EXPECT_EQ(module.ApplyNodeText(Item("Brightness") + "/Range/Value", "1", true), S_OK);
  EXPECT_EQ(Sent().size(), sent);
  // A null widget asks the scanner nothing at all.
  hal_->ClearCalls();
  // With a null widget the delayed form makes no HAL call at all, not even GET_SUPPORTED.
  module.ApplyRangeWidget(Item("Brightness"), nullptr, 100, true);
  EXPECT_TRUE(hal_->calls().empty());
}

TEST_F(SettingsApplyTest, DelayedAppliesOnAPropertyPageBecomeOneSetCurrent) {
  std::unique_ptr<TestModule> page = MakeDriverPage(hal_.get());
  QSignalSpy emitted(page.get(), &TestModule::moduleSettingsHaveChanged);
  QSpinBox spin;
  spin.setRange(-100, 100);
  for (int value : {10, 20, 30}) {
    spin.setValue(value);
    // A delay of 50 queues the apply and returns S_FALSE; each later call replaces the queued
    // value.
    EXPECT_EQ(page->ApplyRangeWidget(Item("Brightness"), &spin, 50, true), S_FALSE);
  }
  // Checked before the event loop runs, so the queue cannot have fired yet.
  EXPECT_TRUE(Sent().empty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Sent().empty(); }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return emitted.count() == 1; }, 5000));
  EXPECT_EQ(Sent().size(), 1u);
  // The three queued applies become one SET_CURRENT carrying the last value, 30, and one signal.
  EXPECT_EQ(LastSent("/Scanner/Items/Item[@Name='Brightness']/Range/Value"), "30");
}

}  // namespace
}  // namespace configpaneltest
