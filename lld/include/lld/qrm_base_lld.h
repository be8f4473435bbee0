// The generic part of a device object: the scanner's identity texts, the
// state word, the background data of the last prepared scan, and the named
// semaphore that makes one process at a time the user of the scanner.
//
// The semaphore is "<prefix><serial part>", the serial part being the text
// of the device path after the first "#" that follows "pid_", up to the next
// "#" (empty when the path has no "pid_"). It has an initial and a maximum
// count of 1; whoever holds the count uses the scanner. Its holder is
// tracked: the count of a process killed while it held the scanner comes
// back at the next wait, also while other processes keep the semaphore open.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/log_client.h"
#include "platform/bstr.h"
#include "platform/semaphore.h"
#include "platform/types.h"

namespace lld {

// The state word m_ulStatus.
inline constexpr DWORD kStateClosed = 0;
inline constexpr DWORD kStateOpen = 1;
inline constexpr DWORD kStateLocked = 2;
inline constexpr DWORD kStateLampWarmup = 3;
inline constexpr DWORD kStateReading = 4;
inline constexpr DWORD kStateCalibrating = 5;

// Read boundary codes.
inline constexpr DWORD LLD_BOUNDARY_DATA = 1;
inline constexpr DWORD LLD_BOUNDARY_IMAGE = 2;
inline constexpr DWORD LLD_BOUNDARY_PAGE = 3;
inline constexpr DWORD LLD_BOUNDARY_JOB = 6;

class CQRMBaseLLD : public virtual CLogClientSet {
 public:
  explicit CQRMBaseLLD(std::u16string device_path);
  ~CQRMBaseLLD() override;
  CQRMBaseLLD(const CQRMBaseLLD&) = delete;
  CQRMBaseLLD& operator=(const CQRMBaseLLD&) = delete;

  // The firmware-version and background codes; every other code 32778.
  virtual DWORD DoControlCode(DWORD code, BSTR strXMLIn, BSTR* pstrXMLOut, const BYTE* pIn, size_t stSizeIn, BYTE* pOut,
                              size_t* pstOutBuffSize);
  virtual DWORD Read(BYTE* buffer, size_t* size, BSTR* pstrMetaOut, DWORD* boundary);

  DWORD ResetHardware();
  // The firmware version text, plain text.
  DWORD GetFirmwareVersion(BSTR* pstrXMLOut);
  // Copies the background data into pOut and its description into XML out.
  // A null size pointer gives 32773 and writes nothing; a null or too small
  // buffer gives 32773 with the needed size written back; 32775 while no
  // background is kept.
  DWORD GetBackgroundData(BYTE* pOut, size_t* pstOutBuffSize, BSTR* pstrXMLOut);
  // Keeps the background raster of the scan being prepared and its
  // description, replacing what was kept.
  void KeepBackgroundData(std::vector<BYTE> data, std::u16string_view description);

  // Opens or creates the semaphore and keeps the serial part in the serial
  // number field; 32777 when there is no semaphore, 32768 when an entry at
  // its name that this process may not use refuses it, 32776 while the
  // root's objects are busy.
  DWORD CreateDeviceSemaphore(std::u16string_view prefix);
  // Takes the semaphore's count, creating the semaphore first when no handle
  // is held. 0 when it is held; on a time-out 32776 and on any other failure
  // 32777, both closing the handle.
  DWORD ReserveDeviceSemaphore(DWORD wait_ms);
  // Gives the count back when it is held.
  void ReleaseDeviceSemaphore();
  void CloseDeviceSemaphore();

  DWORD Status() const { return m_ulStatus; }
  const std::u16string& DevicePath() const { return m_strDevicePath; }
  const std::u16string& SerialNumber() const { return m_strSerialNumber; }
  const std::u16string& SemaphoreName() const { return m_strSemaphoreName; }
  const std::u16string& FriendlyName() const { return m_strFriendlyName; }
  const std::u16string& DriverVersion() const { return m_strDriverVersion; }
  bool HoldsSemaphore() const { return m_bSemaphoreHeld; }

 protected:
  std::u16string m_strDevicePath;
  std::u16string m_strFriendlyName;
  std::u16string m_strModelKey;
  platform::Semaphore m_Semaphore;
  bool m_bSemaphoreHeld = false;
  std::u16string m_strSemaphorePrefix;
  std::u16string m_strSemaphoreName;
  std::vector<BYTE> m_Background;
  platform::Bstr m_BackgroundDescription;
  std::u16string m_strTwainVersion = u"X, X, X, X";
  std::u16string m_strDriverVersion = u"X, X, X, X";
  std::u16string m_strFirmwareVersion;
  std::u16string m_strSerialNumber;
  std::u16string m_strDriverFile;
  DWORD m_ulStatus = kStateClosed;
  DWORD m_dwLastBoundary = 0;
  DWORD m_dwOpenWait = 5000;
  DWORD m_dwCalibrationTimeUnit = 2000;
  DWORD m_dwBackgroundLines = 1;
  BYTE m_byBackgroundFill = 0;
  DWORD m_dwProductId = 0;
  DWORD m_dwVendorId = 0;
};

// The serial part of a device path (see above).
std::u16string DeviceSerialPart(std::u16string_view device_path);

}  // namespace lld
