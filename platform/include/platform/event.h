// Events, manual or auto reset. An unnamed event belongs to the process (the
// in-process event threads signal each other with); a named one is shared by
// every process of the system root and exists while any process holds it.
#pragma once

#include <string_view>

#include "platform/types.h"
#include "platform/waitable.h"

namespace platform {

class Event : public Waitable {
 public:
  Event() = default;

  // An unnamed event of this process.
  static Event create(bool manual_reset, bool initially_set);
  // Creates the named event ("Global\" and "Local\" name one namespace) or
  // opens the existing one; then the last error is ERROR_ALREADY_EXISTS and
  // the reset mode and initial state given here are ignored, else it is 0.
  // Invalid with the last error set on failure (ERROR_INVALID_HANDLE when the
  // name belongs to another kind of object).
  static Event create(std::string_view name, bool manual_reset, bool initially_set);
  // Creates a new named event that only this process's user and the user
  // `partner` may open (and so set, reset or wait on), for an event that
  // one user waits on and one server sets: in a shared root the group's
  // other users can neither open it nor take its name from it while it
  // lives (the administrator always can). It never opens an existing one:
  // ERROR_ALREADY_EXISTS while a process holds an event of that name, or
  // when a file under it is another user's.
  static Event create_exclusive(std::string_view name, bool manual_reset, bool initially_set, uint32_t partner);
  // Opens an existing named event; ERROR_FILE_NOT_FOUND when no process
  // holds one of that name.
  static Event open(std::string_view name);
  // Creates or opens the named event as create() does, for state that only
  // its creator changes, as an event whose security lets other users only
  // wait on it (the device-present event its service keeps): the event's
  // file is writable by its creator alone, so a process of another user
  // opens it read-only, and there set() and reset() fail with
  // ERROR_ACCESS_DENIED, as does a wait on an auto-reset event (which the
  // wait would change). An event of that name that this user, the root's
  // owner or the administrator did not create so is replaced when this
  // process may remove it (the root's owner may remove any in the objects
  // folder), else the name is refused with ERROR_ACCESS_DENIED.
  static Event create_protected(std::string_view name, bool manual_reset, bool initially_set);
  // The same for a process that stands in for the event's usual creator
  // and waits its turn: an event of the name that it does not trust (one
  // another member of a shared root made) is left to its holders while a
  // process holds it, neither opened nor replaced
  // (ERROR_SHARING_VIOLATION); only one that no process holds is replaced.
  static Event create_protected_in_turn(std::string_view name, bool manual_reset, bool initially_set);
  // Opens an existing event that create_protected() made as this user, the
  // root's owner or the administrator; ERROR_ACCESS_DENIED for any other
  // event of the name (one another member of a shared root made) that a
  // process holds, ERROR_FILE_NOT_FOUND when no process holds one.
  static Event open_protected(std::string_view name);

  // A manual-reset event stays signalled until reset and lets every waiter
  // through; an auto-reset event lets exactly one waiter through and resets.
  // ERROR_ACCESS_DENIED for another user's protected event.
  bool set();
  bool reset();

  // Another handle of the same event (DuplicateHandle): the event lives
  // while any handle does, so a thread that signals it later may outlive
  // the handle its creator closes. Invalid for an invalid event.
  Event duplicate() const;

 private:
  using Waitable::Waitable;
};

}  // namespace platform
