// The stand-in's still-image instance key: found by the service class its
// open request names, and its StandIn subkey, read afresh at each call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace feeder_partner {

// The StandIn values at one moment (see feeder_partner_ids.h).
struct Behaviour {
  char variant = 'A';
  DWORD sheets = 0;
  std::string sensor;
  DWORD status = 1;
  DWORD button = 0;
  DWORD lock_status = 0;
  std::string fail;

  // Whether the media sensor reports paper.
  bool paper() const;
  // The result `operation` is told to fail with, if any.
  std::optional<HRESULT> failure(std::string_view operation) const;
};

class Instance {
 public:
  // The instance key whose HAL_CLSID is `service_class` exactly and whose
  // INPROC_CLSID names the stand-in's class; nothing when there is none.
  static std::optional<Instance> find(std::u16string_view service_class);

  const std::string& key_name() const { return key_name_; }
  const std::u16string& friendly_name() const { return friendly_name_; }
  const std::u16string& model() const { return model_; }
  const std::u16string& service_class() const { return service_class_; }

  Behaviour behaviour() const;
  // One sheet fewer to deliver.
  void take_sheet() const;
  // The pending button press has been reported.
  void clear_button() const;

 private:
  std::string key_name_;
  std::u16string friendly_name_;
  std::u16string model_;
  std::u16string service_class_;
};

}  // namespace feeder_partner
