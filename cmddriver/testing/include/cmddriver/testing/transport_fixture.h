// Shared set-up of the driver's transport and scanner tests: a fresh root,
// the driver's process-wide state reset, MK900 models behind the still-image
// layer, and the forked child and pipe signal of the tests that need a second
// process.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "cmddriver/device_record.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/records.h"
#include "cmddriver/usb_object.h"
#include "devsim/mk900.h"
#include "devsim/model_connection.h"
#include "platform/testing/temp_root.h"

namespace cmddriver::testing {

// One MK900 model listed in this process's still-image enumeration.
struct InProcessUnit {
  explicit InProcessUnit(std::string serial) : model(options(std::move(serial))), registration(model) {}

  static devsim::Mk900Options options(std::string serial);

  devsim::Mk900 model;
  devsim::InProcessModel registration;
};

// The driver's record of a unit as the selection names it.
DevInfoEx selection_of(std::string_view serial);

class TransportTest : public platform::testing::RootTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  static void reset_driver_state();

  // Lists the devices (probing them) and selects the unit with `serial`.
  CUSBobject* select(std::string_view serial);

 private:
  DevInfoEx none_{};
};

// A forked child that runs `body` and exits with its result; always reaped.
class Child {
 public:
  template <typename Body>
  explicit Child(Body body) {
    pid_ = ::fork();
    if (pid_ == 0) ::_exit(body());
  }
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  void kill();
  // The exit status (-1 when killed).
  int wait();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// A pipe a child uses to tell the parent that it has reached a point.
class Signal {
 public:
  Signal();
  ~Signal();
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  void raise();
  // In the parent, after the fork: waits until the child raised the signal;
  // false when the child ended without raising it.
  bool wait();

 private:
  int fds_[2] = {-1, -1};
};

// Another process that holds the scan-job lock of the device whose access
// control is named `mutex_name`, as a scan job of that process does, until
// the holder ends (the child is then killed and reaped).
class JobLockHolder {
 public:
  explicit JobLockHolder(const std::string& mutex_name);
  // The child took the lock.
  bool holding() const { return holding_; }

 private:
  Signal taken_;
  Child child_;
  bool holding_ = false;
};

}  // namespace cmddriver::testing
