// The plug-in library as a host finds it: its exports (the Qt plug-in's
// entry points, the property-sheet functions and the module class) and
// version, and its root object through Qt's plug-in loader from the root's
// system folder, where the install places it.
#include <cxxabi.h>

#include <gtest/gtest.h>

#include <QtCore/QLibrary>
#include <QtCore/QPluginLoader>
#include <QtCore/QPointer>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "configpanel/host_interfaces.h"
#include "install.h"
#include "platform/module.h"
#include "platform/system_root.h"
#include "platform/testing/program_run.h"
#include "platform/testing/temp_root.h"
#include "qt_application.h"

namespace configpaneltest {
namespace {

namespace fs = std::filesystem;

// Turns a mangled symbol into readable C++ through the ABI demangler. Status 0 means success; on
// any other status the raw name comes back, so a symbol the demangler rejects still fails the
// class check and shows up in the message. The buffer comes from malloc, so std::free releases it.
std::string Demangled(const std::string& name) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                         &std::free);
  return status == 0 ? text.get() : name;
}

// Every C++ symbol names the module class: its members, its vtable and its
// type information.
bool NamesTheModuleClass(const std::string& symbol) {
  // Member symbols match by prefix, so "ZQScannerQTModule::metaObject() const" passes. The vtable
  // and the two typeinfo symbols must match exactly. Any other exported C++ symbol fails the test.
  return symbol.rfind("ZQScannerQTModule::", 0) == 0 || symbol == "vtable for ZQScannerQTModule" ||
         symbol == "typeinfo for ZQScannerQTModule" || symbol == "typeinfo name for ZQScannerQTModule";
}

TEST(PluginLibraryTest, ExportsTheEntryPointsThePropertySheetAndTheModuleClassOnly) {
  const std::string library = (platform::testing::build_lib_dir() / "libMK900QP.so").string();
  const platform::testing::ProgramResult nm =
      platform::testing::run_program("/usr/bin/nm", {"-D", "--defined-only", library});
  ASSERT_EQ(nm.exit_code, 0) << nm.errors;
  std::set<std::string> c_names;
  std::vector<std::string> others;
  // Walks nm's output line by line, without a trailing newline being required. The name is the
  // text after the last space, whatever address and type letter come before it. Names starting
  // with _Z are C++ and must name the module class; all others are collected as C exports.
  for (size_t start = 0, end; start < nm.output.size(); start = end + 1) {
    end = nm.output.find('\n', start);
    if (end == std::string::npos) end = nm.output.size();
    const std::string line = nm.output.substr(start, end - start);
    if (line.empty()) continue;
    const std::string name = line.substr(line.rfind(' ') + 1);
    if (name.rfind("_Z", 0) == 0) {
      EXPECT_TRUE(NamesTheModuleClass(Demangled(name))) << Demangled(name);
      others.push_back(name);
    } else {
      c_names.insert(name);
    }
  }
  // A set comparison catches both missing and extra C exports: exactly the three Qt plug-in entry
  // points and the five property-sheet functions.
  EXPECT_EQ(c_names, (std::set<std::string>{"qt_plugin_instance", "qt_plugin_query_metadata_v2",
                                            "qt_plugin_query_verification_data", "GetHWPPCount", "GetHWPPName",
                                            "CreateHWPropPage", "DestroyHWPropPage", "ApplyChanges"}));
  EXPECT_FALSE(others.empty()) << "the module class is exported";
  // The version read from the library's version resource must be 1.0.0.1.
  EXPECT_EQ(platform::read_file_version(library), (platform::FileVersion{1, 0, 0, 1}));
}

class PluginLoaderTest : public platform::testing::RootTest {};

TEST_F(PluginLoaderTest, LoadsTheInstalledLibraryWithOneRootObjectAtATime) {
  TestApplication();
  // Places the configuration plug-in in the temporary root's system folder, so the loader below
  // reads the installed copy and not the build output.
  const mk900install::Result placed = mk900install::install_config_panel({});
  ASSERT_TRUE(placed.ok) << placed.error;
  const QString file = QString::fromStdString((platform::SystemRoot::system_dir() / "libMK900QP.so").string());

  QPluginLoader loader(file);
  QPointer<QObject> root = loader.instance();
  ASSERT_TRUE(root) << loader.errorString().toStdString();
  // The metadata's IID must be the host's module interface id, and the root object must answer
  // qobject_cast for all five host interfaces.
  EXPECT_EQ(loader.metaData().value("IID").toString(), MK900_ZEL_MODULE_IID);
  EXPECT_STREQ(root->metaObject()->className(), "ZQScannerQTModule");
  EXPECT_TRUE(qobject_cast<IZelModuleBase*>(root));
  EXPECT_TRUE(qobject_cast<IZelModuleScanner*>(root));
  EXPECT_TRUE(qobject_cast<IZelModuleDocPanel*>(root));
  EXPECT_TRUE(qobject_cast<IZelModuleImgPanel*>(root));
  EXPECT_TRUE(qobject_cast<IZelModuleCfgPanel*>(root));

  // The entry point gives the same object while it lives, a new one after.
  QLibrary library(file);
  // A QLibrary on the same file resolves into the module the loader already holds, so calling the
  // entry point directly reaches the same root object.
  auto* instance = reinterpret_cast<QObject* (*)()>(library.resolve("qt_plugin_instance"));
  ASSERT_TRUE(instance);
  EXPECT_EQ(instance(), root.data());
  // Deleting the root nulls the QPointer. The next call must build a new object, and later calls
  // and the loader must return that same new one until it too is deleted.
  delete root.data();
  EXPECT_FALSE(root);
  const QPointer<QObject> next = instance();
  ASSERT_TRUE(next);
  EXPECT_EQ(instance(), next.data());
  EXPECT_EQ(loader.instance(), next.data());
  delete next.data();

  // The verification text is compared whole, so a change to its pattern, version, debug flag or
  // build key fails here.
  auto* verification = reinterpret_cast<const char* (*)()>(library.resolve("qt_plugin_query_verification_data"));
  ASSERT_TRUE(verification);
  EXPECT_STREQ(verification(),
               "pattern=QT_PLUGIN_VERIFICATION_DATA\nversion=4.7.0\ndebug=false\n"
               "buildkey=Windows x64 msvc release full-config");
}

}  // namespace
}  // namespace configpaneltest
