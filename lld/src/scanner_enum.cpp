/*
 * Finds still-image device interfaces whose path carries the configured vendor marker and, unless
 * any product is accepted, the product marker, and keeps their paths. A device counts as on while
 * its device-present event is signaled. FindScanners rebuilds the list on each call, and
 * ListSupportedDevices runs it for the mk900 ids and copies the list out.
 */
#include "lld/scanner_enum.h"
#include "lld/log_lines.h"

#include <cstdio>

#include "common/utilities.h"
#include "mk900/device_ids.h"
#include "mk900/device_present.h"
#include "platform/device/still_image.h"
#include "platform/event.h"
#include "platform/wide_string.h"

namespace {

// "vid_f4a1", "pid_f900": the id as the path spells it.
std::u16string IdMarker(const char* prefix, DWORD id) {
  // Four lower-case hex digits, zero padded: prefix "vid_" with 0xF4A1 gives "vid_f4a1".
  char text[16];
  std::snprintf(text, sizeof(text), "%s%04x", prefix, static_cast<unsigned>(id));
  return platform::to_utf16(text);
}

}  // namespace

CScannerEnum::CScannerEnum(DWORD vendor_id, DWORD product_id)
    : CLogClientSet(u"Scanner Enumerator"), m_dwVendorId(vendor_id), m_dwProductId(product_id) {}

bool CScannerEnum::IsSupportedDevice(std::u16string_view path) const {
  // A vendor of kAnyId matches nothing; only the product id may be a wildcard.
  if (m_dwVendorId == kAnyId) return false;
  if (path.find(IdMarker("vid_", m_dwVendorId)) == std::u16string_view::npos) return false;
  // The search is case sensitive, so a path must spell the ids in lower case, as IdMarker writes
  // them.
  return m_dwProductId == kAnyId || path.find(IdMarker("pid_", m_dwProductId)) != std::u16string_view::npos;
}

bool CScannerEnum::FindScanners() {
  // Cleared first so that a repeated call does not keep devices from an earlier enumeration.
  m_lstDevices.clear();
  for (const platform::StillImageInterface& device : platform::enumerate_still_image_interfaces()) {
    std::u16string path = platform::to_utf16(device.path);
    if (IsSupportedDevice(path)) {
      lld::LogInfo(*this, u"Device %s recognized, adding to list", path.c_str());
      m_lstDevices.push_back(std::move(path));
    } else {
      lld::LogInfo(*this, u"Device %s not recognized, skipping", path.c_str());
    }
  }
  const bool found = !m_lstDevices.empty();
  lld::LogInfo(*this, u"FindScanners Exit [%s]", found ? u"TRUE" : u"FALSE");
  return found;
}

bool ListSupportedDevices(std::vector<std::u16string>& paths) {
  CScannerEnum scanners(mk900::kVendorId, mk900::kProductId);
  const bool found = scanners.FindScanners();
  paths = scanners.GetDevices();
  return found;
}

std::u16string DevicePresentEventName(std::u16string_view device_path) {
  return mk900::device_present_event_name(device_path);
}

bool IsDeviceOn(std::u16string_view device_path) {
  const std::u16string name = DevicePresentEventName(device_path);
  // With no event name there is no event to test, so the device counts as off.
  if (name.empty()) return false;
  // Only the service's event counts: in a shared root another member cannot
  // make one that says the scanner is there.
  platform::Event event = platform::Event::open_protected(platform::to_utf8(name));
  // A zero-length wait is true only when the event could be opened and is signaled at this moment.
  return event.valid() && event.wait(0) == WAIT_OBJECT_0;
}
