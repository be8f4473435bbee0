// The device table of the command driver: every model the driver accepts,
// with its attachment, device family and USB ids or SCSI-style names. The
// emulator and the tests read the same rows. Only the MK900 row is a real
// unit of this system; the other rows stand for the other families so that
// every family, the flag-4 rows and the CBrantel/CKelsor selectors are covered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "mk900/device_ids.h"

namespace mk900 {

struct DeviceTableRow {
  uint32_t flag;    // 1 USB, 2 SCSI, 4 USB-attached with SCSI-style names, 257 two-unit USB; 0 ends the table
  uint32_t family;  // device family 1 to 5: selects the scanner class
  uint16_t vendor_id;
  uint16_t product_id;
  const char* vendor;  // at most 15 characters
  const char* model;   // at most 283 characters
};

// Engine maker of the other families.
inline constexpr uint16_t kEngineVendorId = 0x1E5A;
// CBrantel serves the engine maker's model whose text begins with this name
// (compared over its 11 characters without regard to case) or whose ids are
// the engine maker's vendor id and kBrantelProductId.
inline constexpr std::string_view kBrantelModelPrefix = "Corvane R20";
inline constexpr uint16_t kBrantelProductId = 0x2B20;
// CKelsor serves the one OEM model with these ids.
inline constexpr uint16_t kKelsorVendorId = 0x3C41;
inline constexpr uint16_t kKelsorProductId = 0x0510;
// The engine maker's feeder model whose continuous scan starts the next page
// in the READ that ends a page.
inline constexpr uint16_t kContinuousEopProductId = 0x2A05;

// Devices whose enumeration probe begins with a TEST UNIT READY with control
// byte 1 and a pause of kSlowProbePauseMs before its status is read.
inline constexpr uint16_t kSlowProbeVendorId = kEngineVendorId;
inline constexpr uint16_t kSlowProbeProductIds[] = {0x2A00, 0x2A01, 0x2A02};
inline constexpr unsigned kSlowProbePauseMs = 1000;
// INQUIRY vendor texts beginning with the first seven letters of kMakerName,
// or with the second brand's prefix (compared without regard to case), are
// listed under the maker's or the brand's full name.
inline constexpr std::string_view kSecondBrandVendorPrefix = "CRVN";
inline constexpr std::string_view kSecondBrandName = "Corvane";

inline constexpr DeviceTableRow kDeviceTable[] = {
    {1, 1, kVendorId, kProductId, "Tarvo", "Pagemoor900"},
    {1, 1, kVendorId, 0xF901, "Tarvo", "Pagemoor900N"},
    {1, 1, kVendorId, 0xF910, "Tarvo", "Pagemoor910"},
    {1, 1, kVendorId, 0xF911, "Tarvo", "Pagemoor911"},
    {1, 1, kVendorId, 0xF912, "Tarvo", "Pagemoor912"},
    {1, 1, kVendorId, 0xF913, "Tarvo", "Pagemoor913"},
    {1, 1, kVendorId, 0xF914, "Tarvo", "Pagemoor914"},
    {1, 1, kVendorId, 0xF915, "Tarvo", "Pagemoor915"},
    {1, 1, kVendorId, 0xF916, "Tarvo", "Pagemoor916"},
    {1, 1, kVendorId, 0xF917, "Tarvo", "Pagemoor917"},
    {1, 1, kEngineVendorId, kBrantelProductId, "Corvane", "Corvane R20"},
    {1, 1, kEngineVendorId, 0x2B21, "Corvane", "Corvane R20A"},
    {1, 1, kEngineVendorId, 0x2B22, "Corvane", "Corvane R20B"},
    {1, 1, kEngineVendorId, 0x2B23, "Corvane", "Corvane R20C"},
    {1, 1, kEngineVendorId, 0x2B24, "Corvane", "Corvane R20D"},
    {1, 1, kEngineVendorId, 0x2B25, "Corvane", "Corvane R20E"},
    {1, 1, kEngineVendorId, 0x2B26, "Corvane", "Corvane R20F"},
    {1, 1, kEngineVendorId, 0x2B27, "Corvane", "Corvane R20G"},
    {1, 1, kKelsorVendorId, kKelsorProductId, "Kelsor", "Kelsor DS510"},
    {1, 1, kEngineVendorId, 0x2A00, "Corvane", "Corvane S100"},
    {1, 1, kEngineVendorId, 0x2A01, "Corvane", "Corvane S105"},
    {1, 1, kEngineVendorId, 0x2A02, "Corvane", "Corvane S110"},
    {1, 1, kEngineVendorId, 0x2A03, "Corvane", "Corvane S115"},
    {1, 1, kEngineVendorId, 0x2A04, "Corvane", "Corvane S120"},
    {1, 1, kEngineVendorId, 0x2A05, "Corvane", "Corvane S125"},
    {1, 1, kEngineVendorId, 0x2A06, "Corvane", "Corvane S130"},
    {1, 1, kEngineVendorId, 0x2A07, "Corvane", "Corvane S135"},
    {1, 1, kEngineVendorId, 0x2A08, "Corvane", "Corvane S140"},
    {1, 1, kEngineVendorId, 0x2A09, "Corvane", "Corvane S145"},
    {1, 1, kEngineVendorId, 0x2A0A, "Corvane", "Corvane S150"},
    {1, 1, kEngineVendorId, 0x2A0B, "Corvane", "Corvane S155"},
    {1, 1, kEngineVendorId, 0x2A0C, "Corvane", "Corvane S160"},
    {1, 1, kEngineVendorId, 0x2A0D, "Corvane", "Corvane S165"},
    {1, 1, kEngineVendorId, 0x2A0E, "Corvane", "Corvane S170"},
    {1, 1, kEngineVendorId, 0x2A0F, "Corvane", "Corvane S175"},
    {1, 1, kEngineVendorId, 0x2A10, "Corvane", "Corvane S180"},
    {1, 1, kEngineVendorId, 0x2A11, "Corvane", "Corvane S185"},
    {1, 1, kEngineVendorId, 0x2A12, "Corvane", "Corvane S190"},
    {1, 5, kEngineVendorId, 0x2D00, "Corvane", "Corvane D300"},
    {1, 5, kEngineVendorId, 0x2D01, "Corvane", "Corvane D310"},
    {1, 5, kEngineVendorId, 0x2D02, "Corvane", "Corvane D320"},
    {1, 5, kEngineVendorId, 0x2D03, "Corvane", "Corvane D330"},
    {1, 5, kEngineVendorId, 0x2D04, "Corvane", "Corvane D340"},
    {1, 5, kEngineVendorId, 0x2D05, "Corvane", "Corvane D350"},
    {1, 5, kEngineVendorId, 0x2D06, "Corvane", "Corvane D360"},
    {1, 5, kEngineVendorId, 0x2D07, "Corvane", "Corvane D370"},
    {1, 5, kEngineVendorId, 0x2D08, "Corvane", "Corvane D380"},
    {1, 5, kEngineVendorId, 0x2D09, "Corvane", "Corvane D390"},
    {1, 5, kEngineVendorId, 0x2D0A, "Corvane", "Corvane D400"},
    {1, 5, kEngineVendorId, 0x2D0B, "Corvane", "Corvane D410"},
    {1, 5, kEngineVendorId, 0x2D0C, "Corvane", "Corvane D420"},
    {1, 2, kEngineVendorId, 0x2200, "Corvane", "Corvane P20"},
    {1, 2, kEngineVendorId, 0x2201, "Corvane", "Corvane P21"},
    {1, 2, kEngineVendorId, 0x2202, "Corvane", "Corvane P22"},
    {1, 2, kEngineVendorId, 0x2203, "Corvane", "Corvane P23"},
    {1, 3, kEngineVendorId, 0x2300, "Corvane", "Corvane V30"},
    {1, 3, kEngineVendorId, 0x2301, "Corvane", "Corvane V31"},
    {1, 3, kEngineVendorId, 0x2302, "Corvane", "Corvane V32"},
    {1, 3, kEngineVendorId, 0x2303, "Corvane", "Corvane V33"},
    {1, 4, kEngineVendorId, 0x2400, "Corvane", "Corvane X40"},
    {1, 4, kEngineVendorId, 0x2401, "Corvane", "Corvane X41"},
    {1, 4, kEngineVendorId, 0x2402, "Corvane", "Corvane X42"},
    {4, 2, kEngineVendorId, 0x2600, "CORVANE", "PS-260"},
    {4, 2, kEngineVendorId, 0x2601, "CORVANE", "PS-261"},
    {4, 2, kEngineVendorId, 0x2602, "CORVANE", "PS-262"},
    {4, 2, kEngineVendorId, 0x2603, "CORVANE", "PS-263"},
    {4, 2, kEngineVendorId, 0x2604, "CORVANE", "PS-264"},
    {4, 2, kEngineVendorId, 0x2605, "CORVANE", "PS-265"},
    {4, 2, kEngineVendorId, 0x2606, "CORVANE", "PS-266"},
    {4, 2, kEngineVendorId, 0x2607, "CORVANE", "PS-267"},
    {4, 1, kEngineVendorId, 0x2700, "CORVANE", "RS-270"},
    {0, 0, 0xFFFF, 0xFFFF, "Last", "Device"},
};

inline constexpr size_t kDeviceTableRows = std::size(kDeviceTable) - 1;
static_assert(kDeviceTableRows == 71);

constexpr bool device_table_texts_fit() {
  for (const auto& row : kDeviceTable) {
    if (std::string_view(row.vendor).size() > 15 || std::string_view(row.model).size() > 283) return false;
  }
  return true;
}
static_assert(device_table_texts_fit());

}  // namespace mk900
