// The launcher's hardware modules and their units, found as the launcher
// finds them: the classes registered in the launcher's module category,
// each created in process on the calling thread (a single-threaded
// apartment), its units listed through PUT_LIST_IN_FRIENDLY_NAME, and one
// object per unit, numbered with SET_FRIENDLY_NUMBER.
#pragma once

#include <string>
#include <vector>

#include "launcher/hardware_interface.h"
#include "platform/com_ptr.h"

namespace launcherhost {

struct Unit {
  platform::ComPtr<IHardwareInterface> object;  // this unit's launcher slot
  CLSID module{};
  std::u16string name;
  LONG number = 0;  // after " #" in the name; 0 when there is none
  // Attached: the module lists it. An installed unit that is not plugged
  // in is listed all the same, neither connected nor ready.
  bool connected = true;
  bool ready = false;
  _QLSCANINFO defaults{};
  // From the module's EventNames: its buttons, then its functions.
  std::vector<std::u16string> buttons;
  std::vector<std::u16string> functions;
};

struct ModuleInfo {
  platform::ComPtr<IHardwareInterface> object;  // the module's first object
  std::u16string short_name;
};

// The classes of the launcher's module category, in the registry's order.
std::vector<CLSID> module_classes();

// Every unit of every module, in order of their numbers: the attached units
// the module lists, and the installed units of its name that are not
// attached; `modules` gets one entry per module that answered. Before the
// list, a module's base profile is written where it is missing, so that the
// module has something to copy for numbered units. False with `error` when
// no module answers.
bool find_units(std::vector<Unit>& units, std::vector<ModuleInfo>& modules, std::string& error);

// The launcher's named event of `unit`'s button `button` with its function
// number `function` (index into unit.functions), and its Configure event.
std::string function_event_name(const Unit& unit, size_t button, size_t function);
std::string configure_event_name(const Unit& unit);

// A record of the unit's defaults copied from the module's GetDefaults.
bool read_defaults(IHardwareInterface& object, _QLSCANINFO& record);

}  // namespace launcherhost
