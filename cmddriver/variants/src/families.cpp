// Which class serves which device family: the scanner object by the
// device's family and ids, and the family transports.
#include "cmddriver/families.h"

#include <strings.h>

#include <string_view>

#include "cmddriver/variants.h"
#include "mk900/device_table.h"

namespace cmddriver {

// Picks the scanner class from the ASIC type alone, except that type 1 also looks at the model
// name and USB ids; any unknown type gets the base CScanner.
std::unique_ptr<CScanner> make_scanner_for(const DevInfoEx& device) {
  const DevInfo& info = device.Info;
  // Ids are read only for USB links and are 0 otherwise, so the tests below never read the USB
  // member of another link type.
  const WORD vid = info.LinkType == LINK_USB ? info.Link.Usb.wVendorID : 0;
  const WORD pid = info.LinkType == LINK_USB ? info.Link.Usb.wProductID : 0;
  switch (device.ASICtype) {
    case 1: {
      const std::string_view prefix = mk900::kBrantelModelPrefix;
      // The name test ignores case and compares only the prefix's length, so any model name
      // starting with the prefix matches, and it is tried before the Kelsor ids.
      if (strncasecmp(info.szModelName, prefix.data(), prefix.size()) == 0 ||
          (vid == mk900::kEngineVendorId && pid == mk900::kBrantelProductId)) {
        return std::make_unique<CBrantel>();
      }
      if (vid == mk900::kKelsorVendorId && pid == mk900::kKelsorProductId) return std::make_unique<CKelsor>();
      return std::make_unique<CR2>();
    }
    case 2: return std::make_unique<CPRNUScanner>();
    case 3: return std::make_unique<CDovrin>();
    case 4: return std::make_unique<CPyxar>();
    case 5: return std::make_unique<CD2>();
    default: return std::make_unique<CScanner>();
  }
}

// A static array keeps the returned span valid for the whole program run; Dovrin is listed before
// Pyxar.
std::span<const FamilyEnumerator> family_enumerators() {
  static constexpr FamilyEnumerator kEnumerators[] = {&CUSB_Dovrin::GetDeviceList, &CUSB_Pyxar::GetDeviceList};
  return kEnumerators;
}

// Only families 3 and 4 have a transport; any other family yields nullptr, which callers must
// test.
FamilyTransport family_transport(DWORD family) {
  switch (family) {
    case 3: return &CUSB_Dovrin::InitializeDevice;
    case 4: return &CUSB_Pyxar::InitializeDevice;
    default: return nullptr;
  }
}

void release_family_devices() {
  CUSB_Dovrin::ReleaseAll();
  CUSB_Pyxar::ReleaseAll();
}

}  // namespace cmddriver
