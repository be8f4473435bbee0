// What every road waits for at the page's first Read: a scanner lamp that
// warms up (lamp_wait.h), and another application that holds the scanner
// (busy_retry.h): a process that uses the scanner without its lock, as a
// caller of the command driver does, is seen only once the page starts.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "busy_retry.h"
#include "lamp_wait.h"

namespace scantool {

class PageStartWait {
 public:
  // `progress` (may be null) gets the notices.
  PageStartWait(const std::atomic<bool>& cancel, std::FILE* progress);
  // After a first Read that failed with the reply `document`: whether to
  // ask again, once the wait for what the reply names went on a moment.
  // False when it names neither, or that wait is over.
  bool again(const std::u16string& document);

 private:
  LampWait lamp_;
  BusyTurn turn_;
};

}  // namespace scantool
