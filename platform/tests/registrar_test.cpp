/*
 * Tests the registrar, which parses HKCR registration scripts of keys, default values and named
 * values with %NAME% replacements. It writes them under the machine's or the user's
 * Software\Classes and removes them again. Results are checked through a dump of each hive's
 * classes. In that dump a key appears as its path and a value as "path|name=data", with "@" for
 * the default value. Cases cover quoting and case rules, replacement lookup, NoRemove and
 * ForceRemove, per-user registration, and scripts that must fail without writing anything.
 */
#include "platform/registrar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/testing/registry_dump.h"
#include "platform/testing/temp_root.h"

namespace {

using platform::Registrar;
using platform::RegKey;

std::vector<std::string> machine_classes() {
  return platform::testing::dump_registry(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes");
}
std::vector<std::string> user_classes() {
  return platform::testing::dump_registry(HKEY_CURRENT_USER, "Software\\Classes");
}

// Replacements are added in the order given. Lookup ignores case and the first matching entry
// wins, so the order of the pairs matters.
Registrar with_map(std::vector<std::pair<std::string, std::string>> map) {
  Registrar registrar;
  for (auto& [name, value] : map) registrar.add_replacement(std::move(name), std::move(value));
  return registrar;
}

// The shape of an application's registration: a shared parent that stays, a
// key with a default, a key with a value.
constexpr const char* kAppIdScript = R"(HKCR
{
  NoRemove AppID
  {
    '%APPID%' = s '%HAL_NAME%'
    '%HAL_NAME%.EXE'
    {
      val AppID = s '%APPID%'
    }
  }
})";

class RegistrarTest : public platform::testing::RootTest {};

// `written` is the dump expected after registration, given as the lines under SOFTWARE\Classes.
struct ScriptCase {
  const char* label;
  const char* script;
  std::vector<std::string> written;  // below SOFTWARE\Classes
};

// Each case gets its own TempRoot, so no keys carry over from one case to the next.
TEST(RegistrarScripts, WriteTheirKeysAndValues) {
  const std::string c = "SOFTWARE\\Classes";
  const std::vector<ScriptCase> cases = {
      {"nested keys, defaults and values",
       kAppIdScript,
       {c + "\\AppID", c + "\\AppID\\Svc_1.EXE", c + "\\AppID\\Svc_1.EXE|AppID={92AE}", c + "\\AppID\\{92AE}",
        c + "\\AppID\\{92AE}|@=Svc_1"}},
      {"names are found in any case, the first entry wins, %% is a percent sign",
       "HKCR { k = s '%app_NAME%|%%|100%%' }",
       {c + "\\k", c + "\\k|@=first|%|100%"}},
      {"bare and quoted names, a quote inside quotes, keywords in any case",
       "hkcr { NOREMOVE a { 'two words' { VAL 'it''s' = s 'x y' } } }",
       {c + "\\a", c + "\\a\\two words", c + "\\a\\two words|it's=x y"}},
      {"a value cannot change the script's structure",
       "HKCR { k { val v = s '%INJECT%' } }",
       {c + "\\k", c + "\\k|v=' } HKCR { evil"}},
      {"two roots", "HKCR { a } HKEY_CLASSES_ROOT { b }", {c + "\\a", c + "\\b"}},
  };
  for (const ScriptCase& test : cases) {
    SCOPED_TRACE(test.label);
    platform::testing::TempRoot root;
    // App_Name and APP_NAME differ only in case. The second case's %app_NAME% resolves to "first",
    // and %% yields a single percent sign, as in "100%%" → "100%".
    Registrar registrar = with_map({{"APPID", "{92AE}"},
                                    {"HAL_NAME", "Svc_1"},
                                    {"App_Name", "first"},
                                    {"APP_NAME", "second"},
                                    {"INJECT", "' } HKCR { evil"}});
    // In the injection case the replacement text becomes the value's data verbatim. It is never
    // parsed as script, so no key "evil" appears.
    ASSERT_EQ(registrar.register_script(test.script), S_OK);
    EXPECT_EQ(machine_classes(), test.written);
    ASSERT_EQ(registrar.unregister_script(test.script), S_OK);
    // Keys that are already gone are skipped on a second unregister, which still returns S_OK.
    EXPECT_EQ(registrar.unregister_script(test.script), S_OK) << "keys already gone are skipped";
  }
}

// AppID\{other} is not in the script, so it must survive next to the NoRemove AppID.
TEST_F(RegistrarTest, UnregistrationKeepsNoRemoveKeysAndDeletesTheRestWhole) {
  Registrar registrar = with_map({{"APPID", "{92AE}"}, {"HAL_NAME", "Svc_1"}});
  RegKey other;
  ASSERT_EQ(other.create(HKEY_CLASSES_ROOT, "AppID\\{other}"), ERROR_SUCCESS);
  ASSERT_EQ(registrar.register_script(kAppIdScript), S_OK);
  // A value written by the server itself goes with its key.
  RegKey app;
  ASSERT_EQ(app.open(HKEY_CLASSES_ROOT, "AppID\\{92AE}", KEY_ALL_ACCESS), ERROR_SUCCESS);
  // LocalService is not in the script, yet it goes when {92AE} is deleted as a whole.
  ASSERT_EQ(app.set_string("LocalService", "Svc_1"), ERROR_SUCCESS);

  ASSERT_EQ(registrar.unregister_script(kAppIdScript), S_OK);
  EXPECT_EQ(machine_classes(),
            (std::vector<std::string>{"SOFTWARE\\Classes\\AppID", "SOFTWARE\\Classes\\AppID\\{other}"}));
}

// {C1}\InprocServer32 is left from an earlier registration. ForceRemove deletes {C1} before the
// script writes it, so only LocalServer32 remains.
TEST_F(RegistrarTest, ForceRemoveDeletesTheKeyWholeBeforeWriting) {
  constexpr const char* kScript = "HKCR { NoRemove CLSID { ForceRemove {C1} = s 'Class' { LocalServer32 = s '/p' } } }";
  RegKey stale;
  ASSERT_EQ(stale.create(HKEY_CLASSES_ROOT, "CLSID\\{C1}\\InprocServer32"), ERROR_SUCCESS);
  ASSERT_EQ(stale.set_string("", "/old.so"), ERROR_SUCCESS);
  ASSERT_EQ(Registrar().register_script(kScript), S_OK);
  const std::string c = "SOFTWARE\\Classes\\CLSID";
  EXPECT_EQ(machine_classes(),
            (std::vector<std::string>{c, c + "\\{C1}", c + "\\{C1}|@=Class", c + "\\{C1}\\LocalServer32",
                                      c + "\\{C1}\\LocalServer32|@=/p"}));
  ASSERT_EQ(Registrar().unregister_script(kScript), S_OK);
  // CLSID is NoRemove, so it is all that unregistration leaves.
  EXPECT_EQ(machine_classes(), (std::vector<std::string>{c}));
}

TEST_F(RegistrarTest, PerUserRegistrationGoesToTheUsersClasses) {
  Registrar registrar = with_map({{"APPID", "{92AE}"}, {"HAL_NAME", "Svc_1"}});
  registrar.set_per_user(true);
  // With nothing of the user's registered yet, unregistration returns S_OK.
  ASSERT_EQ(registrar.unregister_script(kAppIdScript), S_OK) << "nothing of the user's yet";
  ASSERT_EQ(registrar.register_script(kAppIdScript), S_OK);
  EXPECT_TRUE(machine_classes().empty());
  // Five lines, matching the first case above: AppID, Svc_1.EXE and its value, and {92AE} and its
  // default.
  EXPECT_EQ(user_classes().size(), 5u);
  std::string text;
  RegKey key;
  ASSERT_EQ(key.open(HKEY_CLASSES_ROOT, "AppID\\{92AE}"), ERROR_SUCCESS) << "the merged view shows the user's keys";
  ASSERT_EQ(key.get_string("", text), ERROR_SUCCESS);
  EXPECT_EQ(text, "Svc_1");
  ASSERT_EQ(registrar.unregister_script(kAppIdScript), S_OK);
  // AppID is NoRemove, so it stays in the user's hive.
  EXPECT_EQ(user_classes(), (std::vector<std::string>{"Software\\Classes\\AppID"}));
}

// Register and unregister both return the case's error, and the dump stays empty. This shows the
// whole script is checked before any write. In the last case the first HKCR block is valid, yet
// key "a" is still not written.
TEST_F(RegistrarTest, FaultyScriptsFailAndWriteNothing) {
  const struct {
    const char* script;
    HRESULT expected;
  } cases[] = {
      {"HKCR { a { b = s 'x' }", platform::kRegistrarSyntaxError},      // unclosed brace
      {"HKCR { a } }", platform::kRegistrarSyntaxError},                // stray brace
      {"HKLM { a }", platform::kRegistrarSyntaxError},                  // root not supported
      {"HKCR { a = s 'x }", platform::kRegistrarSyntaxError},           // unclosed quote
      {"HKCR { a = d '1' }", platform::kRegistrarSyntaxError},          // value type
      {"HKCR { a { val = s 'x' } }", platform::kRegistrarSyntaxError},  // value without a name
      {"HKCR { a = s }", platform::kRegistrarSyntaxError},              // value without text
      {"HKCR { 'a\\b' }", platform::kRegistrarSyntaxError},             // path as a key name
      {"HKCR { a = s '%OPEN' }", platform::kRegistrarSyntaxError},      // unclosed replacement
      {"HKCR { a { b = s '%MISSING%' } }", platform::kRegistrarUnknownReplacement},
      {"HKCR { a } HKCR { b { val v = s '%missing%' } }", platform::kRegistrarUnknownReplacement},
  };
  // Only APPID is known, so %MISSING% and %missing% are both unknown, whatever their case.
  Registrar registrar = with_map({{"APPID", "{92AE}"}});
  for (const auto& test : cases) {
    SCOPED_TRACE(test.script);
    EXPECT_EQ(registrar.register_script(test.script), test.expected);
    EXPECT_TRUE(machine_classes().empty());
    EXPECT_EQ(registrar.unregister_script(test.script), test.expected);
  }
}

}  // namespace
