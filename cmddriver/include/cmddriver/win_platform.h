// CWinPlatform: the platform object over our platform layer (named kernel
// objects, threads, the still-image device class, files). Its one datum is
// the operating-system version the layer reports, read once.
#pragma once

#include "cmddriver/platform_object.h"

// Overrides the CPlatform operations the driver reaches through GetPlatform: threads, named
// mutexes and condition objects, listing and opening of SCSI and USB devices, USB bulk transfers,
// buttons, files and memory size.
class CWinPlatform : public CPlatform {
 public:
  CWinPlatform();
  // Not copyable: callers share the one instance that CreateWinPlatform hands out.
  CWinPlatform(const CWinPlatform&) = delete;
  CWinPlatform& operator=(const CWinPlatform&) = delete;

  BOOL CreateNewThread(HTHREAD* phThread, PTHREAD_PROC proc, void* argument, DWORD* pThreadId) override;
  void WaitThreadEnd(HTHREAD* phThread) override;
  // Declared [[noreturn]], so callers may not rely on any code after the call running, and an
  // override must not return.
  [[noreturn]] void ExitCurrentThread() override;
  // CAccessCtrl passes bGlobal TRUE with its object name, and takes the code left in pErr as its
  // error when the call fails.
  BOOL MyCreateMutex(HMUTEX* phMutex, void* lpSecurity, DWORD* pErr, BOOL bGlobal, const char* name) override;
  void MyDestroyMutex(HMUTEX* phMutex) override;
  // AccessCtrl calls this with bWaitForever FALSE and reports kErrBusy whenever it returns FALSE.
  BOOL MyLockMutex(HMUTEX* phMutex, DWORD* pErr, BOOL bWaitForever) override;
  BOOL MyUnlockMutex(HMUTEX* phMutex, DWORD* pErr) override;
  BOOL MyCreateCond(HCOND* phCond, void* lpIgnored, DWORD* pErr, BOOL bGlobal, const char* name) override;
  BOOL MyDestroyCond(HCOND* phCond) override;
  BOOL MyWaitCond(HCOND* phCond, void* lpIgnored, DWORD* pErr, DWORD dwTimeoutMs) override;
  BOOL MySignalCond(HCOND* phCond, DWORD* pErr) override;
  BOOL GetDeviceList(DeviceListEntry** ppList, DWORD* pdwCount) override;
  BOOL OpenSCSIDevice(DeviceListEntry* entry) override;
  BOOL CanOpenUSBDevice(DeviceListEntry* entry) override;
  void GetSCSIDevicePath(DeviceListEntry* entry, char* path) override;
  void GetUSBDevicePath(DeviceListEntry* entry, char* path) override;
  BOOL OpenUSBDevice(DeviceListEntry* entry) override;
  BOOL USBbulkWrite(DeviceListEntry* entry, const void* buffer, DWORD count) override;
  BOOL USBbulkRead(DeviceListEntry* entry, void* buffer, DWORD count) override;
  BOOL CloseUSBDevice(DeviceListEntry* entry) override;
  void CloseSCSIDevice(DeviceListEntry* entry) override;
  void CloseAllHandles(DeviceListEntry* entry) override;
  BOOL InitButton(DeviceListEntry* entry) override;
  BOOL GetButtonState(DeviceListEntry* entry, BYTE* buffer, DWORD size) override;
  BOOL GetSCSIDeviceList(DeviceListEntry** ppList, DWORD* pdwCount) override;
  BOOL ReadFromFile(const char* name, ULONGLONG offset, DWORD count, void* buffer) override;
  // Unlike the platform::File overload below, the by-name write takes no offset.
  BOOL WriteToFile(const char* name, DWORD count, const void* buffer) override;
  BOOL ReadFromFile(const platform::File& file, ULONGLONG offset, DWORD count, void* buffer) override;
  BOOL WriteToFile(platform::File& file, ULONGLONG offset, DWORD count, const void* buffer) override;
  BOOL GetTempFilePath(char* buffer, DWORD length, const char* name) override;
  BOOL CreateEmptyFile(const char* name) override;
  BOOL RemoveFile(const char* name) override;
  BOOL TruncateFile(const char* name) override;
  ULONGLONG GetTotalMemory() override;
  ~CWinPlatform() override;

  // The process's one instance, created on first use.
  static CWinPlatform* CreateWinPlatform();

 private:
  // A private helper applied to an open USB device; it is not part of the CPlatform interface.
  void set_USB_timeout(HUSBDEVICE device);

  // Major and minor parts are kept as two separate words.
  DWORD m_dwMajorVersion;
  DWORD m_dwMinorVersion;
};
