// Stand-in for the diagnostics-configuration server: company → application
// → ordered feature flags and the emitter path, kept in a text file under
// the system root and watched with inotify. Every change of the file fires
// the change callbacks from the server's own thread.
//
// File format (UTF-8):
//   emitter = /usr/lib/mk900/libEmit.so
//   [Halvorn/MK900HAL]
//   MK900 LLD API = 0x7
//   MK900 LLD API.Data = 4
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/diag_config.h"
#include "platform/file_watch.h"

namespace diag_server {

struct Feature {
  std::u16string name;
  uint32_t flags = 0;
};

struct Configuration {
  std::u16string emitter_path;
  // company → application → features in order
  std::map<std::u16string, std::map<std::u16string, std::vector<Feature>>> companies;
};

Configuration parse_configuration(const std::string& text);
std::string format_configuration(const Configuration& config);
// Replaces the file in one step (write beside it, then rename).
bool write_configuration(const std::filesystem::path& file, const Configuration& config);
// <common application data>/Halvorn/Diagnostics/DiagConfig.conf
std::filesystem::path default_configuration_file();

// The methods whose failure a test can inject.
enum class Method {
  get_feature_flag,
  get_feature_flag_for_refresh,
  set_company,
  select_application,
  get_application,
  get_emitter_path,
  get_feature_name,
  get_feature_count,
  count_
};

class ConfigServer : public IDiagConfig, public std::enable_shared_from_this<ConfigServer> {
 public:
  // Reads `file` (a missing file is an empty configuration) and watches it.
  // The last reference must not be dropped inside a change callback.
  static std::shared_ptr<ConfigServer> create(std::filesystem::path file);
  ~ConfigServer() override;

  HRESULT GetFeatureFlag(const std::u16string& feature, ULONG* flags) override;
  HRESULT GetFeatureFlagForRefresh(const std::u16string& feature, ULONG* flags) override;
  HRESULT SetCompany(const std::u16string& company) override;
  HRESULT SelectApplication(const std::u16string& application) override;
  HRESULT GetApplication(const std::u16string& application, std::shared_ptr<IDiagApplication>* object) override;
  HRESULT GetEmitterPath(std::u16string* path) override;
  HRESULT Connect(ChangeCallback callback, DWORD* cookie) override;
  HRESULT Disconnect(DWORD cookie) override;

  // Makes every later call of `method` fail with `result` (S_OK clears it).
  void inject_failure(Method method, HRESULT result);
  // Change rounds completed so far (all callbacks of a change returned).
  uint64_t change_rounds() const;
  // Waits until more than `seen` rounds have completed; false on time-out.
  bool wait_for_change_round(uint64_t seen, std::chrono::milliseconds timeout) const;

  // The features of an application as the server currently has them (for
  // the application objects it hands out).
  HRESULT feature_name(const std::u16string& company, const std::u16string& application, LONG index,
                       std::u16string* name);
  HRESULT feature_count(const std::u16string& company, const std::u16string& application, LONG* count);

 private:
  explicit ConfigServer(std::filesystem::path file);
  HRESULT injected(Method method) const;
  HRESULT flag_of(const std::u16string& feature, ULONG* flags) const;
  const std::vector<Feature>* features_of(const std::u16string& company, const std::u16string& application) const;
  void reload();
  void watch();
  void fire_change();

  const std::filesystem::path file_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Configuration config_;
  std::u16string company_;
  std::u16string application_;
  std::array<HRESULT, static_cast<size_t>(Method::count_)> failures_{};
  std::map<DWORD, ChangeCallback> callbacks_;
  DWORD next_cookie_ = 1;
  DWORD cookie_in_flight_ = 0;
  uint64_t change_rounds_ = 0;
  std::optional<platform::FolderWatch> folder_watch_;
  std::thread watcher_;
};

// Installs the file-backed server class in this process (each creation gets
// a server over `file`).
void install(std::filesystem::path file = default_configuration_file());

}  // namespace diag_server
