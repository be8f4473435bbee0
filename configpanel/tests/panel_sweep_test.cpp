// mk900-panel renders every page of the plug-in without a display, in every
// language of the plug-in, against one running service with the scanner
// paired with the sheet-feeder stand-in and its plug-in: the data-source
// window and the property sheet, as child runs per language (Qt reads the
// language once per process), each with LC_ALL set and LANGUAGE cleared.
// The pictures stay in <build>/test-artifacts/configpanel/<language>/
// datasource/ and .../sheet/ for a person to look at; each run's texts must
// be its language's, and every text that fits a page in English must fit in
// the translation too.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "configpanel/testing/partner_panel_install.h"
#include "inproc/testing/partner_stand_in.h"
#include "panel_stack_fixture.h"
#include "platform/testing/program_run.h"
#include "text_fit_check.h"

namespace configpaneltest {
namespace {

namespace fs = std::filesystem;

struct Language {
  const char* name;
  const char* lc_all;
  const char* power_settings;  // m_lblPowerSettings
  const char* sleep_mode;      // m_panelCfgAboutPwrSaveHdr
  const char* profile;         // m_cbxScnrCfgColorCorrection: the monitor's profile
  const char* pages[3];        // the property sheet's page names
  const char* combine;         // m_lblCombine of the application-settings page
  const char* refresh;         // the data-source window's Refresh button
};

const Language kLanguages[] = {
    {"en",
     "en_US.UTF-8",
     "Power settings",
     "&Sleep mode:",
     "Monitor",
     {"Device settings", "Driver settings", "Application settings"},
     "&Combine with:",
     "Refresh"},
    {"de",
     "de_DE.UTF-8",
     "Energieeinstellungen",
     "&Ruhemodus:",
     "Monitor",
     {"Geräteeinstellungen", "Treibereinstellungen", "Anwendungseinstellungen"},
     "&Kombinieren mit:",
     "Aktualisieren"},
    {"es",
     "es_ES.UTF-8",
     "Configuración de energía",
     "&Reposo:",
     "Monitor",
     {"Configuración del dispositivo", "Configuración del controlador", "Configuración de aplicaciones"},
     "&Combinar con:",
     "Actualizar"},
    {"fr",
     "fr_FR.UTF-8",
     "Paramètres d'alimentation",
     "Mode &veille :",
     "Écran",
     {"Paramètres de l'appareil", "Paramètres du pilote", "Paramètres des applications"},
     "&Combiner avec :",
     "Actualiser"},
    {"it",
     "it_IT.UTF-8",
     "Impostazioni di alimentazione",
     "&Sospensione:",
     "Monitor",
     {"Impostazioni dispositivo", "Impostazioni driver", "Impostazioni applicazioni"},
     "&Combina con:",
     "Aggiorna"},
    {"pt",
     "pt_BR.UTF-8",
     "Configurações de energia",
     "&Suspensão:",
     "Monitor",
     {"Configurações do dispositivo", "Configurações do controlador", "Configurações de aplicativos"},
     "&Combinar com:",
     "Atualizar"},
    {"ru",
     "ru_RU.UTF-8",
     "Настройки питания",
     "&Спящий режим:",
     "Монитор",
     {"Настройки устройства", "Настройки драйвера", "Настройки приложений"},
     "&Объединить с:",
     "Обновить"},
};

// One run of mk900-panel in one mode.
struct PanelRun {
  platform::testing::ProgramResult result;
  fs::path folder;
  // "<page>/<object name>" -> the text and whether it fits.
  std::map<std::string, std::string> texts;
  TextFits fits;
};

// Both modes of one language: the data-source window, then the sheet.
struct LanguageRuns {
  PanelRun data_source;
  PanelRun sheet;
};

PanelRun RunPanel(const Language& language, const fs::path& folder, const std::vector<std::string>& mode) {
  PanelRun run;
  run.folder = folder;
  fs::create_directories(run.folder);
  const fs::path texts = run.folder / "texts.txt";
  // A user's session has its runtime folder; without one Qt warns.
  const fs::path runtime = run.folder / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  std::vector<std::string> args{"-u",
                                "LANGUAGE",
                                "-u",
                                "LC_MESSAGES",
                                "-u",
                                "LANG",
                                std::string("LC_ALL=") + language.lc_all,
                                "XDG_RUNTIME_DIR=" + runtime.string()};
  const std::vector<std::string> program = PanelProgram();
  args.insert(args.end(), program.begin(), program.end());
  args.insert(args.end(), mode.begin(), mode.end());
  args.insert(args.end(), {"--screenshot", run.folder.string(), "--check-texts", texts.string()});
  run.result = platform::testing::run_program("/usr/bin/env", args);
  std::ifstream lines(texts);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
    if (fields.size() < 3) continue;
    const std::string key = fields[0] + "/" + fields[1];
    run.fits[key] = fields[2] == "1";
    run.texts[key] = fields.size() > 3 ? fields[3] : "";
  }
  return run;
}

LanguageRuns RunLanguage(const Language& language, const fs::path& artifacts) {
  return {RunPanel(language, artifacts / language.name / "datasource", {}),
          RunPanel(language, artifacts / language.name / "sheet", {"--sheet"})};
}

// The size a run reported for `file`: "<file>: <width> x <height> pixels".
QSize ReportedSize(const std::string& output, const fs::path& file) {
  const size_t at = output.find(file.string() + ": ");
  int width = 0;
  int height = 0;
  if (at != std::string::npos) std::sscanf(output.c_str() + at + file.string().size() + 2, "%d x %d", &width, &height);
  return {width, height};
}

bool OneColour(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != image.pixel(0, 0)) return false;
    }
  }
  return true;
}

