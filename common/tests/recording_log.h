// A log object for tests: records every delivered line and can be published
// in a holder for the object's life.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "common/log_interface.h"

struct RecordedLine {
  DWORD level;
  std::u16string feature;
  std::u16string message;
};

class RecordingLog : public CLogInterface {
 public:
  void Log(DWORD level, DWORD process_id, DWORD thread_id, const std::u16string& timestamp,
           const std::u16string& feature, const std::u16string& message) override {
    std::lock_guard lock(mutex_);
    if (process_id == 0 || thread_id == 0 || timestamp.size() != 23) ++malformed_;
    lines_.push_back({level, feature, message});
  }
  std::vector<RecordedLine> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::u16string> messages() const {
    std::vector<std::u16string> out;
    for (const auto& line : lines()) out.push_back(line.message);
    return out;
  }
  int malformed() const {
    std::lock_guard lock(mutex_);
    return malformed_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedLine> lines_;
  int malformed_ = 0;
};

// Publishes a log object in the module-wide holder for its scope.
class PublishedLog {
 public:
  explicit PublishedLog(CLogInterface* log) { GetModuleLogHolder()->Reset(log); }
  ~PublishedLog() { GetModuleLogHolder()->Reset(nullptr); }
  PublishedLog(const PublishedLog&) = delete;
  PublishedLog& operator=(const PublishedLog&) = delete;
};
