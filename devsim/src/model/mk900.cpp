/*
 * Exposes the simulated scanner units: a table of named profiles, each built through make_unit
 * into an Mk900 model. The model keeps one Device in a shared Impl and forwards almost every call
 * to it. open() attaches a client link to that device and wraps it in a Handle that holds its own
 * reference, so a handle can outlive the model. The destructor unplugs the device to end any waits
 * still pending on such handles.
 */
#include "devsim/mk900.h"

#include "control.h"
#include "device.h"
#include "handle.h"
#include "mk900/device_ids.h"
#include "platform/device/usb_interface_path.h"

namespace devsim {
namespace {

std::unique_ptr<DeviceModel> make_unit(const NamedProfile& profile, const UnitOptions& unit, std::string& error) {
  // An unknown profile name yields nullptr and leaves error as it was.
  std::optional<Mk900Options> options = mk900_unit_options(profile.name);
  if (!options) return nullptr;
  options->serial = unit.serial;
  options->state_dir = unit.state_dir;
  options->usb2_pacing = unit.usb2_pacing;
  // A PNG page needs the file loaded after construction; any other page kind is passed in with the
  // options.
  if (unit.page != PageKind::png) options->page = unit.page;
  auto model = std::make_unique<Mk900>(std::move(*options));
  // The PNG is read at 300 dpi; if loading fails, error holds the reason and no model is returned.
  if (unit.page == PageKind::png && !model->set_page(PageKind::png, unit.page_png, 300, &error)) return nullptr;
  return model;
}

}  // namespace

std::optional<Mk900Options> mk900_unit_options(std::string_view name) {
  // The first unit whose name matches wins; only the profile and USB IDs come from the table, the
  // rest keep their defaults.
  for (const Mk900Unit& unit : mk900_units()) {
    if (unit.name != name) continue;
    Mk900Options options;
    options.profile = unit.profile();
    options.vendor_id = unit.vendor_id;
    options.product_id = unit.product_id;
    return options;
  }
  return std::nullopt;
}

std::span<const NamedProfile> mk900_profiles() {
  // Built once on first call and kept for the program's life; every entry shares make_unit, which
  // looks the unit up again by name.
  static const std::vector<NamedProfile> profiles = [] {
    std::vector<NamedProfile> all;
    for (const Mk900Unit& unit : mk900_units()) all.push_back({unit.name, unit.summary, &make_unit});
    return all;
  }();
  return profiles;
}

struct Mk900::Impl {
  // Shared rather than owned, because each Handle from open() keeps its own reference to the same
  // device.
  std::shared_ptr<Device> device;
};

Mk900::Mk900(Mk900Options options) : impl_(std::make_unique<Impl>()) {
  impl_->device = std::make_shared<Device>(std::move(options));
}

Mk900::~Mk900() { impl_->device->unplug(); }  // ends every wait of handles that outlive the model

const Mk900Options& Mk900::options() const { return impl_->device->options(); }
std::string Mk900::interface_path() const { return impl_->device->interface_path(); }

platform::UsbDeviceDescriptor Mk900::descriptor() const {
  return {options().vendor_id, options().product_id, mk900::kBcdDevice, mk900::kLanguageId};
}
bool Mk900::plugged() const { return impl_->device->plugged(); }

std::string Mk900::control(std::string_view command_line) { return run_control(*impl_->device, command_line); }

std::unique_ptr<DeviceHandle> Mk900::open() { return open(0); }

std::unique_ptr<DeviceHandle> Mk900::open(uint32_t client_pid) {
  // A null link means the device would not accept the client, and the caller gets no handle.
  auto link = impl_->device->attach(client_pid);
  if (!link) return nullptr;
  return std::make_unique<Handle>(impl_->device, std::move(link));
}

// These calls pass straight through to the shared device with their arguments unchanged.
void Mk900::press(BYTE code, bool long_press) { impl_->device->press(code, long_press); }
void Mk900::fail_event_wait() { impl_->device->fail_event_wait(); }
void Mk900::unplug() { impl_->device->unplug(); }
void Mk900::plug() { impl_->device->plug(); }
void Mk900::add_fault(const Fault& fault) { impl_->device->add_fault(fault); }
void Mk900::clear_faults() { impl_->device->clear_faults(); }
std::vector<Mk900CommandRecord> Mk900::command_log() const { return impl_->device->command_log(); }
void Mk900::clear_log() { impl_->device->clear_log(); }
std::array<BYTE, 128> Mk900::nvm() const { return impl_->device->nvm(); }
void Mk900::set_nvm(const std::array<BYTE, 128>& block) { impl_->device->set_nvm(block); }
std::vector<BYTE> Mk900::nvm_bytes() const { return impl_->device->nvm_bytes(); }
void Mk900::set_nvm_ignores_writes(bool ignore) { impl_->device->set_nvm_ignores_writes(ignore); }
BYTE Mk900::led() const { return impl_->device->led(); }
void Mk900::set_led(BYTE number) { impl_->device->set_led(number); }
LampState Mk900::lamp() const { return impl_->device->lamp(); }
void Mk900::set_lamp(LampState state) { impl_->device->set_lamp(state); }
void Mk900::set_warm_up(std::chrono::milliseconds warm_up) { impl_->device->set_warm_up(warm_up); }
void Mk900::set_latency(std::chrono::milliseconds latency) { impl_->device->set_latency(latency); }
void Mk900::advance_clock(std::chrono::milliseconds idle) { impl_->device->advance_clock(idle); }
// The device always reports a reason string; it is copied to the caller whenever error is
// non-null, even on success.
bool Mk900::set_page(PageKind kind, const std::filesystem::path& png, unsigned png_dpi, std::string* error) {
  std::string why;
  const bool set = impl_->device->set_page(kind, png, png_dpi, why);
  if (error != nullptr) *error = why;
  return set;
}
void Mk900::set_solid(std::array<BYTE, 3> rgb) { impl_->device->set_solid(rgb); }
std::array<BYTE, 256> Mk900::gamma(unsigned channel) const { return impl_->device->gamma(channel); }
std::vector<BYTE> Mk900::shading(uint16_t dtq) const { return impl_->device->shading(dtq); }
bool Mk900::set_feeder_attached(bool attached) { return impl_->device->set_feeder_attached(attached); }
bool Mk900::refuses_connections() const { return impl_->device->refuses_connections(); }
void Mk900::set_refuse_connections(bool refuse) { impl_->device->set_refuse_connections(refuse); }
bool Mk900::set_paper_loaded(bool loaded) { return impl_->device->set_paper_loaded(loaded); }
bool Mk900::load_sheets(uint32_t count, uint32_t length) { return impl_->device->load_sheets(count, length); }
std::vector<BYTE> Mk900::raw_calibration_data() const { return impl_->device->raw_calibration_data(); }

}  // namespace devsim
