// The log-client method set that every logging class carries: lazy binding
// to the module's log object, the two flag words of the class's feature
// ("<Feature>" and "<Feature>.Data"), formatted lines at the three levels and
// large texts written to data files of their own.
//
// A class carries the set by deriving from it virtually and naming its
// feature in its constructor:
//
//   class CScanner : public virtual CLogClientSet {
//    public:
//     CScanner() : CLogClientSet(u"MK900 LLD API") {}
//   };
//
// A virtual base is initialised by the most-derived class, so in a class
// tree every layer logs under the name the concrete class gives, as when
// each class carries its own copy of the methods. The base has no default
// constructor: every concrete class must name its feature.
//
// The formatted-log methods test no flag: callers test the flag word
// (_getFeatureFlag for the feature, _getDataFlag for the data feature) for
// the level's bit and that GetLogObject() is non-null, then call.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "common/log_interface.h"

class CLogClientSet {
 public:
  explicit CLogClientSet(const char16_t* feature_literal);
  virtual ~CLogClientSet();
  CLogClientSet(const CLogClientSet&) = delete;
  CLogClientSet& operator=(const CLogClientSet&) = delete;

  // Uses `holder` from now on; the next GetLogObject binds again.
  virtual void SetLogObject2(CLogInterfacePtr* holder);
  // Formatted lines under the feature name (level 1, 2, 4) and the data
  // feature name. Nothing is delivered when there is no log object.
  virtual void _LogFmtError(const char16_t* format, ...);
  virtual void _LogFmtWarn(const char16_t* format, ...);
  virtual void _LogFmtInfo(const char16_t* format, ...);
  virtual void _LogDataFmtError(const char16_t* format, ...);
  virtual void _LogDataFmtWarn(const char16_t* format, ...);
  virtual void _LogDataFmtInfo(const char16_t* format, ...);
  // The feature's flag word (binds first when not bound); 0 without a log object.
  virtual unsigned long _getFeatureFlag();
  // The data feature's flag word, 0 while not bound; never binds.
  virtual unsigned long _getDataFlag();
  // Binds on first use; the holder's log object or null.
  virtual CLogInterface* GetLogObject();
  // Empty before the first binding.
  virtual const std::u16string& GetFeatureName();
  virtual const std::u16string& GetDataFeatureName();
  // Writes `text` to "<prefix>-NNNN-<feature>-<name>.<extension>" in the
  // diagnostics data folder and logs "LARGE FILE <path>" under the data
  // feature for classes 1, 2 and 4. An empty text writes no file and logs
  // "<NULLSTRING>". Does nothing while data files are disabled.
  virtual void _LogLargeFile(const char16_t* name, const char16_t* text, const char16_t* extension,
                             LogEntryClass entry_class);
  virtual void _LogDataFile(const char16_t* name, const char16_t* text, LogEntryClass entry_class);
  virtual void _LogDataFileXML(const char16_t* name, const char16_t* text, LogEntryClass entry_class);

  // The flag words to hand to CFuncTrace: the bound words, or the default
  // word (0) while not bound.
  FeatureFlagWord* FeatureFlagAddress();
  FeatureFlagWord* DataFlagAddress();

 private:
  void LogLine(DWORD level, bool data_feature, const char16_t* format, va_list args);
  void Bind(CLogInterface* object);

  const char16_t* const feature_literal_;
  std::atomic<CLogInterfacePtr*> log_holder_;
  FeatureFlagWord default_flag_{0};
  std::atomic<FeatureFlagWord*> feature_flag_{nullptr};
  std::atomic<FeatureFlagWord*> data_flag_{nullptr};
  std::u16string feature_name_;       // written once, at the first binding
  std::u16string data_feature_name_;  // written once, at the first binding
  std::atomic<int> data_file_counter_{0};
  std::u16string data_file_prefix_;  // guarded by bind_mutex_
  bool data_files_enabled_ = false;  // guarded by bind_mutex_
  std::atomic<bool> named_{false};   // the names are set (they never change after)
  std::atomic<bool> bound_{false};
  std::mutex bind_mutex_;
};
