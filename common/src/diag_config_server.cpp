/*
 * Serves a diagnostics configuration kept in a text file: parse_configuration turns the file into
 * feature lists with flag words per company and application, and format_configuration writes the
 * same form back. ConfigServer loads the file when built, then a watcher thread reloads it
 * whenever the folder reports the file's name as changed, and calls each connected callback.
 * Queries answer from the current configuration under one mutex, for the company and application
 * last chosen by SetCompany and SelectApplication, so a caller selects before asking for a flag.
 * Any query can be made to fail through inject_failure.
 */
#include "common/diag_config_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/file_replacement.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"

namespace diag_server {
namespace fs = std::filesystem;
namespace {

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Decimal or 0x-hexadecimal; false for anything else or a value above 32 bits.
bool parse_flags(const std::string& text, uint32_t* flags) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 reads "0x1F" as 31 and "17" as 17; a leading 0 makes the rest octal.
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  // strtoull would accept a leading minus and negate the value, so that is refused by the first
  // character; *end must reach the end, so "12abc" fails.
  if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull || text[0] == '-') return false;
  *flags = static_cast<uint32_t>(value);
  return true;
}

// The application object the server hands out: answers from the server's
// current configuration, so a count asked again sees later changes.
class Application : public IDiagApplication {
 public:
  // Holding the server shared keeps it, and its watcher thread, alive as long as any application
  // object handed out.
  Application(std::shared_ptr<ConfigServer> server, std::u16string company, std::u16string application)
      : server_(std::move(server)), company_(std::move(company)), application_(std::move(application)) {}

  HRESULT GetFeatureName(LONG index, std::u16string* name) override {
    return server_->feature_name(company_, application_, index, name);
  }
  HRESULT GetFeatureCount(LONG* count) override { return server_->feature_count(company_, application_, count); }

 private:
  std::shared_ptr<ConfigServer> server_;
  std::u16string company_;
  std::u16string application_;
};

}  // namespace

// Blank lines and those starting with # or ; are skipped, "[company/application]" opens that
// feature list, and "name = flags" adds to it. A header without a slash closes the section, so its
// lines are dropped until the next valid header; while no section is open only the emitter key
// counts.
Configuration parse_configuration(const std::string& text) {
  Configuration config;
  std::vector<Feature>* section = nullptr;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      const std::string name = line.substr(1, line.size() - 2);
      const auto slash = name.find('/');
      section = nullptr;
      if (slash == std::string::npos) continue;
      // operator[] reuses a list already made, so a repeated header appends to the features read
      // before.
      section = &config.companies[platform::to_utf16(trim(name.substr(0, slash)))]
                                 [platform::to_utf16(trim(name.substr(slash + 1)))];
      continue;
    }
    // Splitting at the last '=' lets a name hold '=' but not a value: "a=b = 3" gives key "a=b"
    // and value "3".
    const auto equals = line.rfind('=');
    if (equals == std::string::npos) continue;
    const std::string key = trim(line.substr(0, equals));
    const std::string value = trim(line.substr(equals + 1));
    if (section == nullptr) {
      if (key == "emitter") config.emitter_path = platform::to_utf16(value);
      continue;
    }
    uint32_t flags = 0;
    // An empty name or a value parse_flags refuses drops the line; a repeated name is kept twice,
    // and flag_of answers with the first.
    if (!key.empty() && parse_flags(value, &flags)) section->push_back({platform::to_utf16(key), flags});
  }
  return config;
}

// Flags are written in decimal; an application with no features still gets its header, which
// parsing turns back into an empty list.
std::string format_configuration(const Configuration& config) {
  std::ostringstream out;
  out << "emitter = " << platform::to_utf8(config.emitter_path) << "\n";
  for (const auto& [company, applications] : config.companies) {
    for (const auto& [application, features] : applications) {
      out << "[" << platform::to_utf8(company) << "/" << platform::to_utf8(application) << "]\n";
      for (const auto& feature : features) out << platform::to_utf8(feature.name) << " = " << feature.flags << "\n";
    }
  }
  return out.str();
}

bool write_configuration(const fs::path& file, const Configuration& config) {
  std::error_code ec;
  // The error code keeps a folder that cannot be made from throwing; the write's result alone
  // decides the return.
  fs::create_directories(file.parent_path(), ec);
  // Replaced whole, never through a link planted at its name.
  const std::string text = format_configuration(config);
  return platform::replace_file(file, {reinterpret_cast<const BYTE*>(text.data()), text.size()}, 0644);
}

