// CUSB_Dovrin's listing, probe and selection of family-3 devices.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "cmddriver/access_ctrl.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/device_list.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/inquiry_data.h"
#include "cmddriver/io_object.h"
#include "cmddriver/variants/family_usb_devices.h"
#include "cmddriver/variants/tag_records.h"
#include "cmddriver/variants/usb_dovrin.h"
#include "cmddriver/vendor_names.h"
#include "mk900/device_table.h"

using namespace dovrin;

namespace {

constexpr char kProbeTag[] = "CUSB_Dovrin::CheckPerDevice";
constexpr DWORD kFamily = 3;

CUSB_Dovrin* g_instance = nullptr;

const mk900::DeviceTableRow* find_row(WORD vendor_id, WORD product_id) {
  for (size_t r = 0; r < mk900::kDeviceTableRows; ++r) {
    const auto& row = mk900::kDeviceTable[r];
    if (row.vendor_id == vendor_id && row.product_id == product_id && row.family == kFamily) return &row;
  }
  return nullptr;
}

template <size_t N>
void copy_text(char (&out)[N], std::string_view text) {
  std::snprintf(out, N, "%.*s", static_cast<int>(text.size()), text.data());
}

// The probe's steps on the open device; the failing step's text or null.
const char* probe(DeviceListEntry* device) {
  DevInfo& info = device->devInfo;
  BYTE block[kCommandBlockSize];
  DebugPrint(13, "CheckPerDevice. TestUnitReady");
  CUSB_Dovrin::BuildCommandBlock(block, kFnReady, 0, 0);
  if (!CUSB_Dovrin::MfpTransaction(device, block, nullptr, 0)) return "TestUnitReady";
  BYTE inquiry[kInquirySize] = {};
  if (!CUSB_Dovrin::InquiryCmd(device, inquiry, kInquirySize)) return "Inquiry";
  copy_text(info.szVendorName, cmddriver::probe_vendor_name(cmddriver::inquiry_text(inquiry + 8, 8),
                                                            cmddriver::ProbeBrands::maker_and_second_brand));
  copy_text(info.szModelName, cmddriver::inquiry_text(inquiry + 16, 16));
  info.ScannerType = inquiry[offsetof(InquiryData, ScannerType)];

  DovrinBlock nvram;
  DovrinReadStep step;
  if (!CUSB_Dovrin::ReadSizedBlock(CUSB_Dovrin::OpenDeviceRead(device), kFnReadNvram, nvram, step)) {
    // A unit whose NVRAM cannot be read is listed without a serial; one that
    // announces an impossible length or finds no memory is not listed.
    if (step == DovrinReadStep::allocate || step == DovrinReadStep::length) return "Allocate NVRAM buffer error";
    return nullptr;
  }
  const BYTE* serial = FindTagRecord(nvram.data.get(), nvram.length, kNvramSerialNumber);
  if (serial != nullptr && ReadTagHeader(serial).dwDataType == kTagText) {
    const auto* text = reinterpret_cast<const char*>(TagValue(serial));
    const size_t size = std::min<size_t>(ReadTagHeader(serial).dwDataSize, kNvramSerialMax);
    copy_text(info.szSerialNumber, std::string_view(text, strnlen(text, size)));
    if (info.szSerialNumber[0] != '\0') {
      const size_t used = strnlen(info.szDeviceName, sizeof(info.szDeviceName));
      std::snprintf(info.szDeviceName + used, sizeof(info.szDeviceName) - used, ":%s", info.szSerialNumber);
    }
  }
  return nullptr;
}

// Every family-3 device of the platform's list that opens and passes the
// probe, in the platform's order (malloc'ed).
DeviceListEntry* enumerate(CPlatform* platform, DWORD& found) {
  found = 0;
  DeviceListEntry* all = nullptr;
  DWORD all_count = 0;
  platform->GetDeviceList(&all, &all_count);
  if (all_count == 0) {
    std::free(all);
    return nullptr;
  }
  auto* passed = static_cast<DeviceListEntry*>(std::calloc(all_count, sizeof(DeviceListEntry)));
  for (DWORD i = 0; i < all_count && passed != nullptr; ++i) {
    DeviceListEntry& entry = all[i];
    DevInfo& info = entry.devInfo;
    const mk900::DeviceTableRow* row = find_row(info.Link.Usb.wVendorID, info.Link.Usb.wProductID);
    if (row == nullptr) continue;
    copy_text(info.szVendorName, row->vendor);
    copy_text(info.szModelName, row->model);
    const bool ok = platform->CanOpenUSBDevice(&entry) && CUSB_Dovrin::CheckPerDevice(&entry);
    platform->CloseAllHandles(&entry);
    if (ok) passed[found++] = entry;
  }
  std::free(all);
  return passed;
}

}  // namespace

BOOL CUSB_Dovrin::CheckPerDevice(DeviceListEntry* device) {
  const DevInfo& info = device->devInfo;
  DebugPrint(12, "CheckPerDevice (0x%04x - 0x%04x)", info.Link.Usb.wVendorID, info.Link.Usb.wProductID);
  CPlatform* platform = GetPlatform();
  // The probe's own access control carries the device's name, as the
  // scanner object's does, so it waits for (or gives way to) a job of any
  // process on this device.
  char path[kPlatformPathSize] = {};
  platform->GetUSBDevicePath(device, path);
  CAccessCtrl access;
  access.InitialAccessCtrl(path);
  const CAccessCtrl::Scope bracket(access, kProbeTag);
  if (!bracket) return FALSE;
  if (!platform->OpenUSBDevice(device)) return FALSE;
  const char* failure = probe(device);
  platform->CloseUSBDevice(device);
  if (failure == nullptr) return TRUE;
  DebugPrint(12, "**** CheckPerDevice.%s error ****", failure);
  return FALSE;
}

BOOL CUSB_Dovrin::GetDeviceList(DevInfoEx** records, DWORD* count) {
  DebugPrint(12, "CUSB_Dovrin::GetDeviceList in");
  cmddriver::UsbDeviceCache& cache = devices().cache();
  if (cache.empty()) {
    DWORD found = 0;
    DeviceListEntry* passed = enumerate(GetPlatform(), found);
    cache.replace(passed, found);
  }
  const bool copied = cmddriver::copy_cached_records(cache.entries(), cache.count(), records, count);
  DebugPrint(12, "CUSB_Dovrin::GetDeviceList out, pdwCount = %d", static_cast<int>(*count));
  return copied ? TRUE : FALSE;
}

void CUSB_Dovrin::ReleaseDevice() {
  devices().release();
  if (current() == this) set_current(nullptr);
  if (g_instance == this) g_instance = nullptr;
  delete this;
}

void CUSB_Dovrin::ReleaseAll() {
  if (g_instance != nullptr) {
    g_instance->ReleaseDevice();
  } else {
    devices().release();
  }
}

CIoObject* CUSB_Dovrin::InitializeDevice(const DevInfoEx* selected) {
  if (devices().select(selected->Info) && g_instance == nullptr) g_instance = new (std::nothrow) CUSB_Dovrin();
  DebugPrint(12, "CUSBobject::InitializeDevice out");
  return g_instance;
}
