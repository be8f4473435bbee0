/*
 * Gathers the launcher's hardware modules and their units. Each COM class registered in the module
 * category yields a first object, which gives the module's short name, button and function names,
 * and base friendly name, and which lists the attached units. Each unit, attached or installed but
 * unplugged, gets its own object, numbered from the " #<n>" of its name and sorted by that number
 * within its module. The module's buttons and functions are copied to every one of its units, and
 * the event names for a unit combine its class, name, button and function.
 */
#include "hardware_modules.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "installed_scanners.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/file.h"
#include "platform/registry.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"

namespace launcherhost {
namespace {

constexpr char16_t kNumberMark[] = u" #";

// Empty text gives no parts; otherwise every separator splits, so "a::b" gives "a", "", "b" and a
// trailing separator gives a trailing empty part.
std::vector<std::u16string> split(std::u16string_view text, char16_t separator) {
  std::vector<std::u16string> parts;
  if (text.empty()) return parts;
  for (size_t start = 0;;) {
    const size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end - start));
    if (end == std::u16string_view::npos) return parts;
    start = end + 1;
  }
}

// Any result but S_OK, S_FALSE included, or a null string gives an empty text.
std::u16string text_of(IHardwareInterface& object, HRESULT (IHardwareInterface::*read)(BSTR*)) {
  platform::Bstr text;
  if ((object.*read)(text.out()) != S_OK || text.is_null()) return {};
  return text.str();
}

platform::ComPtr<IHardwareInterface> create_object(const CLSID& module) {
  platform::ComPtr<IHardwareInterface> object;
  if (FAILED(CoCreateInstance(module, nullptr, CLSCTX_INPROC_SERVER, IID_IHardwareInterface, object.put_void()))) {
    return {};
  }
  return object;
}

// The digits after the last " #" give the unit's number: "MK900 #12" gives 12. A name without the
// mark, with a non-digit after it, or with nothing after it gives 0, as does a number that has
// passed 100000 when another digit follows.
LONG number_in(const std::u16string& name) {
  const size_t mark = name.rfind(kNumberMark);
  if (mark == std::u16string::npos) return 0;
  LONG number = 0;
  for (size_t i = mark + 2; i < name.size(); ++i) {
    if (name[i] < u'0' || name[i] > u'9' || number > 100000) return 0;
    number = number * 10 + (name[i] - u'0');
  }
  return number;
}

// The base profile "<Program Files>/Halvorn/Quicklane 4.0/Profiles/<name>.ql",
// one comment line, where there is none. A name that is no plain file name
// is left alone; so is a failure, which only costs the numbered units their
// copies.
void write_base_profile(const std::u16string& base_name) {
  const std::optional<std::string> name = platform::try_to_utf8(base_name);
  if (!name || name->empty() || name->find_first_of("/\\") != std::string::npos || *name == "." || *name == "..") {
    return;
  }
  const std::filesystem::path folder =
      platform::SystemRoot::program_files_dir() / "Halvorn" / "Quicklane 4.0" / "Profiles";
  std::string problem;
  // create_new keeps a profile already there, and follow_links false keeps the write from going
  // through a link at that place.
  if (!platform::make_own_folder(folder, problem)) return;
  platform::FileOptions options;
  options.follow_links = false;
  platform::File profile = platform::File::open(folder / (*name + ".ql"), platform::FileAccess::write,
                                                platform::FileCreation::create_new, options);
  if (!profile) return;
  const std::string line = "; " + *name + " profile\n";
  profile.append(line.data(), line.size());
}

// Whether `name` is the module's base name `base` or a numbered unit's.
bool unit_of(const std::u16string& name, const std::u16string& base) {
  return !base.empty() && (name == base || name.starts_with(base + kNumberMark));
}

// A unit's own object, numbered for it with SET_FRIENDLY_NUMBER.
bool make_unit(const CLSID& module, std::u16string name, Unit& unit) {
  unit.object = create_object(module);
  // The unit's number is sent as the Value of a copy of its defaults; the command's status is not
  // checked, so a unit counts as made once it has an object and defaults.
  if (!unit.object || !read_defaults(*unit.object.get(), unit.defaults)) return false;
  unit.module = module;
  unit.number = number_in(name);
  unit.name = std::move(name);
  _QLSCANINFO numbered = unit.defaults;
  numbered.Value = unit.number;
  _QLSTATUS status = QLHARDWARE_STATUS_OK;
  unit.object->ScanCommand(QLSCAN_SET_FRIENDLY_NUMBER, &numbered, &status);
  return true;
}

}  // namespace

