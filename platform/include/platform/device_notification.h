// Device-interface notifications for a service: arrivals and removals of
// still-image devices reach the service's handler as control 11
// (SERVICE_CONTROL_DEVICEEVENT) on the dispatcher's thread, with the event
// type DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE and a
// DEV_BROADCAST_DEVICEINTERFACE_W record naming the interface path.
// Devices present at registration are not reported.
#pragma once

#include "platform/service_manager.h"

using HDEVNOTIFY = void*;

inline constexpr DWORD DEVICE_NOTIFY_SERVICE_HANDLE = 0x1;

// `recipient` is the status handle of the running service, `flags`
// DEVICE_NOTIFY_SERVICE_HANDLE and `filter` a DEV_BROADCAST_DEVICEINTERFACE_W
// of type DBT_DEVTYP_DEVICEINTERFACE (else ERROR_INVALID_PARAMETER, or
// ERROR_INVALID_HANDLE for another recipient). Only the still-image class
// has a source of events here: another class gives ERROR_NOT_SUPPORTED.
HDEVNOTIFY RegisterDeviceNotificationW(LPVOID recipient, LPVOID filter, DWORD flags);
// Stops the registration's monitor. A registration still open when the
// dispatcher ends stops then.
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);
