// CUSB_Dovrin's listing, probe and selection of family-3 devices.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>

#include "cmddriver/debug_log.h"
#include "cmddriver/inquiry_data.h"
#include "cmddriver/io_object.h"
#include "cmddriver/variants/family_usb_devices.h"
#include "cmddriver/variants/tag_records.h"
#include "cmddriver/variants/usb_dovrin.h"
#include "cmddriver/vendor_names.h"

using namespace dovrin;

namespace {

constexpr char kProbeTag[] = "CUSB_Dovrin::CheckPerDevice";
constexpr DWORD kFamily = 3;

using cmddriver::copy_record_text;

// The probe's steps on the open device; the failing step's text or null.
const char* probe(DeviceListEntry* device) {
  // Steps run in order: ready, then INQUIRY through InquiryCmd, then the NVRAM serial. The vendor
  // name comes from INQUIRY bytes 8 to 15 and the model from bytes 16 to 31.
  DevInfo& info = device->devInfo;
  BYTE block[kCommandBlockSize];
  DebugPrint(13, "CheckPerDevice. TestUnitReady");
  CUSB_Dovrin::BuildCommandBlock(block, kFnReady, 0, 0);
  if (!CUSB_Dovrin::MfpTransaction(device, block, nullptr, 0)) return "TestUnitReady";
  BYTE inquiry[kInquirySize] = {};
  if (!CUSB_Dovrin::InquiryCmd(device, inquiry, kInquirySize)) return "Inquiry";
  copy_record_text(info.szVendorName, cmddriver::probe_vendor_name(cmddriver::inquiry_text(inquiry + 8, 8),
                                                                   cmddriver::ProbeBrands::maker_and_second_brand));
  copy_record_text(info.szModelName, cmddriver::inquiry_text(inquiry + 16, 16));
  info.ScannerType = inquiry[offsetof(InquiryData, ScannerType)];

  DovrinBlock nvram;
  DovrinReadStep step;
  if (!CUSB_Dovrin::ReadSizedBlock(CUSB_Dovrin::OpenDeviceRead(device), kFnReadNvram, nvram, step)) {
    // A unit whose NVRAM cannot be read is listed without a serial; one that
    // announces an impossible length or finds no memory is not listed.
    if (step == DovrinReadStep::allocate || step == DovrinReadStep::length) return "Allocate NVRAM buffer error";
    // Fails at the size or read step end the probe here, with no serial set.
    return nullptr;
  }
  // A serial is taken only from a text record. It is cut at kNvramSerialMax bytes or at the first
  // zero byte, whichever comes first.
  const BYTE* serial = FindTagRecord(nvram.data.get(), nvram.length, kNvramSerialNumber);
  if (serial != nullptr && ReadTagHeader(serial).dwDataType == kTagText) {
    const auto* text = reinterpret_cast<const char*>(TagValue(serial));
    const size_t size = std::min<size_t>(ReadTagHeader(serial).dwDataSize, kNvramSerialMax);
    cmddriver::set_probed_serial(info, std::string_view(text, strnlen(text, size)));
  }
  return nullptr;
}

}  // namespace

BOOL CUSB_Dovrin::CheckPerDevice(DeviceListEntry* device) {
  return cmddriver::FamilyUsbDevices::check_device(device, kProbeTag, &probe);
}

BOOL CUSB_Dovrin::GetDeviceList(DevInfoEx** records, DWORD* count) {
  return devices().list(kFamily, &CheckPerDevice, records, count);
}

// Deletes this object last, after forgetting it and clearing it as current; the caller must not
// touch it afterwards.
void CUSB_Dovrin::ReleaseDevice() {
  devices().forget(this);
  if (current() == this) set_current(nullptr);
  delete this;
}

void CUSB_Dovrin::ReleaseAll() { devices().release_all(); }

CIoObject* CUSB_Dovrin::InitializeDevice(const DevInfoEx* selected) {
  // With std::nothrow, a failed allocation hands initialize a null object instead of throwing.
  return devices().initialize(selected->Info, []() -> CIoObject* { return new (std::nothrow) CUSB_Dovrin(); });
}
