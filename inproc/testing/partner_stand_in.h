// PartnerStandIn: installs the sheet-feeder partner stand-in
// (libFeederPartner.so) in the current test root as an installer and the
// configuration plug-in would, and reads back what it was asked.
//
// install() copies the library into the root's system folder (in-process
// servers load only from there), registers its class through its
// DllRegisterServer, creates the partner's still-image instance key with
// FriendlyName, INPROC_CLSID, HAL_CLSID, HAL_MODEL, HAL_PATH, CONFIG_UI and
// Vendor and its StandIn subkey, and writes the MK900 key's CombineWith.
// The stand-in is no process: the MK900's in-process client creates it in
// its own process through INPROC_CLSID when it opens.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inproc/testing/partner/feeder_partner_ids.h"
#include "platform/types.h"

namespace partnertest {

struct PartnerOptions {
  std::string instance = "0001";
  std::string friendly_name = "Tarvo Sheetfeed 20";
  std::string model = "SF20";
  // A class of our own that nothing activates: the stand-in only compares
  // it with its open request.
  std::string service_class = "{D037C863-A9D3-4294-B46B-AC7395493854}";
  std::string path = "\\\\?\\usb#vid_f4a2&pid_0020#sf20000001#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  std::string config_ui = "libSF20QP.so";
  std::string vendor = "Tarvo";
  char variant = 'A';
  // Instance values left out ("CONFIG_UI", ...).
  std::vector<std::string> omit;
  // The MK900 instance key whose CombineWith names the partner; empty
  // writes none.
  std::string combine_from = "0000";
};

// One recorded call of the stand-in.
struct PartnerCall {
  std::string face;
  std::string operation;
  std::optional<DWORD> code;  // the control word
  std::string input;
  HRESULT result = S_OK;
};

class PartnerStandIn {
 public:
  // Throws std::runtime_error naming what could not be installed.
  static PartnerStandIn install(const PartnerOptions& options = {});

  const PartnerOptions& options() const { return options_; }

  // Writes the MK900 key `mk900_instance`'s CombineWith naming this partner.
  void pair_with(std::string_view mk900_instance) const;

  // StandIn values (names in feeder_partner_ids.h).
  void set(std::string_view name, DWORD value) const;
  void set(std::string_view name, std::string_view value) const;
  void remove(std::string_view name) const;

  // The calls recorded so far, oldest first.
  std::vector<PartnerCall> calls() const;
  // The Control calls recorded so far with code `code` (bits 0-7).
  std::vector<PartnerCall> control_calls(DWORD code) const;
  void clear_calls() const;

 private:
  explicit PartnerStandIn(PartnerOptions options) : options_(std::move(options)) {}

  PartnerOptions options_;
};

}  // namespace partnertest
