// The MK900 paired with the sheet-feeder partner stand-in through its
// in-process client, in the data-source window of mk900-panel's host: the
// module loads the partner's configuration plug-in stand-in from the
// maker's program folder and passes its panels and signals on. Each case
// runs the real stack once; the partner plug-in variants differ by file
// name, since a loaded plug-in is never unloaded.
#include <gtest/gtest.h>

#include <QtCore/QPluginLoader>
#include <QtCore/QPointer>
#include <QtWidgets/QComboBox>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "configpanel/testing/partner_panel/partner_panel_ids.h"
#include "configpanel/testing/partner_panel_install.h"
#include "data_source_host.h"
#include "inproc/testing/partner_stand_in.h"
#include "modal_boxes.h"
#include "panel_stack_fixture.h"
#include "platform/device/still_image_registry.h"
#include "platform/registry.h"
#include "platform/system_root.h"
#include "qt_application.h"
#include "sheet_host.h"

namespace configpaneltest {
namespace {

namespace fs = std::filesystem;
using partnerpanel::Variant;

constexpr const char* kHostSlots[] = {"on_invokeGlobalHelpTopic", "slotOnModuleChanged",
                                      "slotOnModuleChangedCapability", "slotOnModuleSetCapability"};

class PairingTest : public PanelStackTest {
 protected:
  void TearDown() override {
    host_.reset();
    PanelStackTest::TearDown();
  }

  // A new data-source window on the scanner, as the next application opens it.
  panelhost::DataSourceHost& OpenHost() {
    host_.reset();
    host_ = std::make_unique<panelhost::DataSourceHost>();
    const std::optional<std::string> problem = host_->Open({});
    EXPECT_FALSE(problem) << *problem;
    return *host_;
  }

  std::vector<QString> TabNames() const {
    std::vector<QString> names;
    for (int i = 0; i < host_->window().tabs().count(); ++i) names.push_back(host_->window().tabs().tabText(i));
    return names;
  }

