// The still-image layer over an MK900 model inside the test process.
#include <gtest/gtest.h>

#include <cstring>
#include <future>

#include "devsim/mk900.h"
#include "devsim/model_connection.h"
#include "devsim/testing/device_test_support.h"
#include "platform/device/still_image.h"
#include "platform/testing/temp_root.h"

namespace devsim {
namespace {

using platform::OverlappedIo;
using platform::StillImageDevice;
using Mode = StillImageDevice::Mode;

// Each test gets a fresh Mk900 model; members are built in declaration order, so registration_ is
// made from a constructed model_ and destroyed before it, and the model is the one interface the
// layer lists.
class InProcessDeviceTest : public platform::testing::RootTest {
 protected:
  // Records any open error as a test failure but still returns the handle, null on failure, so
  // callers can ASSERT on it.
  std::unique_ptr<StillImageDevice> open(Mode mode = Mode::normal) {
    DWORD error = 0;
    auto device = StillImageDevice::open(model_.interface_path(), mode, error);
    EXPECT_EQ(error, ERROR_SUCCESS);
    return device;
  }

  // Issues the event wait; `completed` fires when it completes.
  DWORD issue_wait(StillImageDevice& device, std::shared_ptr<OverlappedIo>& request, std::promise<void>& completed) {
    // The callback captures completed by reference, so the promise must outlive the request; a
    // promise can be set only once, hence a new one for each wait.
    return device.io_control(platform::IOCTL_WAIT_ON_DEVICE_EVENT, {}, 8, request, [&] { completed.set_value(); });
  }

  Mk900 model_;
  InProcessModel registration_{model_};
};

TEST_F(InProcessDeviceTest, EnumeratesAndOpensWithoutRegardToCase) {
  // Only the in-process model is registered, so exactly one interface is expected.
  auto devices = platform::enumerate_still_image_interfaces();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].path, "\\\\?\\usb#vid_f4a1&pid_f900#hvn90001234#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
  // The in-process model reports no driver key.
  EXPECT_EQ(devices[0].driver_key, "");

