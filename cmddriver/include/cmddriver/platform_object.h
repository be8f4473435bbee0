// CPlatform: the command driver's one way to the operating system. Threads,
// mutexes, event-based conditions, scanner enumeration, USB bulk I/O, the
// overlapped button wait, spool files, the temporary folder and the memory
// size all go through the process's platform object (GetPlatform), so the
// scanner object, the transports, the access control and the job threads
// share one set of semantics.
//
// Handles belong to the caller's variables: the platform creates, uses and
// closes them; a closed handle is null.
#pragma once

#include <cstddef>

#include "cmddriver/records.h"
#include "platform/types.h"

namespace platform {
class Event;
class File;
class Mutex;
class ScsiScannerDevice;
class StillImageDevice;
class Thread;
}  // namespace platform

using HTHREAD = platform::Thread*;
using HMUTEX = platform::Mutex*;
using HCOND = platform::Event*;
using HUSBDEVICE = platform::StillImageDevice*;
using HSCSIDEVICE = platform::ScsiScannerDevice*;
using PTHREAD_PROC = DWORD (*)(void* argument);

// The overlapped record of a button wait: the request in flight and the
// event it signals (the button event). Kept by the platform.
struct UsbOverlapped;

inline constexpr size_t kPlatformPathSize = 260;  // device paths, terminator included
inline constexpr size_t kButtonEventSize = 8;

// USB extension of a device-list entry.
struct UsbDeviceExtension {
  char szDevicePath[kPlatformPathSize];  // "\\?\usb#vid_...#{6bdd1fc6-...}"
  HUSBDEVICE hDevice;                    // null while closed
  HUSBDEVICE hOverlappedDevice;          // the button channel; null while closed
  UsbOverlapped* pOverlapped;            // null until InitButton
  DWORD bWaitPending;
  BYTE EventBytes[kButtonEventSize];
};

// SCSI extension of a device-list entry.
struct ScsiDeviceExtension {
  HSCSIDEVICE hDevice;                   // null while closed
  char szDevicePath[kPlatformPathSize];  // "\\.\Scanner%d"
  char szUnit[8];                        // the logical unit number in decimal
};

// One entry of a device list as the platform produces it. Entries are plain
// data: copies share the handles, and the list arrays are malloc'ed (the
// caller frees them with free()).
struct DeviceListEntry {
  DevInfo devInfo;
  UsbDeviceExtension Usb;
  ScsiDeviceExtension Scsi;
};

// Time-outs of the platform's waits, in milliseconds.
inline constexpr DWORD kMutexLockTimeoutMs = 6000;
inline constexpr DWORD kButtonPollSleepMs = 70;

class CPlatform {
 public:
  // Slots in the order of the interface; the destructor is the last one.
  virtual BOOL CreateNewThread(HTHREAD* phThread, PTHREAD_PROC proc, void* argument, DWORD* pThreadId) = 0;
  virtual void WaitThreadEnd(HTHREAD* phThread) = 0;
  // Ends the calling thread (one started by CreateNewThread) with exit code 0.
  [[noreturn]] virtual void ExitCurrentThread() = 0;
  virtual BOOL MyCreateMutex(HMUTEX* phMutex, void* lpSecurity, DWORD* pErr, BOOL bGlobal, const char* name) = 0;
  virtual void MyDestroyMutex(HMUTEX* phMutex) = 0;
  virtual BOOL MyLockMutex(HMUTEX* phMutex, DWORD* pErr, BOOL bWaitForever) = 0;
  virtual BOOL MyUnlockMutex(HMUTEX* phMutex, DWORD* pErr) = 0;
  virtual BOOL MyCreateCond(HCOND* phCond, void* lpIgnored, DWORD* pErr, BOOL bGlobal, const char* name) = 0;
  virtual BOOL MyDestroyCond(HCOND* phCond) = 0;
  // Waits for the event (the mutex argument is not released) and resets it.
  virtual BOOL MyWaitCond(HCOND* phCond, void* lpIgnored, DWORD* pErr, DWORD dwTimeoutMs) = 0;
  virtual BOOL MySignalCond(HCOND* phCond, DWORD* pErr) = 0;
  virtual BOOL GetDeviceList(DeviceListEntry** ppList, DWORD* pdwCount) = 0;
  virtual BOOL OpenSCSIDevice(DeviceListEntry* entry) = 0;
  virtual BOOL CanOpenUSBDevice(DeviceListEntry* entry) = 0;
  // Copy the entry's path without its first four characters into a buffer
  // of kPlatformPathSize characters.
  virtual void GetSCSIDevicePath(DeviceListEntry* entry, char* path) = 0;
  virtual void GetUSBDevicePath(DeviceListEntry* entry, char* path) = 0;
  virtual BOOL OpenUSBDevice(DeviceListEntry* entry) = 0;
  virtual BOOL USBbulkWrite(DeviceListEntry* entry, const void* buffer, DWORD count) = 0;
  virtual BOOL USBbulkRead(DeviceListEntry* entry, void* buffer, DWORD count) = 0;
  virtual BOOL CloseUSBDevice(DeviceListEntry* entry) = 0;
  virtual void CloseSCSIDevice(DeviceListEntry* entry) = 0;
  virtual void CloseAllHandles(DeviceListEntry* entry) = 0;
  virtual BOOL InitButton(DeviceListEntry* entry) = 0;
  virtual BOOL GetButtonState(DeviceListEntry* entry, BYTE* buffer, DWORD size) = 0;
  virtual BOOL GetSCSIDeviceList(DeviceListEntry** ppList, DWORD* pdwCount) = 0;
  virtual BOOL ReadFromFile(const char* name, ULONGLONG offset, DWORD count, void* buffer) = 0;
  virtual BOOL WriteToFile(const char* name, DWORD count, const void* buffer) = 0;
  // The same on a file the caller keeps open (a job's spool file): all
  // `count` bytes at `offset`, no open or close per call.
  virtual BOOL ReadFromFile(const platform::File& file, ULONGLONG offset, DWORD count, void* buffer) = 0;
  virtual BOOL WriteToFile(platform::File& file, ULONGLONG offset, DWORD count, const void* buffer) = 0;
  // The temporary folder's path (ending in '/'), followed by `name` when it
  // is given and not empty; FALSE when both do not fit in `length` bytes.
  virtual BOOL GetTempFilePath(char* buffer, DWORD length, const char* name) = 0;
  virtual BOOL CreateEmptyFile(const char* name) = 0;
  virtual BOOL RemoveFile(const char* name) = 0;
  virtual BOOL TruncateFile(const char* name) = 0;
  virtual ULONGLONG GetTotalMemory() = 0;
  virtual ~CPlatform() = default;
};

// The process's platform object, created on first use.
CPlatform* GetPlatform();
// Deletes the process's platform object (library detach).
void ReleasePlatform();