fs::path default_configuration_file() { return platform::SystemRoot::diagnostics_dir() / "DiagConfig.conf"; }

// Making the server here puts it in a shared_ptr, which GetApplication's shared_from_this needs.
std::shared_ptr<ConfigServer> ConfigServer::create(fs::path file) {
  return std::shared_ptr<ConfigServer>(new ConfigServer(std::move(file)));
}

ConfigServer::ConfigServer(fs::path file) : file_(std::move(file)) {
  // S_OK in every slot means no method fails until inject_failure sets one.
  failures_.fill(S_OK);
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  // Loaded before the watch starts, so the configuration is read once even when watching is not
  // possible; then no thread runs and the file is never reloaded.
  reload();
  folder_watch_.emplace(file_.parent_path());
  if (folder_watch_->watching()) watcher_ = std::thread([this] { watch(); });
}

ConfigServer::~ConfigServer() {
  // The thread uses this, so it is stopped and joined before any member goes away.
  if (watcher_.joinable()) {
    folder_watch_->stop();
    watcher_.join();
  }
}

void ConfigServer::reload() {
  std::ifstream in(file_, std::ios::binary);
  std::ostringstream text;
  // A missing or unreadable file reads as empty text, giving an empty configuration in which every
  // feature is unknown. Parsing happens before the lock, so queries are not held up by file
  // reading.
  if (in) text << in.rdbuf();
  Configuration config = parse_configuration(text.str());
  std::lock_guard lock(mutex_);
  config_ = std::move(config);
}

void ConfigServer::watch() {
  const std::string name = file_.filename().string();
  std::vector<std::string> changed;
  // Only changes naming this file trigger a reload; any other result of wait ends the thread.
  while (folder_watch_->wait(changed) == platform::FolderWatch::Wait::changed) {
    if (std::find(changed.begin(), changed.end(), name) == changed.end()) continue;
    reload();
    fire_change();
  }
}

void ConfigServer::fire_change() {
  // Cookies are copied first and each callback looked up again, so callbacks run without the mutex
  // and may query, connect or disconnect.
  std::vector<DWORD> cookies;
  {
    std::lock_guard lock(mutex_);
    for (const auto& entry : callbacks_) cookies.push_back(entry.first);
  }
  for (DWORD cookie : cookies) {
    ChangeCallback callback;
    {
      std::lock_guard lock(mutex_);
      const auto it = callbacks_.find(cookie);
      if (it == callbacks_.end()) continue;  // disconnected meanwhile
      callback = it->second;
      // Lets Disconnect on another thread wait until this callback has returned.
      cookie_in_flight_ = cookie;
    }
    callback();
    {
      std::lock_guard lock(mutex_);
      cookie_in_flight_ = 0;
    }
    changed_.notify_all();
  }
  {
    std::lock_guard lock(mutex_);
    // Counts finished rounds: read change_rounds() as 3, change the file, then
    // wait_for_change_round(3, ...) returns true once the count passes 3.
    ++change_rounds_;
  }
  changed_.notify_all();
}

HRESULT ConfigServer::injected(Method method) const {
  std::lock_guard lock(mutex_);
  return failures_[static_cast<size_t>(method)];
}

void ConfigServer::inject_failure(Method method, HRESULT result) {
  std::lock_guard lock(mutex_);
  failures_[static_cast<size_t>(method)] = result;
}

uint64_t ConfigServer::change_rounds() const {
  std::lock_guard lock(mutex_);
  return change_rounds_;
}

bool ConfigServer::wait_for_change_round(uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate also sees rounds finished before the wait began; false means the time-out
  // passed.
  return changed_.wait_for(lock, timeout, [&] { return change_rounds_ > seen; });
}

// The caller must hold mutex_; the pointer is into config_ and is good only until the next reload
// replaces it.
const std::vector<Feature>* ConfigServer::features_of(const std::u16string& company,
                                                      const std::u16string& application) const {
  const auto c = config_.companies.find(company);
  if (c == config_.companies.end()) return nullptr;
  const auto a = c->second.find(application);
  return a == c->second.end() ? nullptr : &a->second;
}