  // The same path in upper case must still open, so matching ignores case; one extra character
  // makes the path unknown.
  std::string upper = "\\\\?\\USB#VID_F4A1&PID_F900#HVN90001234#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
  DWORD error = 0;
  EXPECT_NE(StillImageDevice::open(upper, Mode::normal, error), nullptr);
  EXPECT_EQ(StillImageDevice::open(upper + "x", Mode::normal, error), nullptr);
  // error holds the result of the last, failed open.
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
}

TEST_F(InProcessDeviceTest, RequestsByCode) {
  auto device = open();
  ASSERT_TRUE(device);
  BYTE out[8] = {};
  DWORD returned = 0;
  // Eight output bytes hold the descriptor; they are copied into the struct to read the vendor and
  // product ids.
  ASSERT_EQ(device->io_control(platform::IOCTL_GET_USB_DESCRIPTOR, {}, out, returned), ERROR_SUCCESS);
  ASSERT_EQ(returned, 8u);
  platform::UsbDeviceDescriptor descriptor;
  std::memcpy(&descriptor, out, 8);
  EXPECT_EQ(descriptor.vendor_id, 0xF4A1);
  EXPECT_EQ(descriptor.product_id, 0xF900);

  // One byte short of the descriptor is refused as a whole, not truncated.
  EXPECT_EQ(device->io_control(platform::IOCTL_GET_USB_DESCRIPTOR, {}, std::span<BYTE>(out, 7), returned),
            ERROR_INSUFFICIENT_BUFFER);
  // SET_TIMEOUT takes exactly 12 input bytes; 11 are rejected as an invalid parameter.
  const BYTE timeouts[12] = {};
  EXPECT_EQ(device->io_control(platform::IOCTL_SET_TIMEOUT, timeouts, {}, returned), ERROR_SUCCESS);
  EXPECT_EQ(device->io_control(platform::IOCTL_SET_TIMEOUT, std::span<const BYTE>(timeouts, 11), {}, returned),
            ERROR_INVALID_PARAMETER);
  // A control code the layer does not know reports ERROR_INVALID_FUNCTION.
  EXPECT_EQ(device->io_control(0x80002000, {}, out, returned), ERROR_INVALID_FUNCTION);

  // Overlapped requests need an overlapped handle.
  std::shared_ptr<OverlappedIo> request;
  // The handle was opened in normal mode, so the event wait is refused outright.
  EXPECT_EQ(device->io_control(platform::IOCTL_WAIT_ON_DEVICE_EVENT, {}, 8, request), ERROR_INVALID_PARAMETER);
}

TEST_F(InProcessDeviceTest, CommandExchangeOverBulkPipes) {
  auto device = open();
  ASSERT_TRUE(device);
  std::vector<BYTE> data;
  BYTE status = 0xFF;
  // With 0 data bytes the read loop in exchange is skipped and only the status is read.
  ASSERT_TRUE(testing::exchange(*device, {0x00}, 0, data, status));  // TEST UNIT READY
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(testing::inquiry_ok(*device));

  // A read of several bytes may come back in parts, never as 0 bytes.
  DWORD count = 0;
  // INQUIRY asking for 5 bytes, written as a raw block so a single read can be inspected.
  std::vector<BYTE> cdb{0x12, 0, 0, 0, 5, 0, 0, 0, 0, 0};
  ASSERT_EQ(device->write(cdb, count), ERROR_SUCCESS);
  EXPECT_EQ(count, 10u);
  BYTE big[64];
  // The 64-byte buffer asks for more than the whole answer holds.
  ASSERT_EQ(device->read(big, count), ERROR_SUCCESS);
  EXPECT_GE(count, 1u);
  EXPECT_LE(count, 6u);  // 5 data bytes and the status at most
}

TEST_F(InProcessDeviceTest, EventWaitIsAlwaysPendingAndCompletesWithTheEvent) {
  auto device = open(Mode::overlapped);
  ASSERT_TRUE(device);
  // The press comes before any wait exists, so it must be queued and handed to the first wait.
  model_.press(2, false);  // already queued when the wait is issued

  std::shared_ptr<OverlappedIo> request;
  std::promise<void> completed;
  // Even with an event already queued the wait returns pending and completes through the callback.
  ASSERT_EQ(issue_wait(*device, request, completed), ERROR_IO_PENDING);
  ASSERT_EQ(completed.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  BYTE event[8];
  DWORD n = 0;
  // The callback has already fired, so the result is read without waiting for it.
  ASSERT_EQ(request->result(event, n, false), ERROR_SUCCESS);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(std::vector<BYTE>(event, event + 8), (std::vector<BYTE>{0x81, 0x02, 0, 0, 0, 0, 0x01, 0}));

  // The next wait stays incomplete until a press.
  std::promise<void> second;
  ASSERT_EQ(issue_wait(*device, request, second), ERROR_IO_PENDING);
  // Before any press the second wait reports incomplete and delivers 0 bytes.
  EXPECT_EQ(request->result(event, n, false), ERROR_IO_INCOMPLETE);
  EXPECT_EQ(n, 0u);
  model_.press(3, true);
  ASSERT_EQ(second.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // request now refers to the second wait, since issue_wait assigned it again.
  ASSERT_EQ(request->result(event, n, true), ERROR_SUCCESS);
  EXPECT_EQ(event[0], 0xC1);
  EXPECT_EQ(event[1], 0x03);
}

TEST_F(InProcessDeviceTest, CloseCancelsAPendingWait) {
  auto device = open(Mode::overlapped);
  ASSERT_TRUE(device);
  std::shared_ptr<OverlappedIo> request;
  std::promise<void> completed;
  ASSERT_EQ(issue_wait(*device, request, completed), ERROR_IO_PENDING);
  std::shared_ptr<OverlappedIo> second;
  // While one wait is pending on a handle, a second wait on it is refused.
  EXPECT_EQ(device->io_control(platform::IOCTL_WAIT_ON_DEVICE_EVENT, {}, 8, second), ERROR_INVALID_PARAMETER)
      << "one wait at a time";
  // Destroying the handle completes the pending wait as aborted, without an event.
  device.reset();
  EXPECT_TRUE(request->completed());
  BYTE event[8];
  DWORD n = 0;
  EXPECT_EQ(request->result(event, n, false), ERROR_OPERATION_ABORTED);
}

TEST_F(InProcessDeviceTest, UnplugEndsAPendingWaitWithAnErrorAndHidesTheDevice) {
  auto device = open(Mode::overlapped);
  ASSERT_TRUE(device);
  std::shared_ptr<OverlappedIo> request;
  std::promise<void> completed;
  ASSERT_EQ(issue_wait(*device, request, completed), ERROR_IO_PENDING);
  // Unplugging ends the wait with some error other than success or still-pending; the exact code
  // is left open.
  model_.unplug();
  ASSERT_EQ(completed.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  BYTE event[8];
  DWORD n = 0;
  DWORD error = request->result(event, n, false);
  EXPECT_NE(error, ERROR_SUCCESS);
  EXPECT_NE(error, ERROR_IO_INCOMPLETE);

  // While unplugged the interface is not listed, and opening its path reports
  // ERROR_DEVICE_NOT_CONNECTED.
  EXPECT_TRUE(platform::enumerate_still_image_interfaces().empty());
  DWORD open_error = 0;
  EXPECT_EQ(StillImageDevice::open(model_.interface_path(), Mode::normal, open_error), nullptr);
  EXPECT_EQ(open_error, ERROR_DEVICE_NOT_CONNECTED);

  // Plugging it back makes it listed again.
  model_.plug();
  EXPECT_EQ(platform::enumerate_still_image_interfaces().size(), 1u);
}

}  // namespace
}  // namespace devsim
