// The partner scanner's entries in the still-image device-class key
// (HKLM\SYSTEM\CurrentControlSet\Control\Class\{6bdd1fc6-...}): the own
// instance names its partner in CombineWith, and the partner's instance,
// found by its FriendlyName, gives the identity the in-process class opens
// and describes it by.
//
// Instance keys are taken in the registry's enumeration order from index
// 0. Values are read as their raw data, whatever their registry type: UTF-16
// text up to the first NUL, at most 1024 bytes (a longer value counts as
// missing).
#pragma once

#include <string>
#include <string_view>

namespace inproc {

struct PartnerIdentity {
  std::u16string name;           // FriendlyName (set only when all five values were read)
  std::u16string inproc_class;   // INPROC_CLSID
  std::u16string service_class;  // HAL_CLSID
  std::u16string model;          // HAL_MODEL
  std::u16string path;           // HAL_PATH
  std::u16string ui_module;      // CONFIG_UI
};

// The CombineWith of the first instance whose HAL_CLSID equals
// `own_service_class` exactly (case-sensitive) and that has one; empty
// when none does.
std::u16string FindPartnerName(std::u16string_view own_service_class);

// Fills `identity` (emptied first) from the first instance whose
// FriendlyName equals `name`: false when there is none, or when one of the
// five values is missing (the values read before it stay).
bool FindPartnerIdentity(std::u16string_view name, PartnerIdentity& identity);

}  // namespace inproc
