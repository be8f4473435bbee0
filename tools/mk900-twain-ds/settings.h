// The stand-in's settings and switches (twain_ds_ids.h lists them), as
// read from the registry.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "launcher/twain_protocol.h"

namespace twain_ds {

// A reply the switches ask for: a return code and the condition that
// DAT_STATUS then reports.
struct ReplySpec {
  TW_UINT16 rc = TWRC_SUCCESS;
  TW_UINT16 condition = TWCC_SUCCESS;
};

enum class RefuseOn { kSet, kGet, kAny };

struct Refusal {
  RefuseOn on = RefuseOn::kAny;
  ReplySpec reply;
};

// A capability's starting value: its item type and 32-bit item.
struct CapDefault {
  TW_UINT16 item_type = TWTY_UINT16;
  TW_UINT32 item = 0;
};

// A triplet that throws, and for DAT_CAPABILITY optionally only for one
// capability.
struct ThrowOn {
  TW_UINT32 dg = 0;
  TW_UINT16 dat = 0;
  TW_UINT16 msg = 0;
  std::optional<TW_UINT16> cap;
};

enum class Readiness { kThread, kInsideEnable, kCallback, kCloseRequest, kNever, kUnknownFirst };
enum class UnitOffer { kInches, kEnumeration, kArray, kRange };

struct Settings {
  std::string backend = "scanner";
  uint32_t page_width = 0;
  uint32_t page_length = 0;
  uint32_t pages = 1;
  uint32_t bed_width = 11900;
  uint32_t bed_height = 17000;
  bool no_ds2 = false;
  bool refuse_entry_points = false;
  std::optional<TW_UINT16> refuse_open;
  std::map<TW_UINT16, Refusal> refusals;
  std::map<TW_UINT16, CapDefault> defaults;
  bool accept_any = false;
  UnitOffer units = UnitOffer::kInches;
  bool xfermech_stuck = false;
  std::string indicators_read_back;
  std::optional<ThrowOn> throw_on;
  std::optional<ReplySpec> enable;
  uint32_t enable_times = 0;
  Readiness ready = Readiness::kThread;
  std::optional<ReplySpec> transfer_fail;
  uint32_t transfer_fail_row = 0;
  bool zero_width = false;
  bool over_report = false;
  bool feeder = false;
  bool feeder_loaded = false;
  bool trace = false;
};

Settings ReadSettings();

// Item type names as the settings and the trace write them ("UINT16").
const char* ItemTypeName(TW_UINT16 item_type);

}  // namespace twain_ds
