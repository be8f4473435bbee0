/*
 * Base fixture and process helpers for transport tests. TransportTest clears the driver's globals
 * before and after each test, and on teardown it releases the selected USB device and the family
 * devices. Child runs code in another process and reaps it, and Signal is a pipe on which one side
 * writes a byte and the other waits for it. JobLockHolder joins the two: its child enters the job
 * bracket on a named mutex and raises the signal, and the constructor waits until that happens or
 * the child ends.
 */
#include "cmddriver/testing/transport_fixture.h"

#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmddriver/access_ctrl.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/families.h"
#include "mk900/device_ids.h"

namespace cmddriver::testing {

devsim::Mk900Options InProcessUnit::options(std::string serial) {
  devsim::Mk900Options o;
  o.serial = std::move(serial);
  return o;
}

DevInfoEx selection_of(std::string_view serial) {
  DevInfoEx record{};
  record.Info.Link.Usb.wVendorID = mk900::kVendorId;
  record.Info.Link.Usb.wProductID = mk900::kProductId;
  record.Info.LinkType = LINK_USB;
  record.ASICtype = 1;
  // The serial is copied no further than its length and cut to the record's field, always ending
  // in a NUL.
  std::snprintf(record.Info.szSerialNumber, sizeof(record.Info.szSerialNumber), "%.*s", static_cast<int>(serial.size()),
                serial.data());
  return record;
}

void TransportTest::SetUp() { reset_driver_state(); }

void TransportTest::TearDown() {
  // Empties the transport's cache and closes the selected device; the
  // instance goes with it when there is one.
  CUSBobject* transport = CUSBobject::InitializeDevice(&none_);
  (transport != nullptr ? transport : new CUSBobject())->ReleaseDevice();
  release_family_devices();
  reset_driver_state();
}

void TransportTest::reset_driver_state() {
  gErrorCode = 0;
  gCtrlState = CTRL_IDLE;
  std::memset(gSelectedDevice, 0, sizeof(gSelectedDevice));
  std::memset(gCurrentDevicePath, 0, sizeof(gCurrentDevicePath));
}

CUSBobject* TransportTest::select(std::string_view serial) {
  DevInfoEx* list = nullptr;
  DWORD count = 0;
  // The list is fetched before the device is initialised, and freed at once because only that
  // fetch is needed.
  CUSBobject::GetDeviceList(&list, &count);
  std::free(list);
  const DevInfoEx wanted = selection_of(serial);
  return CUSBobject::InitializeDevice(&wanted);
}

Child::~Child() {
  // A child that is still running is killed and reaped here, unless wait already reaped it.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

void Child::kill() { ::kill(pid_, SIGKILL); }

int Child::wait() {
  int status = 0;
  ::waitpid(pid_, &status, 0);
  reaped_ = true;
  // A child ended by a signal, such as SIGKILL from kill, gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Signal::Signal() { (void)::pipe(fds_); }

Signal::~Signal() {
  ::close(fds_[0]);
  if (fds_[1] >= 0) ::close(fds_[1]);
}

void Signal::raise() { (void)::write(fds_[1], "x", 1); }

JobLockHolder::JobLockHolder(const std::string& mutex_name)
    : child_([&] {
        CAccessCtrl access;
        if (!access.InitialAccessCtrl(mutex_name.c_str()) || !access.AccessCtrl("MultiThreadProc", CTRL_JOB, FALSE)) {
          return 1;
        }
        // The signal is raised only after the job bracket is entered, so the parent's wait
        // returning true means the lock is held.
        taken_.raise();
        ::pause();
        return 0;
      }),
      holding_(taken_.wait()) {}

bool Signal::wait() {
  // Closing this side's write end first means the read sees end of file once the other writers are
  // gone, instead of blocking when the child ends without raising.
  if (fds_[1] >= 0) {
    ::close(fds_[1]);
    fds_[1] = -1;
  }
  char c = 0;
  return ::read(fds_[0], &c, 1) == 1;
}

}  // namespace cmddriver::testing
