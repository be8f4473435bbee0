#include "watch.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "busy_retry.h"
#include "output_file.h"
#include "platform/error_text.h"
#include "platform/event.h"
#include "platform/system_root.h"
#include "platform/waitable.h"
#include "platform/wide_string.h"
#include "unit_scan.h"

namespace launcherhost {
namespace {

// A wait's turn when the events need more than one wait.
constexpr DWORD kTurnMs = 100;

struct Slot {
  Unit* unit;
  bool configure;
  size_t button;
  size_t function;
  platform::Event event;
};

// A name from the registry in a file name: no folder separators.
std::string file_part(const std::u16string& text) {
  std::string part = platform::to_utf8(text);
  for (char& c : part) {
    if (c == '/' || c == '\\') c = '_';
  }
  return part;
}

// A button event of a unit, which the service sets on a press: only this
// user and the service's (the root's owner) may open it, so that no other
// user of a shared root presses a button for this launcher or takes a
// press away from it. `failure` keeps the first error met.
platform::Event button_event(const std::string& name, DWORD& failure) {
  uint32_t service_user = 0;
  platform::SystemRoot::trusted_user(0, &service_user);
  platform::Event event = platform::Event::create_exclusive(name, false, false, service_user);
  if (!event && failure == ERROR_SUCCESS) failure = platform::last_error();
  return event;
}

// The number of the next page of `stem` in `folder`: one above the highest
// of the pages "<stem>-<k>.png" (and their further pages
// "<stem>-<k>-<n>.png") already there, so that a run of watch never takes
// the name of an earlier run's page.
int next_page_number(const std::filesystem::path& folder, const std::string& stem) {
  // Numbers past this are not this program's: they would only overflow.
  constexpr int kHighest = 1000000000;
  const std::string head = stem + "-";
  int highest = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(head) || !name.ends_with(".png")) continue;
    const char* const end = name.data() + name.size() - 4;
    int number = 0;
    const auto [after, failed] = std::from_chars(name.data() + head.size(), end, number);
    if (failed != std::errc() || number <= 0 || number >= kHighest) continue;
    int page = 0;
    if (after == end || (*after == '-' && std::from_chars(after + 1, end, page).ptr == end && page > 0)) {
      highest = std::max(highest, number);
    }
  }
  return highest + 1;
}

// A stop during a press's scan, while its session opened or its page came:
// the page is not written.
int stopped_during_scan(const std::string& name) {
  std::fprintf(stderr, "mk900-launcher: %s: stopped during the scan; its page was not written\n", name.c_str());
  return kExitStopped;
}

// The slots of the watched units in groups that fit in one wait beside the
// stop event, a unit's slots never split.
std::vector<std::vector<Slot*>> group_slots(std::vector<Slot>& slots) {
  std::vector<std::vector<Slot*>> groups(1);
  for (size_t i = 0; i < slots.size();) {
    size_t end = i + 1;
    while (end < slots.size() && slots[end].unit == slots[i].unit) ++end;
    if (groups.back().size() + (end - i) > platform::kMaximumWaitObjects - 1 && !groups.back().empty()) {
      groups.emplace_back();
    }
    for (; i < end; ++i) groups.back().push_back(&slots[i]);
  }
  return groups;
}

}  // namespace

