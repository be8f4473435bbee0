// mk900-panel renders the data-source window without a display, in every
// language of the plug-in, against one running service: one child run per
// language (Qt reads the language once per process), each with LC_ALL set
// and LANGUAGE cleared. The pictures stay in
// <build>/test-artifacts/configpanel/<language>/datasource/ for a person to
// look at; each run's texts must be its language's, and every text that
// fits the device page in English must fit in the translation too.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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
};

const Language kLanguages[] = {
    {"en", "en_US.UTF-8", "Power settings", "&Sleep mode:", "Monitor"},
    {"de", "de_DE.UTF-8", "Energieeinstellungen", "&Ruhemodus:", "Monitor"},
    {"es", "es_ES.UTF-8", "Configuración de energía", "Modo de &reposo:", "Monitor"},
    {"fr", "fr_FR.UTF-8", "Paramètres d'alimentation", "Mode &veille :", "Écran"},
    {"it", "it_IT.UTF-8", "Impostazioni di alimentazione", "Modalità &sospensione:", "Monitor"},
    {"pt", "pt_BR.UTF-8", "Configurações de energia", "Modo de &suspensão:", "Monitor"},
    {"ru", "ru_RU.UTF-8", "Настройки питания", "&Спящий режим:", "Монитор"},
};

struct PanelRun {
  platform::testing::ProgramResult result;
  fs::path folder;
  std::map<std::string, std::string> texts;  // object name -> text, of the device page
  TextFits fits;                             // object name -> fits, of the device page
};

PanelRun RunPanel(const Language& language, const fs::path& artifacts) {
  PanelRun run;
  run.folder = artifacts / language.name / "datasource";
  fs::create_directories(run.folder);
  const fs::path texts = run.folder / "texts.txt";
  run.result = platform::testing::run_program(
      "/usr/bin/env", {"-u", "LANGUAGE", "-u", "LC_MESSAGES", "-u", "LANG", std::string("LC_ALL=") + language.lc_all,
                       "LSAN_OPTIONS=suppressions=" MK900_LSAN_SUPPRESSIONS_FILE,
                       (platform::testing::build_bin_dir() / "mk900-panel").string(), "--screenshot",
                       run.folder.string(), "--check-texts", texts.string()});
  std::ifstream lines(texts);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
    if (fields.size() < 3 || fields[0] != "0") continue;
    run.fits[fields[1]] = fields[2] == "1";
    run.texts[fields[1]] = fields.size() > 3 ? fields[3] : "";
  }
  return run;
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

class DataSourceSweepTest : public PanelStackTest {};

TEST_F(DataSourceSweepTest, EveryLanguageRendersItsTextsAndFitsWhereEnglishFits) {
  const fs::path artifacts = platform::testing::build_bin_dir().parent_path() / "test-artifacts" / "configpanel";
  std::vector<std::future<PanelRun>> runs;
  for (const Language& language : kLanguages) {
    runs.push_back(std::async(std::launch::async, RunPanel, std::cref(language), artifacts));
  }
  std::vector<PanelRun> results;
  for (auto& run : runs) results.push_back(run.get());

  const PanelRun& english = results.front();
  ASSERT_FALSE(english.fits.empty()) << english.result.errors;
  for (size_t i = 0; i < std::size(kLanguages); ++i) {
    const Language& language = kLanguages[i];
    const PanelRun& run = results[i];
    SCOPED_TRACE(language.name);
    ASSERT_EQ(run.result.exit_code, 0) << run.result.errors;
    const fs::path picture = run.folder / "panel-0.png";
    const QImage image(QString::fromStdString(picture.string()));
    ASSERT_FALSE(image.isNull()) << picture;
    EXPECT_EQ(image.size(), ReportedSize(run.result.output, picture)) << run.result.output;
    EXPECT_FALSE(OneColour(image));

    EXPECT_EQ(run.texts.at("m_lblPowerSettings"), language.power_settings);
    EXPECT_EQ(run.texts.at("m_panelCfgAboutPwrSaveHdr"), language.sleep_mode);
    EXPECT_EQ(run.texts.at("m_cbxScnrCfgColorCorrection"), language.profile);
    ExpectFitsWhereEnglishFits(english.fits, run.fits, language.name);
  }
}

}  // namespace
}  // namespace configpaneltest
