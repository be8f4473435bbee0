// HWProps.ini in the model folder, and the presets folder of the driver
// page.
#include <QtCore/QDir>
#include <QtCore/QStandardPaths>
#include <filesystem>
#include <system_error>

#include "common/xml_store.h"
#include "maker_folders.h"
#include "module_base.h"
#include "platform/ini_file.h"
#include "platform/wide_string.h"
#include "ui_DriversConfig.h"

namespace {

constexpr char16_t kHWProps[] = u"HWProps.ini";
// The section every option is written to.
constexpr char16_t kWriteSection[] = u"TWAIN";
// DriversProfile is read into a buffer of this many characters, its
// terminator included.
constexpr size_t kProfileChars = 1024;
// Preset files that the data source writes for itself.
constexpr char kLastUsedPrefix[] = "LastUsed";
// A preset is a settings document with a stream of an image source of a
// document source.
constexpr char16_t kPresetStreamPath[] =
    u"/Scanner/DocumentSources/List/Item[@Name=\"DocumentSource\"]      /ImageSources/List/"
    u"Item[@Name=\"ImageSource\"]/Streams/List/Item[@Name=\"Stream\"]";

platform::IniFile HWPropsFile(const std::u16string& folder) {
  return platform::IniFile(std::filesystem::path(platform::to_utf8(folder + kHWProps)));
}

// Creates the model folder with its parents; false when there is none.
bool MakeFolder(const std::u16string& folder) {
  std::error_code ec;
  if (folder.empty()) return false;
  std::filesystem::create_directories(platform::to_utf8(folder), ec);
  return !ec;
}

}  // namespace

std::u16string CZQScannerQTModuleBase::ReadHWPropsString(std::u16string key, std::u16string defaultValue,
                                                         std::u16string section) {
  if (m_strModelFolder.empty()) return defaultValue;
  std::u16string value = platform::to_utf16(
      HWPropsFile(m_strModelFolder)
          .get_string(platform::to_utf8(section), platform::to_utf8(key), platform::to_utf8(defaultValue)));
  if (value.size() >= kProfileChars) value.resize(kProfileChars - 1);
  return value;
}

int CZQScannerQTModuleBase::ReadHWPropsInt(std::u16string key, int defaultValue, std::u16string section) {
  if (m_strModelFolder.empty()) return defaultValue;
  return static_cast<int>(
      HWPropsFile(m_strModelFolder).get_int(platform::to_utf8(section), platform::to_utf8(key), defaultValue));
}

bool CZQScannerQTModuleBase::WriteHWPropsString(std::u16string key, std::u16string value, std::u16string section) {
  if (!MakeFolder(m_strModelFolder)) return false;
  return HWPropsFile(m_strModelFolder)
      .write_string(platform::to_utf8(section), platform::to_utf8(key), platform::to_utf8(value));
}

bool CZQScannerQTModuleBase::WriteHWPropsInt(std::u16string key, int value, std::u16string) {
  return WriteHWPropsString(key, platform::to_utf16(std::to_string(value)), kWriteSection);
}

bool CZQScannerQTModuleBase::IsValidPreset(std::u16string filePath) {
  MSXML6StoreSTL store;
  return store.LoadFromFile(filePath.c_str()) && store.Seek(kPresetStreamPath);
}

QString CZQScannerQTModuleBase::PresetsFolder() const {
  if (!IsPlainFolderName(m_strHalModel)) return {};
  return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/Halvorn/TWAIN/" +
         QString::fromStdU16String(m_strHalModel);
}

void CZQScannerQTModuleBase::AddPresets(const QString& profile) {
  const QString folder = PresetsFolder();
  if (folder.isEmpty()) return;
  // Pages that are only rendered to pictures read the folder but make none.
  const bool renderOnly = qEnvironmentVariable(kZelRenderOnlyVariable) == "1";
  if (renderOnly ? !QDir(folder).exists() : !QDir().mkpath(folder)) return;
  QComboBox* combo = m_pDriversConfig->m_cbxDriversProfile;
  const QFileInfoList files =
      QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::System, QDir::Unsorted);
  for (const QFileInfo& file : files) {
    if (file.fileName().startsWith(kLastUsedPrefix) || !IsValidPreset(file.filePath().toStdU16String())) continue;
    const QString name = file.completeBaseName();
    combo->addItem(name, name);
    if (name == profile) combo->setCurrentIndex(combo->count() - 1);
  }
}
