// What the tests and hal_test_host agree on. The host is a plain local
// server that serves the scanner object (CHALScannnerT over CQRMHALScanner)
// under a test class id, in place of the service program: a test installs
// it in its root's Program Files, registers it as the class's local server
// and names the scanner's interface path in the environment the host
// inherits from the activating client.
#pragma once

#include "platform/types.h"

// {5E2B7A94-0C3D-4F1E-9A86-2D4C7B9E1F05}
inline constexpr CLSID CLSID_HalTestHost{0x5E2B7A94, 0x0C3D, 0x4F1E, {0x9A, 0x86, 0x2D, 0x4C, 0x7B, 0x9E, 0x1F, 0x05}};

inline constexpr char kHalTestHostFile[] = "hal_test_host";
// The scanner's interface path (UTF-8): its symbolic name, and the device
// whose present event the host keeps set while it runs.
inline constexpr char kHalTestHostDeviceVariable[] = "MK900_HAL_TEST_DEVICE";
// The file in the root's run folder where the host writes its process id
// as it starts, so that a test can wait for its end.
inline constexpr char kHalTestHostPidFile[] = "hal_test_host.pid";