  std::unique_ptr<panelhost::DataSourceHost> host_;
};

// The root object of the partner plug-in at `file`, as the module loaded it.
QObject* PartnerRoot(const fs::path& file) {
  return QPluginLoader(QString::fromStdString(fs::canonical(file).string())).instance();
}

QStringList PartnerCalls(QObject* partner) { return partner->property(partner_panel::kCallsProperty).toStringList(); }

void EmitPartnerSignals(QObject* partner) {
  ASSERT_TRUE(QMetaObject::invokeMethod(partner, partner_panel::kEmitSignalsSlot));
}

// Whether the process has `file` mapped, that is, loaded.
bool Loaded(const fs::path& file) {
  std::ifstream maps("/proc/self/maps");
  const std::string name = fs::weakly_canonical(file).string();
  for (std::string line; std::getline(maps, line);) {
    if (line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0) return true;
  }
  return false;
}

TEST_F(PairingTest, ThePartnersPanelsAndSignalsReachEachHostWindow) {
  const partnertest::PartnerStandIn partner = partnertest::PartnerStandIn::install();
  const fs::path plugin = partnerpanel::install(Variant::normal);

  panelhost::DataSourceHost& host = OpenHost();
  EXPECT_EQ(TabNames(), (std::vector<QString>{"&MK900", "Feeder &settings", "Feeder &care", "Feeder &documents",
                                              "Feeder &images", "Advanced"}));
  EXPECT_EQ(host.window().tabs().widget(1)->objectName(), "Feeder &settings");
  EXPECT_EQ(host.window().tabs().widget(5)->objectName(), partner_panel::kAdvancedWidget);
  QPointer<QObject> first = PartnerRoot(plugin);
  ASSERT_TRUE(first);
  EXPECT_EQ(PartnerCalls(first),
            (QStringList{"setModule_Instance", QString::fromStdString("setGuid:" + partner.options().service_class)}))
      << "the scanner object first, then the partner's own class";

  // Each signal reaches its slot once, also after the window was asked for
  // the partner's panels again.
  EmitPartnerSignals(first);
  for (const char* slot : kHostSlots) EXPECT_EQ(host.window().CountCalls(slot, first), 1u) << slot;
  EXPECT_TRUE(qobject_cast<IZelModuleCfgPanel*>(host.root())->getCfgPanelUI(1));
  EmitPartnerSignals(first);
  for (const char* slot : kHostSlots) EXPECT_EQ(host.window().CountCalls(slot, first), 2u) << slot;
  emit host.window().refreshRequested();
  EXPECT_EQ(PartnerCalls(first).back(), "notifyChanged");

  // The next window gets the signals of the partner made for it.
  panelhost::DataSourceHost& next = OpenHost();
  EXPECT_FALSE(first) << "the module deleted its partner with itself";
  QObject* second = PartnerRoot(plugin);
  ASSERT_TRUE(second);
  EmitPartnerSignals(second);
  for (const char* slot : kHostSlots) EXPECT_EQ(next.window().CountCalls(slot, second), 1u) << slot;

  // Unpaired, the next open shows the MK900's page alone.
  platform::RegKey key;
  ASSERT_EQ(key.open(HKEY_LOCAL_MACHINE, std::string(platform::kStillImageClassKey) + "\\0000", KEY_WRITE),
            ERROR_SUCCESS);
  ASSERT_EQ(key.set_string("CombineWith", ""), ERROR_SUCCESS);
  OpenHost();
  EXPECT_EQ(TabNames(), std::vector<QString>{"&MK900"});
}

// The application-settings page of the scanner's property sheet pairs the
// MK900 with the partner, which the next data-source window then shows, and
// unpairs it again.
TEST_F(PairingTest, TheApplicationPagePairsAndUnpairsForTheNextWindow) {
  partnertest::PartnerOptions feeder;
  feeder.combine_from.clear();
  const partnertest::PartnerStandIn partner = partnertest::PartnerStandIn::install(feeder);
  partnerpanel::install(Variant::normal);
  // The sheet's choice on page 2, applied with the power-cycle box answered.
  const auto choose = [](int item) {
    panelhost::SheetHost sheet;
    ASSERT_EQ(sheet.Open({}), std::nullopt);
    ASSERT_TRUE(sheet.page_made(2));
    auto* partners = sheet.page_widget(2)->findChild<QComboBox*>("m_cbxCombine");
    ASSERT_TRUE(partners);
    ASSERT_EQ(partners->count(), 2);
    EXPECT_EQ(partners->itemText(1), QString::fromStdString(partnertest::PartnerOptions{}.friendly_name));
    partners->setCurrentIndex(item);
    ModalBoxes boxes({QMessageBox::Ok});
    sheet.Ok();
    ASSERT_TRUE(boxes.Wait());
    EXPECT_EQ(boxes.boxes().front().text, "Power cycle the scanner and click OK.");
  };

  OpenHost();
  EXPECT_EQ(TabNames(), std::vector<QString>{"&MK900"});
  choose(1);
  EXPECT_EQ(InstanceValue("CombineWith"), partner.options().friendly_name);
  OpenHost();
  EXPECT_EQ(TabNames(), (std::vector<QString>{"&MK900", "Feeder &settings", "Feeder &care", "Feeder &documents",
                                              "Feeder &images", "Advanced"}));
  host_.reset();
  choose(0);
  EXPECT_EQ(InstanceValue("CombineWith"), "");
  OpenHost();
  EXPECT_EQ(TabNames(), std::vector<QString>{"&MK900"});
}

// Partner plug-ins that do not serve, descriptions that are not whole, and
// file names that would lead out of the partner's folder: the module works
// without a partner and loads nothing from elsewhere.
TEST_F(PairingTest, OnlyAWholePartnerPluginInItsFolderIsLoaded) {
  const fs::path maker = platform::SystemRoot::program_files_dir() / "Halvorn";
  const fs::path elsewhere = root_.path() / "elsewhere";
  const fs::path partner_folder = maker / partnertest::PartnerOptions{}.model;
  struct Row {
    const char* what;
    std::string config_ui;
    std::vector<std::string> omit;
    std::vector<std::pair<Variant, fs::path>> placed;
    fs::path link;  // a symbolic link to the first placed file
    bool shown;     // the partner's panels are shown
  };
  const Row rows[] = {
      {"one document widget for every index",
       "sameQP.so",
       {},
       {{Variant::same_widget, partner_folder / "sameQP.so"}},
       {},
       true},
      {"a plug-in that is not valid",
       "invalidQP.so",
       {},
       {{Variant::invalid, partner_folder / "invalidQP.so"}},
       {},
       false},
      {"no such file", "missingQP.so", {}, {}, {}, false},
      {"a library that is no plug-in",
       "plainQP.so",
       {},
       {{Variant::not_a_plugin, partner_folder / "plainQP.so"}},
       {},
       false},
      {"no file name", "", {}, {}, {}, false},
      {"a description without CONFIG_UI",
       "omittedQP.so",
       {"CONFIG_UI"},
       {{Variant::normal, partner_folder / "omittedQP.so"}},
       {},
       false},
      {"a way up", "../upQP.so", {}, {{Variant::normal, maker / "upQP.so"}}, {}, false},
      {"an absolute path",
       (elsewhere / "absoluteQP.so").string(),
       {},
       {{Variant::normal, elsewhere / "absoluteQP.so"}},
       {},
       false},
      {"a link to a plug-in elsewhere",
       "linkQP.so",
       {},
       {{Variant::normal, elsewhere / "linkedQP.so"}},
       partner_folder / "linkQP.so",
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    partnertest::PartnerOptions options;
    options.config_ui = row.config_ui;
    options.omit = row.omit;
    partnertest::PartnerStandIn::install(options);
    for (const auto& [variant, file] : row.placed) partnerpanel::copy_to(variant, file);
    if (!row.link.empty()) fs::create_symlink(row.placed.front().second, row.link);

    panelhost::DataSourceHost& host = OpenHost();
    if (row.shown) {
      EXPECT_EQ(TabNames(), (std::vector<QString>{"&MK900", "Feeder &settings", "Feeder &care", "Feeder &documents",
                                                  "Feeder &images", "Advanced"}))
          << "the same widget counts as one document panel";
      EXPECT_EQ(qobject_cast<IZelModuleDocPanel*>(host.root())->getDocPanelUI(1), nullptr);
    } else {
      EXPECT_EQ(TabNames(), std::vector<QString>{"&MK900"});
      for (const auto& [variant, file] : row.placed) {
        EXPECT_FALSE(variant == Variant::normal && Loaded(file)) << file;
      }
    }
  }
}

}  // namespace
}  // namespace configpaneltest
