// CUSBobject: one command exchange per DoIo, the selection of a cached device,
// the reset after a lost handle, and the button channel.
#include "cmddriver/usb_object.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/usb_cache.h"

namespace {

constexpr BYTE kCheckCondition = 2;

CUSBobject* g_instance = nullptr;
DeviceListEntry g_selected = {};

}  // namespace

namespace cmddriver {

// Trivially destructible, so no static destructor ends it: the scanner
// object empties it when it releases its device, which the library's
// detach may do after the static destructors have run; the detach empties
// it last.
UsbDeviceCache& usb_device_cache() {
  static UsbDeviceCache cache;
  return cache;
}

bool same_usb_device(const DevInfo& cached, const DevInfo& wanted) {
  if (cached.Link.Usb.wVendorID != wanted.Link.Usb.wVendorID ||
      cached.Link.Usb.wProductID != wanted.Link.Usb.wProductID) {
    return false;
  }
  return wanted.szSerialNumber[0] == '\0' || strcasecmp(cached.szSerialNumber, wanted.szSerialNumber) == 0;
}

void UsbDeviceCache::replace(DeviceListEntry* entries, DWORD count) {
  std::free(entries_);
  entries_ = entries;
  count_ = entries != nullptr ? count : 0;
}

}  // namespace cmddriver

DeviceListEntry* CUSBobject::selected_entry() { return &g_selected; }

CUSBobject::~CUSBobject() {
  if (g_instance == this) g_instance = nullptr;
}

void CUSBobject::ReleaseDevice() {
  cmddriver::usb_device_cache().replace(nullptr, 0);
  if (CPlatform* platform = GetPlatform()) platform->CloseAllHandles(&g_selected);
  if (current() == this) set_current(nullptr);
  delete this;
}

const char* CUSBobject::GetIOTypeName() { return "USB"; }
const char* CUSBobject::GetDeviceName() { return "USB"; }

BOOL CUSBobject::InitButton() { return GetPlatform()->InitButton(&g_selected) == 1 ? TRUE : FALSE; }

BOOL CUSBobject::GetButtonState(BYTE* buffer, DWORD length) {
  return GetPlatform()->GetButtonState(&g_selected, buffer, length) == 1 ? TRUE : FALSE;
}

BOOL CUSBobject::DoIo(BYTE* cdb, DWORD cdbLength, void* buffer, DWORD dwReadLen, DWORD dwWriteLen, DWORD) {
  const ExchangeForm form{&g_selected, &CWinUSB::Reset, static_cast<BYTE>(kSenseSize), 0};
  return Exchange(form, cdb, cdbLength, buffer, dwReadLen, dwWriteLen, false);
}

namespace {

// The data-in phase in bulk reads of at most `chunk` bytes, one after the
// other into the buffer; the failure text or null.
const char* read_in_parts(CPlatform* platform, DeviceListEntry* device, BYTE* buffer, DWORD length, DWORD chunk) {
  for (DWORD done = 0; done < length;) {
    const DWORD part = std::min(chunk, length - done);
    if (!platform->USBbulkRead(device, buffer + done, part)) return "Read data2";
    done += part;
  }
  return nullptr;
}

}  // namespace

