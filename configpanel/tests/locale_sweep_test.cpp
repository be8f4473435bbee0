// The module base's texts in every language, and its driver-settings page
// rendered in each: one process per language (Qt reads the language once per
// process), run in parallel. Each run checks the page names of "Global", a
// text of the form and a text of the module, and that every text that fits
// the page in English fits it in the translation too. The pages are written
// to <build>/test-artifacts/configpanel/<language>/driver-settings.png; the
// texts that do not fit even in English are listed beside them in
// text-fit.txt.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/program_run.h"
#include "platform/testing/temp_root.h"
#include "text_fit_check.h"

namespace {

namespace fs = std::filesystem;

struct Language {
  const char* name;    // the artefact folder
  const char* lc_all;  // the locale the process runs in
  const char* pages[3];
  const char* lock;      // DriversConfig
  const char* profile0;  // CZQScannerQTModuleBase, the combo's first entry
  const char* autoxfer;  // the auto-transfer box without a scanner
};

const Language kLanguages[] = {
    {"C",
     "C",
     {"Device settings", "Driver settings", "Application settings"},
     "Lock settings",
     "Default settings",
     "Auto transfer"},
    {"en",
     "en_US.UTF-8",
     {"Device settings", "Driver settings", "Application settings"},
     "Lock settings",
     "Default settings",
     "Auto transfer"},
    {"de",
     "de_DE.UTF-8",
     {"Geräteeinstellungen", "Treibereinstellungen", "Anwendungseinstellungen"},
     "Einstellungen sperren",
     "Standardeinstellungen",
     "Automatische Übertragung"},
    {"es",
     "es_ES.UTF-8",
     {"Configuración del dispositivo", "Configuración del controlador", "Configuración de aplicaciones"},
     "Bloquear configuración",
     "Configuración estándar",
     "Transferencia automática"},
    {"fr",
     "fr_FR.UTF-8",
     {"Paramètres de l'appareil", "Paramètres du pilote", "Paramètres des applications"},
     "Verrouiller les paramètres",
     "Paramètres par défaut",
     "Transfert automatique"},
    {"it",
     "it_IT.UTF-8",
     {"Impostazioni dispositivo", "Impostazioni driver", "Impostazioni applicazioni"},
     "Blocca impostazioni",
     "Impostazioni predefinite",
     "Trasferimento automatico"},
    {"pt",
     "pt_BR.UTF-8",
     {"Configurações do dispositivo", "Configurações do controlador", "Configurações de aplicativos"},
     "Bloquear configurações",
     "Configurações padrão",
     "Transferência automática"},
    {"ru",
     "ru_RU.UTF-8",
     {"Настройки устройства", "Настройки драйвера", "Настройки приложений"},
     "Заблокировать настройки",
     "По умолчанию",
     "Автоматическая передача"},
};

struct ProbeRun {
  platform::testing::ProgramResult result;
  std::map<std::string, std::string> texts;  // "<key>" -> text
  TextFits fits;                             // object name -> fits
};

ProbeRun RunProbe(const Language& language, const fs::path& root, const fs::path& artifacts) {
  const fs::path probe = platform::testing::build_program("mk900-configpanel-locale-probe");
  ProbeRun run;
  run.result = platform::testing::run_program(
      "/usr/bin/env",
      {"-u", "LANGUAGE", "-u", "LC_MESSAGES", "-u", "LANG", std::string("LC_ALL=") + language.lc_all,
       "MK900_ROOT=" + (root / language.name).string(), "XDG_DATA_HOME=" + (root / language.name / "data").string(),
       "MK900_ADMIN=elevated", "QT_QPA_PLATFORM=offscreen", probe.string(), (artifacts / language.name).string()});
  std::istringstream lines(run.result.output);
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string key = line.substr(0, tab);
    const std::string value = line.substr(tab + 1);
    if (key == "fit") {
      const size_t second = value.find('\t');
      run.fits[value.substr(0, second)] = value.substr(second + 1) == "1";
    } else {
      run.texts[key] = value;
    }
  }
  return run;
}

class LocaleSweepTest : public platform::testing::RootTest {};

TEST_F(LocaleSweepTest, EveryLanguageShowsItsTextsAndFitsWhereEnglishFits) {
  const fs::path artifacts = platform::testing::build_bin_dir().parent_path() / "test-artifacts" / "configpanel";
  std::vector<std::future<ProbeRun>> runs;
  for (const Language& language : kLanguages) {
    runs.push_back(std::async(std::launch::async, RunProbe, std::cref(language), root_.path(), artifacts));
  }
  std::vector<ProbeRun> results;
  for (auto& run : runs) results.push_back(run.get());

  const ProbeRun& english = results[1];
  ASSERT_FALSE(english.fits.empty()) << english.result.errors;
  std::ofstream misfits(artifacts / "text-fit.txt");
  misfits << "Texts that do not fit the driver-settings page (307 x 387) even in English:\n";
  for (const auto& [name, fits] : english.fits) {
    if (!fits) misfits << name << "\n";
  }

  for (size_t i = 0; i < std::size(kLanguages); ++i) {
    const Language& language = kLanguages[i];
    const ProbeRun& run = results[i];
    SCOPED_TRACE(language.name);
    ASSERT_EQ(run.result.exit_code, 0) << run.result.errors;
    const std::string code = std::string(language.name) == "C" ? "C" : language.name;
    EXPECT_EQ(run.texts.at("language"), code);
    for (int page = 0; page < 3; ++page) {
      EXPECT_EQ(run.texts.at("page" + std::to_string(page)), language.pages[page]);
    }
    EXPECT_EQ(run.texts.at("lock"), language.lock);
    EXPECT_EQ(run.texts.at("profile0"), language.profile0);
    // Without a scanner the box shows, disabled.
    EXPECT_EQ(run.texts.at("autoxfer"), std::string(language.autoxfer) + " shown disabled");
    EXPECT_TRUE(fs::exists(artifacts / language.name / "driver-settings.png"));
    ExpectFitsWhereEnglishFits(english.fits, run.fits, language.name);
  }
}

}  // namespace