// Uses the company and application last set on the server, not those of an application object; an
// unset pair or unknown name gives E_INVALIDARG.
HRESULT ConfigServer::flag_of(const std::u16string& feature, ULONG* flags) const {
  if (flags == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (const auto* features = features_of(company_, application_)) {
    for (const auto& entry : *features) {
      if (entry.name == feature) {
        *flags = entry.flags;
        return S_OK;
      }
    }
  }
  return E_INVALIDARG;  // unknown feature
}

HRESULT ConfigServer::GetFeatureFlag(const std::u16string& feature, ULONG* flags) {
  if (HRESULT hr = injected(Method::get_feature_flag); FAILED(hr)) return hr;
  return flag_of(feature, flags);
}

// Same answer as GetFeatureFlag; the two differ only in which injected failure they check.
HRESULT ConfigServer::GetFeatureFlagForRefresh(const std::u16string& feature, ULONG* flags) {
  if (HRESULT hr = injected(Method::get_feature_flag_for_refresh); FAILED(hr)) return hr;
  return flag_of(feature, flags);
}

HRESULT ConfigServer::SetCompany(const std::u16string& company) {
  if (HRESULT hr = injected(Method::set_company); FAILED(hr)) return hr;
  std::lock_guard lock(mutex_);
  company_ = company;
  return S_OK;
}

HRESULT ConfigServer::SelectApplication(const std::u16string& application) {
  if (HRESULT hr = injected(Method::select_application); FAILED(hr)) return hr;
  std::lock_guard lock(mutex_);
  application_ = application;
  return S_OK;
}

HRESULT ConfigServer::GetApplication(const std::u16string& application, std::shared_ptr<IDiagApplication>* object) {
  if (object == nullptr) return E_POINTER;
  object->reset();
  if (HRESULT hr = injected(Method::get_application); FAILED(hr)) return hr;
  std::u16string company;
  {
    std::lock_guard lock(mutex_);
    // S_FALSE with a null object means the pair has no section.
    if (features_of(company_, application) == nullptr) return S_FALSE;
    company = company_;
  }
  *object = std::make_shared<Application>(shared_from_this(), std::move(company), application);
  return S_OK;
}

HRESULT ConfigServer::GetEmitterPath(std::u16string* path) {
  if (path == nullptr) return E_POINTER;
  if (HRESULT hr = injected(Method::get_emitter_path); FAILED(hr)) return hr;
  std::lock_guard lock(mutex_);
  *path = config_.emitter_path;
  return S_OK;
}

HRESULT ConfigServer::feature_name(const std::u16string& company, const std::u16string& application, LONG index,
                                   std::u16string* name) {
  if (name == nullptr) return E_POINTER;
  if (HRESULT hr = injected(Method::get_feature_name); FAILED(hr)) return hr;
  std::lock_guard lock(mutex_);
  const auto* features = features_of(company, application);
  // Indexes start at 1: with three features 1 to 3 are valid and 0 or 4 give DISP_E_BADINDEX, as
  // does a missing section.
  if (features == nullptr || index < 1 || static_cast<size_t>(index) > features->size()) return DISP_E_BADINDEX;
  *name = (*features)[static_cast<size_t>(index) - 1].name;
  return S_OK;
}

HRESULT ConfigServer::feature_count(const std::u16string& company, const std::u16string& application, LONG* count) {
  if (count == nullptr) return E_POINTER;
  if (HRESULT hr = injected(Method::get_feature_count); FAILED(hr)) return hr;
  std::lock_guard lock(mutex_);
  const auto* features = features_of(company, application);
  *count = features == nullptr ? 0 : static_cast<LONG>(features->size());
  return S_OK;
}

HRESULT ConfigServer::Connect(ChangeCallback callback, DWORD* cookie) {
  if (!callback || cookie == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  *cookie = next_cookie_++;
  callbacks_.emplace(*cookie, std::move(callback));
  return S_OK;
}

HRESULT ConfigServer::Disconnect(DWORD cookie) {
  std::unique_lock lock(mutex_);
  // Once erased, fire_change skips the cookie; if its callback is already running on the watcher,
  // the caller waits for it to return, so it does not run after Disconnect.
  if (callbacks_.erase(cookie) == 0) return E_INVALIDARG;
  // A callback that disconnects itself must not wait for its own return.
  if (std::this_thread::get_id() != watcher_.get_id()) {
    changed_.wait(lock, [&] { return cookie_in_flight_ != cookie; });
  }
  return S_OK;
}

void install(fs::path file) {
  // The path is captured by value, so each CreateDiagConfigInstance call builds a new server with
  // its own watcher on that file.
  RegisterDiagClassFactory(CLSID_ZelDiagConfig, [file = std::move(file)]() -> std::shared_ptr<IDiagConfig> {
    return ConfigServer::create(file);
  });
}

}  // namespace diag_server
