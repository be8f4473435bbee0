// Shared set-up of the transport tests: a fresh root, the driver's
// process-wide state reset, and MK900 models behind the still-image layer.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cmddriver/driver_state.h"
#include "cmddriver/usb_object.h"
#include "devsim/mk900.h"
#include "devsim/mk900_connection.h"
#include "mk900/device_ids.h"
#include "platform/testing/temp_root.h"

namespace transport_testing {

// One MK900 model listed in this process's still-image enumeration.
struct InProcessUnit {
  explicit InProcessUnit(std::string serial) : model(options(std::move(serial))), registration(model) {}

  static devsim::Mk900Options options(std::string serial) {
    devsim::Mk900Options o;
    o.serial = std::move(serial);
    return o;
  }

  devsim::Mk900 model;
  devsim::InProcessMk900 registration;
};

// The driver's record of a unit as the selection names it.
inline DevInfoEx selection_of(std::string_view serial) {
  DevInfoEx record{};
  record.Info.Link.Usb.wVendorID = mk900::kVendorId;
  record.Info.Link.Usb.wProductID = mk900::kProductId;
  record.Info.LinkType = LINK_USB;
  record.ASICtype = 1;
  std::snprintf(record.Info.szSerialNumber, sizeof(record.Info.szSerialNumber), "%.*s", static_cast<int>(serial.size()),
                serial.data());
  return record;
}

class TransportTest : public platform::testing::RootTest {
 protected:
  void SetUp() override { reset_driver_state(); }
  void TearDown() override {
    // Empties the transport's cache and closes the selected device; the
    // instance goes with it when there is one.
    CUSBobject* transport = CUSBobject::InitializeDevice(&none_);
    (transport != nullptr ? transport : new CUSBobject())->ReleaseDevice();
    reset_driver_state();
  }

  static void reset_driver_state() {
    gErrorCode = 0;
    gCtrlState = CTRL_IDLE;
    std::memset(gSelectedDevice, 0, sizeof(gSelectedDevice));
    std::memset(gCurrentDevicePath, 0, sizeof(gCurrentDevicePath));
  }

  // Lists the devices (probing them) and selects the unit with `serial`.
  CUSBobject* select(std::string_view serial) {
    DevInfoEx* list = nullptr;
    DWORD count = 0;
    CUSBobject::GetDeviceList(&list, &count);
    std::free(list);
    const DevInfoEx wanted = selection_of(serial);
    return CUSBobject::InitializeDevice(&wanted);
  }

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
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  void kill() { ::kill(pid_, SIGKILL); }
  // The exit status (-1 when killed).
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// A pipe a child uses to tell the parent that it has reached a point.
class Signal {
 public:
  Signal() { (void)::pipe(fds_); }
  ~Signal() {
    ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  void raise() { (void)::write(fds_[1], "x", 1); }
  // In the parent, after the fork: waits until the child raised the signal;
  // false when the child ended without raising it.
  bool wait() {
    if (fds_[1] >= 0) {
      ::close(fds_[1]);
      fds_[1] = -1;
    }
    char c = 0;
    return ::read(fds_[0], &c, 1) == 1;
  }

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace transport_testing
