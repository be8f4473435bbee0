#include "inproc/testing/partner_stand_in.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/com.h"
#include "platform/device/still_image_registry.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/system_root.h"
#include "platform/testing/temp_root.h"

namespace partnertest {

namespace {

namespace fp = feeder_partner;

std::string instance_key(std::string_view instance) {
  return std::string(platform::kStillImageClassKey) + "\\" + std::string(instance);
}

// create opens the key or creates it; failure throws instead of returning a key that cannot be
// written.
platform::RegKey open_key(const std::string& path) {
  platform::RegKey key;
  if (key.create(HKEY_LOCAL_MACHINE, path) != ERROR_SUCCESS) throw std::runtime_error("cannot create " + path);
  return key;
}

void register_library() {
  const std::filesystem::path system = platform::SystemRoot::system_dir();
  // A copy under another name renamed into place: the process may have the
  // library mapped from an earlier install, which a copy over it would
  // corrupt.
  const std::filesystem::path copy = system / (std::string(fp::kLibraryFile) + ".new");
  std::filesystem::copy_file(platform::testing::build_lib_dir() / fp::kLibraryFile, copy,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::rename(copy, system / fp::kLibraryFile);
  // Loads the copy from the system directory, so the module path it registers is the installed
  // file; a missing export or a failed registration throws.
  const platform::Module library = platform::Module::load(system, fp::kLibraryFile);
  const auto register_server = library.function<HRESULT()>("DllRegisterServer");
  if (!register_server || register_server() != S_OK) {
    throw std::runtime_error(std::string("cannot register ") + fp::kLibraryFile);
  }
}

// Reverses the record's escaping: \t, \r and \n become control characters, and any other escaped
// character, backslash included, stands as itself. A lone trailing backslash is kept.
std::string unescaped(std::string_view text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      plain += text[i];
      continue;
    }
    const char next = text[++i];
    plain += next == 't' ? '\t' : next == 'r' ? '\r' : next == 'n' ? '\n' : next;
  }
  return plain;
}

// Splits at every tab; the input field holds no raw tabs because they are escaped. A line without
// exactly five fields gives a default PartnerCall. The code and result fields are read as hex, and
// a code of "-" leaves code empty.
PartnerCall parse_line(const std::string& line) {
  std::vector<std::string_view> fields;
  std::string_view rest = line;
  for (size_t tab; (tab = rest.find('\t')) != std::string_view::npos; rest.remove_prefix(tab + 1)) {
    fields.push_back(rest.substr(0, tab));
  }
  fields.push_back(rest);
  PartnerCall call;
  if (fields.size() != 5) return call;
  call.face = fields[0];
  call.operation = fields[1];
  if (fields[2] != "-") call.code = static_cast<DWORD>(std::stoul(std::string(fields[2]), nullptr, 16));
  call.input = unescaped(fields[3]);
  call.result = static_cast<HRESULT>(static_cast<DWORD>(std::stoul(std::string(fields[4]), nullptr, 16)));
  return call;
}

}  // namespace

// The library is registered before the key is written, and the options are kept so later set,
// remove and calls use the same instance.
PartnerStandIn PartnerStandIn::install(const PartnerOptions& options) {
  register_library();
  PartnerStandIn stand_in(options);
  // A fresh key: values an earlier install wrote do not stay.
  platform::RegKey(HKEY_LOCAL_MACHINE).delete_key(instance_key(options.instance));
  platform::RegKey key = open_key(instance_key(options.instance));
  const std::pair<const char*, std::string> values[] = {
      {"FriendlyName", options.friendly_name},
      {"INPROC_CLSID", platform::format_guid(fp::CLSID_FeederPartner)},
      {"HAL_CLSID", options.service_class},
      {"HAL_MODEL", options.model},
      {"HAL_PATH", options.path},
      {"CONFIG_UI", options.config_ui},
      {"Vendor", options.vendor}};
  // Names listed in options.omit are left unwritten; for example, omitting HAL_CLSID makes
  // Instance::find skip the key.
  for (const auto& [name, value] : values) {
    if (std::find(options.omit.begin(), options.omit.end(), name) == options.omit.end()) key.set_string(name, value);
  }
  // The variant is always written, even when it is the default 'A'.
  stand_in.set(fp::kVariantValue, std::string(1, options.variant));
  if (!options.combine_from.empty()) stand_in.pair_with(options.combine_from);
  // The old record is removed, so calls() reports only what follows this install.
  stand_in.clear_calls();
  return stand_in;
}

void PartnerStandIn::pair_with(std::string_view mk900_instance) const {
  open_key(instance_key(mk900_instance)).set_string("CombineWith", options_.friendly_name);
}

// Creating the subkey lets a value be set before the StandIn subkey exists.
void PartnerStandIn::set(std::string_view name, DWORD value) const {
  open_key(instance_key(options_.instance) + "\\" + fp::kStandInSubkey).set_dword(name, value);
}

void PartnerStandIn::set(std::string_view name, std::string_view value) const {
  open_key(instance_key(options_.instance) + "\\" + fp::kStandInSubkey).set_string(name, value);
}

void PartnerStandIn::remove(std::string_view name) const {
  open_key(instance_key(options_.instance) + "\\" + fp::kStandInSubkey).delete_value(name);
}

// A missing record file yields an empty list.
std::vector<PartnerCall> PartnerStandIn::calls() const {
  std::vector<PartnerCall> calls;
  std::ifstream record(fp::record_file(options_.instance));
  for (std::string line; std::getline(record, line);) calls.push_back(parse_line(line));
  return calls;
}

// Only the low byte of the code word is compared, so 0x00010003 matches code 3; calls without a
// code word never match.
std::vector<PartnerCall> PartnerStandIn::control_calls(DWORD code) const {
  std::vector<PartnerCall> matching;
  for (PartnerCall& call : calls()) {
    if (call.operation == "Control" && call.code && (*call.code & 0xFF) == code) matching.push_back(std::move(call));
  }
  return matching;
}

// The error_code overload makes a missing record file a no-op instead of an exception.
void PartnerStandIn::clear_calls() const {
  std::error_code ignored;
  std::filesystem::remove(fp::record_file(options_.instance), ignored);
}

}  // namespace partnertest