BOOL CUSBobject::Exchange(const ExchangeForm& form, const BYTE* cdb, DWORD cdbLength, void* buffer, DWORD dwReadLen,
                          DWORD dwWriteLen, bool image_data) {
  BYTE block[kCdbSize] = {};
  std::memcpy(block, cdb, std::min<size_t>(cdbLength, kCdbSize));
  CPlatform* platform = GetPlatform();
  DeviceListEntry* device = form.device;
  if (!platform->OpenUSBDevice(device) && (!form.reset() || !platform->OpenUSBDevice(device))) {
    gErrorCode = kErrNoDevice;
    return FALSE;
  }
  // The exchange's handle is where a cancel of the page reaches it.
  const char* failure = m_TransferCancel.attach(device->Usb.hDevice) ? nullptr : "exchange cancelled";
  BYTE status = 0;
  if (failure == nullptr && !platform->USBbulkWrite(device, block, kCdbSize)) {
    // The block counts as not delivered: start again on a fresh handle, once.
    m_TransferCancel.release();
    if (!form.reset() || !platform->OpenUSBDevice(device) || !m_TransferCancel.attach(device->Usb.hDevice) ||
        !platform->USBbulkWrite(device, block, kCdbSize)) {
      failure = "send command, pPlatform->USBbulkWrite";
    }
  }
  if (failure == nullptr) {
    if (dwReadLen != 0 && image_data && form.image_read_chunk != 0) {
      failure = read_in_parts(platform, device, static_cast<BYTE*>(buffer), dwReadLen, form.image_read_chunk);
    } else if (dwReadLen != 0) {
      if (!platform->USBbulkRead(device, buffer, dwReadLen)) failure = "read data, pPlatform->USBbulkRead";
    } else if (dwWriteLen != 0) {
      if (!platform->USBbulkWrite(device, buffer, dwWriteLen)) failure = "write data, pPlatform->USBbulkWrite";
    }
  }
  if (failure == nullptr && !platform->USBbulkRead(device, &status, 1)) failure = "read status, pPlatform->USBbulkRead";
  BYTE sense[kSenseSize] = {};
  if (failure == nullptr && status == kCheckCondition) {
    BYTE request_sense[kCdbSize] = {SCSI_REQUEST_SENSE, 0, 0, 0, form.sense_length, 0, 0, 0, 0, 0};
    BYTE sense_status = 0;
    if (!platform->USBbulkWrite(device, request_sense, kCdbSize)) {
      failure = "send command, pPlatform->USBbulkWrite";
    } else if (!platform->USBbulkRead(device, sense, form.sense_length)) {
      failure = "read data, pPlatform->USBbulkRead";
    } else if (!platform->USBbulkRead(device, &sense_status, 1)) {
      failure = "read status, pPlatform->USBbulkRead";
    }
  }
  m_TransferCancel.release();
  platform->CloseUSBDevice(device);
  if (failure != nullptr) {
    DebugPrint(12, "%s", failure);
    gErrorCode = kErrNoDevice;
    return FALSE;
  }
  if (status != kCheckCondition || CompletedWithRecovery(sense)) return TRUE;
  if (const DWORD code = TranslateSenseData(this, sense); code != 0) {
    gErrorCode = code;
  } else if (gErrorCode == 0) {
    gErrorCode = kErrResource;
  }
  return FALSE;
}

CUSBobject* CUSBobject::InitializeDevice(const DevInfoEx* selected) {
  DebugPrint(12, "CUSBobject::InitializeDevice in");
  const cmddriver::UsbDeviceCache& cache = cmddriver::usb_device_cache();
  for (DWORD i = 0; i < cache.count(); ++i) {
    if (!cmddriver::same_usb_device(cache.entries()[i].devInfo, selected->Info)) continue;
    CPlatform* platform = GetPlatform();
    platform->CloseAllHandles(&g_selected);
    g_selected = cache.entries()[i];
    if (!platform->CanOpenUSBDevice(&g_selected)) return nullptr;
    platform->GetUSBDevicePath(&g_selected, gCurrentDevicePath);
    if (g_instance == nullptr) g_instance = new (std::nothrow) CUSBobject();
    break;
  }
  DebugPrint(12, "CUSBobject::InitializeDevice out");
  return g_instance;
}

BOOL CWinUSB::Reset() {
  CPlatform* platform = GetPlatform();
  platform->CloseAllHandles(&g_selected);
  DevInfoEx* list = nullptr;
  DWORD count = 0;
  CUSBobject::GetDeviceList(&list, &count);
  BOOL result = FALSE;
  // The list holds the cache's devices in cache order. The serial number
  // keeps the session on the same unit when two of one model are attached.
  const DevInfo wanted = g_selected.devInfo;
  for (DWORD i = 0; i < count; ++i) {
    if (!cmddriver::same_usb_device(list[i].Info, wanted)) continue;
    result = CUSBobject::InitializeDevice(&list[i]) != nullptr ? TRUE : FALSE;
    break;
  }
  std::free(list);
  DebugPrint(13, "CWinUSB::Reset() = %d", result);
  return result;
}