int watch_units(std::vector<Unit>& units, const LauncherOptions& options, StopRequest& stop) {
  // The pages' folder is made, or found to be one, before any unit is
  // watched: a press never finds that its page has nowhere to go.
  if (std::string error; !scantool::make_output_folder(options.output, error)) {
    std::fprintf(stderr, "mk900-launcher: cannot write pages into %s: %s\n", options.output.c_str(), error.c_str());
    return kExitFailed;
  }
  std::vector<Slot> slots;
  for (Unit& unit : units) {
    if (!unit.ready || unit.buttons.empty() || unit.functions.empty()) continue;
    const std::string name = platform::to_utf8(unit.name);
    // A unit is watched once it could be initialized. Each press then scans
    // in a session of its own (below): the unit's data source and scanner
    // are not held between presses, and a session never predates its press
    // (a service restarted or a scanner plugged in again meanwhile is met
    // afresh). So a unit another program holds for now is watched all the
    // same, and its check does not wait for it as a press does.
    const _QLSTATUS status = initialize(unit);
    uninitialize(unit);
    // A stop during the check ends the watch as one while it waits does.
    if (stop.requested()) return kExitDone;
    if (status == QLHARDWARE_STATUS_DRIVERBUSY) {
      std::fprintf(stderr, "mk900-launcher: %s is busy; it is watched, and a press waits up to %d s for it\n",
                   name.c_str(), static_cast<int>(scantool::kLauncherPageBusyWait.count()));
    } else if (status != QLHARDWARE_STATUS_OK) {
      std::fprintf(stderr, "mk900-launcher: cannot initialize %s: %s\n", name.c_str(), status_name(status).c_str());
      continue;
    }
    const size_t first = slots.size();
    DWORD failure = ERROR_SUCCESS;
    slots.push_back({&unit, true, 0, 0, button_event(configure_event_name(unit), failure)});
    for (size_t button = 0; button < unit.buttons.size(); ++button) {
      for (size_t function = 0; function < unit.functions.size(); ++function) {
        slots.push_back(
            {&unit, false, button, function, button_event(function_event_name(unit, button, function), failure)});
      }
    }
    if (failure != ERROR_SUCCESS) {
      const std::string reason = failure == ERROR_ALREADY_EXISTS
                                     ? "another process holds them"
                                     : platform::to_utf8(platform::hresult_text(HRESULT_FROM_WIN32(failure)));
      std::fprintf(stderr, "mk900-launcher: cannot create the button events of %s: %s\n", name.c_str(), reason.c_str());
      slots.resize(first);
      continue;
    }
    std::printf("watching %s\n", name.c_str());
  }
  std::fflush(stdout);
  if (slots.empty()) {
    std::fprintf(stderr, "mk900-launcher: no ready unit to watch\n");
    return kExitFailed;
  }

  std::vector<std::vector<Slot*>> groups = group_slots(slots);
  int scans = 0;
  bool failed = false;
  for (size_t turn = 0; !stop.requested() && (options.count == 0 || scans < options.count);
       turn = (turn + 1) % groups.size()) {
    std::vector<platform::Waitable*> objects{&stop.event()};
    for (Slot* slot : groups[turn]) objects.push_back(&slot->event);
    const DWORD result = platform::wait_for_any(objects, groups.size() == 1 ? INFINITE : kTurnMs);
    if (result == WAIT_TIMEOUT || result == WAIT_OBJECT_0) continue;
    if (result == WAIT_FAILED || result - WAIT_OBJECT_0 >= objects.size()) {
      std::fprintf(stderr, "mk900-launcher: cannot wait for the button events\n");
      break;
    }
    Slot& slot = *groups[turn][result - WAIT_OBJECT_0 - 1];
    Unit& unit = *slot.unit;
    const std::string name = platform::to_utf8(unit.name);
    if (slot.configure) {
      std::printf("configure %s\n", name.c_str());
      std::fflush(stdout);
      continue;
    }
    const std::string button = platform::to_utf8(unit.buttons[slot.button]);
    const std::string function = platform::to_utf8(unit.functions[slot.function]);
    std::printf("event %s %s %s\n", name.c_str(), button.c_str(), function.c_str());
    std::fflush(stdout);
    ++scans;
    // A page never replaces another: its name is one no page has yet, and
    // it takes that name only while it is free, else the next free one
    // (another watch writing the folder may have taken it meanwhile).
    const std::string stem = file_part(unit.name) + "-" + button + "-" + function;
    const auto free_name = [&folder = options.output, stem] {
      return folder / (stem + "-" + std::to_string(next_page_number(folder, stem)) + ".png");
    };
    std::string error;
    std::optional<PageFiles> files =
        PageFiles::open(free_name(), scantool::OutputFile::Existing::refuse, error, free_name);
    if (!files) {
      std::fprintf(stderr, "mk900-launcher: %s: the press is not scanned: %s\n", name.c_str(), error.c_str());
      failed = true;
      continue;
    }
    read_defaults(*unit.object.get(), unit.defaults);
    if (const _QLSTATUS status = initialize_for_page(unit, stop); status != QLHARDWARE_STATUS_OK) {
      uninitialize(unit);
      if (stop.requested()) return stopped_during_scan(name);
      std::fprintf(stderr, "mk900-launcher: %s: the press is not scanned: INITIALIZE: %s\n", name.c_str(),
                   status_text(status).c_str());
      failed = true;
      continue;
    }
    const ScanOutcome outcome = scan_pages(unit, options, std::move(*files), stop);
    uninitialize(unit);
    for (const auto& written : outcome.files) std::printf("wrote %s\n", written.string().c_str());
    std::fflush(stdout);
    if (stop.requested() && !outcome.error.empty()) return stopped_during_scan(name);
    if (!outcome.error.empty() || outcome.files.empty()) {
      std::fprintf(stderr, "mk900-launcher: %s: %s\n", name.c_str(), failure_text(outcome).c_str());
      failed = true;
    }
    std::fflush(stdout);
  }
  return failed ? kExitFailed : kExitDone;
}

}  // namespace launcherhost