// Each picture `run` reported is a PNG of the size reported, not all one
// colour.
void ExpectPictures(const PanelRun& run, const std::string& prefix, int count) {
  for (int page = 0; page < count; ++page) {
    const fs::path picture = run.folder / (prefix + "-" + std::to_string(page) + ".png");
    const QImage image(QString::fromStdString(picture.string()));
    ASSERT_FALSE(image.isNull()) << picture;
    EXPECT_EQ(image.size(), ReportedSize(run.result.output, picture)) << run.result.output;
    EXPECT_FALSE(OneColour(image)) << picture;
  }
}

// A run printed one line per picture and nothing on its error output.
void ExpectOnlyPictureLines(const PanelRun& run) {
  EXPECT_EQ(run.result.errors, "");
  std::istringstream lines(run.result.output);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.rfind(run.folder.string() + "/", 0), 0u) << line;
    EXPECT_NE(line.find(" pixels"), std::string::npos) << line;
  }
}

class PanelSweepTest : public PanelStackTest {};

TEST_F(PanelSweepTest, EveryPageInEveryLanguageShowsItsTextsWholeAndPrintsOnlyItsPictures) {
  const partnertest::PartnerStandIn partner = partnertest::PartnerStandIn::install();
  partnerpanel::install(partnerpanel::Variant::normal);
  const fs::path artifacts = platform::testing::build_bin_dir().parent_path() / "test-artifacts" / "configpanel";
  std::vector<std::future<LanguageRuns>> runs;
  for (const Language& language : kLanguages) {
    runs.push_back(std::async(std::launch::async, RunLanguage, std::cref(language), artifacts));
  }
  std::vector<LanguageRuns> results;
  for (auto& run : runs) results.push_back(run.get());

  const LanguageRuns& english = results.front();
  ASSERT_FALSE(english.data_source.fits.empty()) << english.data_source.result.errors;
  ASSERT_FALSE(english.sheet.fits.empty()) << english.sheet.result.errors;
  for (size_t i = 0; i < std::size(kLanguages); ++i) {
    const Language& language = kLanguages[i];
    const LanguageRuns& run = results[i];
    SCOPED_TRACE(language.name);
    ASSERT_EQ(run.data_source.result.exit_code, 0) << run.data_source.result.errors;
    ASSERT_EQ(run.sheet.result.exit_code, 0) << run.sheet.result.errors;
    ExpectPictures(run.data_source, "panel", 1);
    ExpectPictures(run.sheet, "page", 3);

    EXPECT_EQ(run.data_source.texts.at("0/m_lblPowerSettings"), language.power_settings);
    EXPECT_EQ(run.data_source.texts.at("0/m_panelCfgAboutPwrSaveHdr"), language.sleep_mode);
    EXPECT_EQ(run.data_source.texts.at("0/m_cbxScnrCfgColorCorrection"), language.profile);
    EXPECT_EQ(run.sheet.texts.at("0/m_lblPowerSettings"), language.power_settings);
    for (int page = 0; page < 3; ++page) {
      EXPECT_EQ(run.sheet.texts.at(std::to_string(page) + "/title"), language.pages[page]);
    }
    EXPECT_EQ(run.sheet.texts.at("2/m_lblCombine"), language.combine);
    EXPECT_EQ(run.sheet.texts.at("2/m_cbxCombine"), partner.options().friendly_name);
    EXPECT_EQ(run.data_source.texts.at("0/refresh"), language.refresh);
    ExpectEveryTextFits(run.data_source.fits, language.name);
    ExpectEveryTextFits(run.sheet.fits, language.name);
    ExpectOnlyPictureLines(run.data_source);
    ExpectOnlyPictureLines(run.sheet);
  }
}

}  // namespace
}  // namespace configpaneltest
