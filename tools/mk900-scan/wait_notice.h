// A line on a terminal that says what the program waits for, shown only when
// the wait lasts: a call that returns within a second says nothing.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace scantool {

class WaitNotice {
 public:
  // Writes `text` as a line on `stream` once the object has lived a second,
  // when the stream is a terminal.
  WaitNotice(std::FILE* stream, std::string text);
  ~WaitNotice();
  WaitNotice(const WaitNotice&) = delete;
  WaitNotice& operator=(const WaitNotice&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace scantool
