/*
 * Sends a module's log lines to the log object published by a holder, binding lazily on first use.
 * Binding takes a lease and then caches the feature names, looks up the two flag words in the
 * registry and builds a prefix for data file names from a UTC time stamp. SetLogObject2 swaps the
 * holder and clears bound_, so the next GetLogObject binds again. Large texts are written to
 * separate files named from that prefix, a running number, the feature name and the caller's name,
 * and a data line records the file name.
 */
#include "common/log_client.h"

#include <ctime>

#include "common/utilities.h"
#include "platform/file.h"
#include "platform/wide_string.h"

namespace {

// Limits both the prefix and each complete data file name.
constexpr size_t kMaxDataFileName = 2048;

const std::u16string& empty_name() {
  static const std::u16string empty;
  return empty;
}

// The text in text mode: UTF-8, every LF written as CR LF.
std::string text_mode_bytes(std::u16string_view text) {
  std::string utf8 = platform::to_utf8(text);
  std::string out;
  out.reserve(utf8.size() + utf8.size() / 16);
  for (char c : utf8) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// Creates the data file exclusively, never through a link: a name that
// already exists (a planted file or link) is skipped.
void write_data_file(const std::u16string& file_name, std::u16string_view text) {
  // create_new fails when the name already exists, and follow_links false refuses links, so an
  // existing entry is never written into.
  platform::File file = platform::File::open(platform::to_utf8(file_name), platform::FileAccess::write,
                                             platform::FileCreation::create_new,
                                             {.follow_links = false, .permissions = 0640, .own_output = true});
  // Write failures are dropped without notice; the data line is still logged.
  if (!file) return;
  const std::string bytes = text_mode_bytes(text);
  file.append(bytes.data(), bytes.size());
}

}  // namespace

CLogClientSet::CLogClientSet(const char16_t* feature_literal)
    : feature_literal_(feature_literal), log_holder_(GetModuleLogHolder()) {}

// Only this client's copy of the holder pointer is cleared; the holder itself is left alone.
CLogClientSet::~CLogClientSet() { ClearLogObjectPtr(log_holder_); }

void CLogClientSet::SetLogObject2(CLogInterfacePtr* holder) {
  std::lock_guard lock(bind_mutex_);
  // Both stores happen under bind_mutex_, so a Bind already in progress cannot mark the client
  // bound for the new holder with values taken from the old one.
  log_holder_.store(holder);
  bound_.store(false);
}

void CLogClientSet::LogLine(DWORD level, bool data_feature, const char16_t* format, va_list args) {
  CLogInterfacePtr* holder = log_holder_.load();
  // GetLogObject is called for its binding side effect, so the feature names are set before they
  // are read below.
  if (holder == nullptr || GetLogObject() == nullptr) return;
  // The lease is held across Log, so Reset cannot withdraw the object during the call.
  CLogLease lease = holder->Lease();
  if (!lease) return;
  const std::u16string text = FormatStringV(format, args);
  const std::u16string timestamp = GetTimestamp();
  lease->Log(level, CurrentLogProcessId(), CurrentLogThreadId(), timestamp,
             data_feature ? GetDataFeatureName() : GetFeatureName(), text);
}

#define LOG_CLIENT_FMT_METHOD(method, level, data_feature)  \
  void CLogClientSet::method(const char16_t* format, ...) { \
    va_list args;                                           \
    va_start(args, format);                                 \
    LogLine(level, data_feature, format, args);             \
    va_end(args);                                           \
  }
// Each expansion forwards its variadic arguments to LogLine; the _LogData variants log under the
// data feature name.
LOG_CLIENT_FMT_METHOD(_LogFmtError, LogEntryError, false)
LOG_CLIENT_FMT_METHOD(_LogFmtWarn, LogEntryWarning, false)
LOG_CLIENT_FMT_METHOD(_LogFmtInfo, LogEntryInfo, false)
LOG_CLIENT_FMT_METHOD(_LogDataFmtError, LogEntryError, true)
LOG_CLIENT_FMT_METHOD(_LogDataFmtWarn, LogEntryWarning, true)
LOG_CLIENT_FMT_METHOD(_LogDataFmtInfo, LogEntryInfo, true)
#undef LOG_CLIENT_FMT_METHOD

unsigned long CLogClientSet::_getFeatureFlag() {
  // Once bound, the registry word is read directly.
  if (FeatureFlagWord* word = feature_flag_.load()) return word->load(std::memory_order_relaxed);
  // Before binding, GetLogObject may bind, and the word is read again; a zero value falls through
  // to default_flag_.
  CLogInterfacePtr* holder = log_holder_.load();
  if (holder != nullptr && holder->Get() != nullptr && GetLogObject() != nullptr) {
    if (FeatureFlagWord* word = feature_flag_.load()) {
      if (const uint32_t value = word->load(std::memory_order_relaxed)) return value;
    }
  }
  return default_flag_.load(std::memory_order_relaxed);
}

// Until a bind stores the data word, DataFlagAddress returns default_flag_.
unsigned long CLogClientSet::_getDataFlag() { return DataFlagAddress()->load(std::memory_order_relaxed); }

FeatureFlagWord* CLogClientSet::FeatureFlagAddress() {
  FeatureFlagWord* word = feature_flag_.load();
  return word != nullptr ? word : &default_flag_;
}

FeatureFlagWord* CLogClientSet::DataFlagAddress() {
  FeatureFlagWord* word = data_flag_.load();
  return word != nullptr ? word : &default_flag_;
}

CLogInterface* CLogClientSet::GetLogObject() {
  CLogInterfacePtr* holder = log_holder_.load();
  if (holder == nullptr) return nullptr;
  // Binding happens only when a lease succeeds, so flag words are looked up on a live object.
  if (!bound_.load()) {
    CLogLease lease = holder->Lease();
    if (lease) Bind(lease.get());
  }
  return holder->Get();
}

void CLogClientSet::Bind(CLogInterface* object) {
  std::lock_guard lock(bind_mutex_);
  // Checked again under the lock, since another thread may have bound first.
  if (bound_.load()) return;
  // The names are written once and never change, so readers need no lock
  // once named_ is seen set.
  if (!named_.load()) {
    feature_name_ = feature_literal_;
    // A feature "Foo" gives the data feature name "Foo.Data".
    data_feature_name_ = feature_name_ + u".Data";
    named_.store(true);
  }
  feature_flag_.store(object->LookupFeatureFlag(feature_name_));
  data_flag_.store(object->LookupFeatureFlag(data_feature_name_));

  data_files_enabled_ = false;
  std::u16string folder;
  // If the folder cannot be found, data files stay disabled until the next bind.
  if (GetCommonAppDataDir(kMakerFolder, u"Diagnostics\\LOGDATA", folder, false, false)) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    // The UTC year-month-day hour.minute.second stamp is appended directly to the folder text, so
    // all files from one bind share this prefix.
    std::u16string prefix = folder + FormatStringC(u"%04d-%02d-%02d %02d.%02d.%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                                                   utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    // An overlong prefix disables data files instead of producing truncated names.
    data_files_enabled_ = prefix.size() <= kMaxDataFileName;
    if (data_files_enabled_) data_file_prefix_ = std::move(prefix);
  }
  bound_.store(true);
}

const std::u16string& CLogClientSet::GetFeatureName() { return named_.load() ? feature_name_ : empty_name(); }

const std::u16string& CLogClientSet::GetDataFeatureName() { return named_.load() ? data_feature_name_ : empty_name(); }

void CLogClientSet::_LogLargeFile(const char16_t* name, const char16_t* text, const char16_t* extension,
                                  LogEntryClass entry_class) {
  if (name == nullptr || text == nullptr || extension == nullptr) return;
  std::u16string prefix;
  {
    // The prefix is copied under the lock because a new bind may rewrite it.
    std::lock_guard lock(bind_mutex_);
    if (!data_files_enabled_) return;
    prefix = data_file_prefix_;
  }
  std::u16string file_name;
  // Empty text creates no file; it logs "<NULLSTRING>" when info logging is on, and the data line
  // below then shows an empty file name.
  if (*text != u'\0') {
    const int number = data_file_counter_.fetch_add(1);
    // With prefix P, number 3, feature "Foo", name "req" and extension "xml", the name is
    // "P-0003-Foo-req.xml".
    file_name = FormatStringC(u"%s-%04d-%s-%s.%s", prefix.c_str(), number, GetFeatureName().c_str(), name, extension);
    // A name over the limit is not written, but the data line still reports it.
    if (file_name.size() <= kMaxDataFileName) write_data_file(file_name, text);
  } else if ((_getFeatureFlag() & LogEntryInfo) && GetLogObject() != nullptr) {
    _LogFmtInfo(u"<NULLSTRING>");
  }
  switch (entry_class) {
    case LogEntryError: _LogDataFmtError(u"LARGE FILE %s", file_name.c_str()); break;
    case LogEntryWarning: _LogDataFmtWarn(u"LARGE FILE %s", file_name.c_str()); break;
    case LogEntryInfo: _LogDataFmtInfo(u"LARGE FILE %s", file_name.c_str()); break;
    // Any other entry class writes no data line.
    default: break;
  }
}

void CLogClientSet::_LogDataFile(const char16_t* name, const char16_t* text, LogEntryClass entry_class) {
  _LogLargeFile(name, text, u"txt", entry_class);
}

void CLogClientSet::_LogDataFileXML(const char16_t* name, const char16_t* text, LogEntryClass entry_class) {
  _LogLargeFile(name, text, u"xml", entry_class);
}