// A class counts as a module when its CLSID key has the module category under Implemented
// Categories; key names that do not parse as a GUID are skipped.
std::vector<CLSID> module_classes() {
  std::vector<CLSID> classes;
  platform::RegKey all;
  if (all.open(HKEY_CLASSES_ROOT, "CLSID", KEY_READ) != ERROR_SUCCESS) return classes;
  std::string name;
  for (DWORD index = 0; all.enum_key(index, name) == ERROR_SUCCESS; ++index) {
    platform::RegKey category;
    const std::optional<GUID> clsid = platform::parse_guid(name);
    if (clsid &&
        category.open(all, name + "\\Implemented Categories\\" + kQL4ModuleCategoryId, KEY_READ) == ERROR_SUCCESS) {
      classes.push_back(*clsid);
    }
  }
  return classes;
}

// The callee allocates the defaults record; it is copied out and then freed with CoTaskMemFree.
bool read_defaults(IHardwareInterface& object, _QLSCANINFO& record) {
  _QLSCANINFO* defaults = nullptr;
  if (object.GetDefaults(&defaults) != S_OK || !defaults) return false;
  record = *defaults;
  CoTaskMemFree(defaults);
  return true;
}

bool find_units(std::vector<Unit>& units, std::vector<ModuleInfo>& modules, std::string& error) {
  const std::vector<CLSID> classes = module_classes();
  for (const CLSID& module : classes) {
    platform::ComPtr<IHardwareInterface> first = create_object(module);
    _QLSCANINFO record{};
    // A module whose first object cannot be created or yields no defaults is skipped, without an
    // error.
    if (!first || !read_defaults(*first.get(), record)) continue;
    ModuleInfo info{first, text_of(*first.get(), &IHardwareInterface::get_ShortName)};
    // "SIMPLEX:DUPLEX:F1,F2,...": the buttons, then the functions.
    std::vector<std::u16string> buttons = split(text_of(*first.get(), &IHardwareInterface::get_EventNames), u':');
    std::vector<std::u16string> functions;
    if (!buttons.empty()) {
      functions = split(buttons.back(), u',');
      buttons.pop_back();
    }
    // The base name is read before QLSCAN_PUT_LIST_IN_FRIENDLY_NAME; the name read after it is
    // split on ':' as the list of attached units.
    const std::u16string base = text_of(*first.get(), &IHardwareInterface::get_FriendlyName);
    write_base_profile(base);
    _QLSTATUS status = QLHARDWARE_STATUS_OK;
    first->ScanCommand(QLSCAN_PUT_LIST_IN_FRIENDLY_NAME, &record, &status);
    const size_t module_first = units.size();
    std::vector<std::u16string> attached = split(text_of(*first.get(), &IHardwareInterface::get_FriendlyName), u':');
    for (std::u16string& name : attached) {
      Unit unit;
      if (!make_unit(module, name, unit)) continue;
      LONG installed = 0;
      unit.ready = unit.object->IsInstalled(&installed) == S_OK && installed == 1;
      units.push_back(std::move(unit));
    }
    // The module lists attached units only; an installed one that is not
    // plugged in is still the user's unit.
    for (const scantool::InstalledScanner& scanner : scantool::installed_scanners()) {
      const std::u16string name = platform::to_utf16(scanner.friendly_name);
      // Only an installed scanner named as the base or a numbered unit of it, and not already
      // attached, is added, as not connected.
      if (!unit_of(name, base) || std::ranges::find(attached, name) != attached.end()) continue;
      Unit unit;
      if (!make_unit(module, name, unit)) continue;
      unit.connected = false;
      units.push_back(std::move(unit));
    }
    // Stable sorting by number keeps the listing order among equal numbers; the base name counts
    // as 0, so it sorts ahead of "#2".
    std::stable_sort(units.begin() + static_cast<ptrdiff_t>(module_first), units.end(),
                     [](const Unit& a, const Unit& b) { return a.number < b.number; });
    for (auto unit = units.begin() + static_cast<ptrdiff_t>(module_first); unit != units.end(); ++unit) {
      unit->buttons = buttons;
      unit->functions = functions;
    }
    modules.push_back(std::move(info));
  }
  // Distinguishes no module classes at all from classes whose objects all failed.
  if (modules.empty()) {
    error = classes.empty() ? "no launcher hardware module is installed (mk900-install --launcher installs one)"
                            : "no launcher hardware module could be created";
    return false;
  }
  return true;
}

// button and function must index the unit's buttons and functions. Unit "MK900 #2", button
// SIMPLEX, function 0 named F1 gives "Global\<guid>!MK900 #2!SIMPLEX:F1!0".
std::string function_event_name(const Unit& unit, size_t button, size_t function) {
  return "Global\\" + platform::format_guid(unit.module) + "!" + platform::to_utf8(unit.name) + "!" +
         platform::to_utf8(unit.buttons[button]) + ":" + platform::to_utf8(unit.functions[function]) + "!" +
         std::to_string(function);
}

std::string configure_event_name(const Unit& unit) {
  return "Global\\" + platform::format_guid(unit.module) + "!" + platform::to_utf8(unit.name) + "!Configure";
}

}  // namespace launcherhost
