// What installing an MK900 writes into the system root, as a library for the
// mk900-install program and for tests that need an installed root:
// - the instance key under the still-image class in the registry, tied to
//   the device by its interface path;
// - the deliverable libraries in the root's system folder, from which they
//   are loaded by full path;
// - the COM classes of the in-process servers among them, which each
//   library registers itself;
// - the colour profiles of the model folder ("<program files>/Halvorn/
//   MK900/"), which the configuration pages list.
// Installing an installed device updates it in place. Removing a device
// deletes its instance, and the libraries with the last MK900 instance.
// The scanner service of an instance is its own install step: the service
// program in the Windows folder under the instance's name, registered by
// running it with -Service.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mk900/device_ids.h"
#include "mk900/qrm_module.h"

namespace mk900install {

// The libraries that an install places in the system folder.
inline constexpr std::array<std::string_view, 4> kSystemLibraries = {"libMK900.so", "libMK900LD.so",
                                                                     "libmk900platform.so", "libmk900transfer.so"};
// What the command driver needs of them: all that an install places for a
// unit that only the driver drives (install_driver).
inline constexpr std::array<std::string_view, 2> kDriverLibraries = {"libMK900.so", "libmk900platform.so"};
// The in-process COM servers among them: the install calls each one's
// DllRegisterServer from the system folder, and the removal its
// DllUnregisterServer.
inline constexpr std::array<std::string_view, 1> kServerLibraries = {"libmk900transfer.so"};

// The scanner's in-process client, installed with the service: placed in
// the system folder beside the libraries (in-process servers load only from
// the install folders) and registered by its DllRegisterServer.
inline constexpr std::string_view kInProcClientLibrary = "libMK900IP.so";
// The scanner's configuration plug-in, placed beside the in-process client,
// which names it to its hosts. It is no COM server: nothing is registered.
inline constexpr std::string_view kConfigPanelLibrary = kConfigPanelLibraryFile;

// The launcher plug-in, placed in the system folder and registered by its
// DllRegisterServer (install_launcher).
inline constexpr std::string_view kLauncherLibrary = "libQLMK900.so";
// The scanner's TWAIN data source: one copy per instance, in
// "<TWAIN folder>/Halvorn/<instance key name>/", which the launcher plug-in
// loads from the instance's TWAIN_DS_PATH.
inline constexpr std::string_view kTwainSourceLibrary = "libmk900-twain-ds.so";

// The colour profiles of the model folder that an install writes when they
// are absent: the default one, and those for a monitor and a printer.
inline constexpr std::array<std::string_view, 3> kColorProfiles = {"ColorQA.xml", "MonitorColorQA.xml",
                                                                   "PrinterColorQA.xml"};

struct Options {
  // The device's interface path.
  std::string interface_path = mk900::interface_path(mk900::kSerialUnit1);
  // Where the libraries are taken from; empty: the build's lib folder
  // beside the bin folder of the running program.
  std::filesystem::path library_dir;
  // A group (name or numeric id) to share the root with; empty leaves the
  // root's sharing as it is (see platform/system_root.h).
  std::string share_group;
  // Where the service program MK900HS is taken from; empty: the folder of
  // the running program.
  std::filesystem::path program_dir;
  // The service's instance digit (0-9): which of its COM classes it serves.
  int digit = 0;
};

struct Result {
  bool ok = false;
  // Why it failed, naming the file or key and the system's reason.
  std::string error;
  // The instance key name ("0000") written or removed; empty when remove
  // found no instance.
  std::string instance;
  // install: the instance is new; remove: an instance was deleted.
  bool changed = false;
  // share_root: the services started again.
  std::vector<std::string> restarted;
};

// Shares the root with `share_group` when one is given, writes the instance
// and places each library of kSystemLibraries in the system folder as a
// copy of its source (0755), so that a change in the root never reaches the
// build or another root.
// Writes each colour profile of kColorProfiles that the model folder lacks;
// one that is there stays as it is.
// In a root shared with a group a source that group or others may write is
// refused: the members load what the owner installed, not what someone
// changes later.
// A library's place is replaced as a whole; anything but a regular file
// there (a planted symbolic link, a folder) is refused. Then each server
// library registers its classes; one that this process holds already under
// another name (its source, or another root's link to it) is first replaced
// by a copy, so that it registers its own path.
// A new instance is named mk900::kFriendlyName, numbered "<name> #<n>" (the
// smallest n from 2 that no other instance carries) when another instance
// has that name; an installed one keeps its name.
Result install(const Options& options);
// Shares the root with `options.share_group` and changes nothing else: no
// instance, library or service is written. A running service keeps the
// sharing it started with, so when the sharing changes the running services
// are stopped and started again (named in `restarted`) and go on serving.
Result share_root(const Options& options);
// For a unit of another family or transport that only the command driver
// drives (mk900/driven_units.h; the caller tells which): shares the root as
// install() does and places each library of kDriverLibraries in the system folder as
// install() places them. Nothing more: no instance, no registration, no
// colour profile, and no ASPI layer for an ASPI target.
Result install_driver(const Options& options);
// Deletes the instance; once no MK900 instance is left, removes the servers'
// registrations and deletes the libraries from the system folder and the
// colour profiles from the model folder too.
Result remove(const Options& options);

// The folder the libraries are taken from: options.library_dir, else the
// build's lib folder beside the bin folder of the running program.
std::filesystem::path library_source(const Options& options);

// The installed service program's file name, MK900HS_<instance>_<digit>.exe.
std::string service_program_name(const std::string& instance, int digit);
// Installs the device as install() does, then places the in-process client
// in the system folder as the libraries are placed and calls its
// DllRegisterServer, then places the service program in the Windows folder
// as service_program_name(), as the libraries are placed (a copy, never a
// link), and runs it there
// with -Service: it registers its class and AppID and
// creates its service in the service manager's database. Then it starts
// the service and returns once it runs.
// The digit chooses the service's class: another instance's service with the
// same digit would serve the same class, so that one scanner's pages came
// from the other. Such a clash is refused, naming the other service and the
// lowest digit that no installed service has.
Result install_service(const Options& options);
// Places the configuration plug-in (kConfigPanelLibrary) in the system
// folder as the libraries are placed; a step of its own, since a build
// without Qt has none.
Result install_config_panel(const Options& options);
// Runs the device's installed service program with -UnregServer, which
// stops and deletes its service and removes its registration, and deletes
// the program. Once no other instance's service is installed, it also
// unregisters the in-process client (DllUnregisterServer) and deletes it and
// the configuration plug-in from the system folder: the other scanners'
// services still have clients.
// The device stays installed. `changed` is false when there was no such
// device or program.
Result remove_service(const Options& options);
// For the installed device: copies the TWAIN data source (kTwainSourceLibrary,
// always a copy) into the instance's own folder below the TWAIN folder and
// writes its absolute path as the instance's TWAIN_DS_PATH and
// TWAIN_64_PATH; then places the launcher plug-in in the system folder as
// the libraries are placed and calls its DllRegisterServer.
Result install_launcher(const Options& options);
// Calls the launcher plug-in's DllUnregisterServer and deletes it, and
// deletes the instance's data-source copy, its folder and the two paths.
Result remove_launcher(const Options& options);

}  // namespace mk900install
