// Builders of the two ability records from the kept INQUIRY data. They are
// pure: the scanner object does the device exchange (the accessory status,
// the NVM model name) and hands the outcome in.
#pragma once

#include "cmddriver/inquiry_data.h"
#include "cmddriver/machine_configuration.h"
#include "cmddriver/records.h"
#include "platform/types.h"

namespace cmddriver {

// What the scanner object knows of the sheet feeder.
enum class FeederState {
  none,      // ScannerType has none of the feeder bits
  present,   // a feeder exists and is attached (or assumed attached)
  detached,  // the accessory status says no feeder is attached
};

// ScanMethod of a device whose feeder is not attached: 0x80 added when it
// has 0x20, then only the bits of `keep` stay.
WORD scan_method_without_feeder(WORD scan_method, WORD keep);

// ScannerAbility from the INQUIRY data; ScanMethod is ScannerType unadjusted.
void fill_ability(const InquiryData& inquiry, ScannerAbility& ability);

// ScannerAbilityEx from the INQUIRY data, the pixel bounds of the machine
// configuration, the quirks and the feeder state. `port_type` and
// `port_address` are the transport's names.
void fill_ability_ex(const InquiryData& inquiry, const PixelBounds& bounds, const MachineQuirks& quirks,
                     FeederState feeder, const char* port_type, const char* port_address, ScannerAbilityEx& ability);

// Copies `text` of `width` characters into `out` of `out_size` bytes without
// trailing spaces and zero bytes; the rest of `out` is zeroed (no terminator
// when the text fills it).
void copy_trimmed(char* out, size_t out_size, const char* text, size_t width);

}  // namespace cmddriver
