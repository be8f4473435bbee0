// Another program's page through the command driver, as the roads above
// the driver meet it: a caller of the driver holds the device's control
// mutex while it scans, so they find the scanner in use until it is given
// back.
#pragma once

#include <string>

#include "mk900/device_ids.h"
#include "platform/mutex.h"

namespace toolstest {

// The name of the control mutex the command driver keeps for the first unit.
inline std::string control_mutex_name() {
  return "Global\\" + mk900::interface_path(mk900::kSerialUnit1).substr(4) + "_CtrlMutex";
}

class DriverPage {
 public:
  // Takes the control mutex of the first unit. The service's driver keeps
  // it open: it is taken, not made owned.
  DriverPage() : mutex_(platform::Mutex::create(control_mutex_name(), false)) {
    held_ = mutex_.valid() && mutex_.wait(10000) == WAIT_OBJECT_0;
  }
  ~DriverPage() { end(); }
  DriverPage(const DriverPage&) = delete;
  DriverPage& operator=(const DriverPage&) = delete;

  bool holds() const { return held_; }
  // The page ends: the scanner is free.
  void end() {
    if (held_) mutex_.release();
    held_ = false;
  }

 private:
  platform::Mutex mutex_;
  bool held_ = false;
};

}  // namespace toolstest
