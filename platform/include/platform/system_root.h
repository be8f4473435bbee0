// The one directory that stands in for the Windows machine. Every "where is
// X" question of the system is answered here and nowhere else.
//
// The root is $MK900_ROOT when set, else $XDG_STATE_HOME/mk900, else
// <home>/.local/state/mk900, where <home> is $HOME or, when that is unset,
// the user's home folder in the password database (never a shared folder).
// Folders are created on first use, private to the user (0700); the mode of
// a folder that already exists is never changed.
//
// A root that names a sharing group in its configuration file (root.ini,
// [Sharing] Group=<group name or numeric id>, read once per process) is
// shared with that group: the root folder and the users' folder (Users) are
// 0750, the folders of kernel objects and running programs (objects, run,
// run/com, run/services), the temp folder (Temp) and common data
// (ProgramData) 3770 (sticky: a member removes no other user's files
// there), all with that group; the owner's folders in common data and each
// user's folder are made by the owner (see event_log_dir(),
// make_user_folder()). Files created in objects, run and run/com are 0660 with
// that group, but status files, which their writer replaces whole, and the
// machine's registry database are 0640 (the members read them, only their
// owner writes them). The
// install folders (Windows, its system and TWAIN folders, Program Files) are 0755 and
// writable by the owner alone. A process that cannot use the group fails to
// create or open shared objects with ERROR_ACCESS_DENIED.
//
// The root holds code, sockets, kernel objects and state, so a process uses
// it only when check() accepts it: the root and its folders belong to the
// user or the administrator and no one else may write them (but a shared
// root's group folders, from which nothing is loaded or run), and each
// folder above it belongs to the administrator, the user or the root's
// owner and is writable by no one else unless sticky (as /tmp is). A member
// of a root's sharing group also accepts a root that another user owns and
// shares with that group: members trust the owner's installed code. The
// administrator accepts no other user's root. In a refused root the
// platform makes no folder and opens no registry, kernel object, mapping or
// socket.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

class SystemRoot {
 public:
  // Where the root is, without creating it; empty when no home folder is
  // known for the user.
  static std::filesystem::path location();
  // Checks the root, its existing folders and the folders above it as said
  // above, creating nothing; false with `problem` naming the first folder
  // that fails and why.
  static bool check(std::string& problem);

  static std::filesystem::path root();
  // The Windows folder (INI files such as the Windows INI file).
  static std::filesystem::path windows_dir();
  // The system folder from which the LLD loads the command driver.
  static std::filesystem::path system_dir();
  // The folder of the 64-bit TWAIN data sources (the Windows folder's
  // twain_64), an install folder like the system folder.
  static std::filesystem::path twain_dir();
  static std::filesystem::path program_files_dir();
  static std::filesystem::path common_files_dir();
  // Common application data (diagnostics logs and data files).
  static std::filesystem::path common_app_data_dir();
  // The owner's folders in common application data: the event log's
  // (EventLog) and the diagnostics configuration's and logs'
  // (Halvorn/Diagnostics). In a shared root only the root's owner or the
  // administrator makes them (SystemRoot::share_with_group() among them),
  // so no member takes their names first; members read them.
  static std::filesystem::path event_log_dir();
  static std::filesystem::path diagnostics_dir();
  // Private temp folder (spool files, temp file names).
  static std::filesystem::path temp_dir();
  // Sockets and status files of running programs (emulators, servers).
  static std::filesystem::path run_dir();
  // Endpoints and lock files of local COM servers (in the run folder, and
  // shared alike).
  static std::filesystem::path com_dir();
  // Locks, sockets, status files and logs of the services that the service
  // manager started (in the run folder, and shared alike).
  static std::filesystem::path services_dir();
  // State behind named kernel objects and file mappings.
  static std::filesystem::path objects_dir();
  // The users' own folders, Users/<uid> (each user's registry hive). In a
  // shared root only the owner writes this folder: make_user_folder() gives
  // each member theirs.
  static std::filesystem::path users_dir();
  // The registry database file of the machine's settings.
  static std::filesystem::path registry_db();
  // The root's configuration file (root.ini).
  static std::filesystem::path config_file();

  // Whether `uid` is the root's owner or the administrator: the users whose
  // servers the root's users trust and whose connections no per-user bound
  // limits; `owner` receives the root's owner (the user when the root does
  // not exist yet).
  static bool trusted_user(uint32_t uid, uint32_t* owner = nullptr);

  // Whether the root's configuration names a sharing group (whether or not
  // this process may use it).
  static bool shared();
  // Names `group` (a group name or a numeric id) as the root's sharing group
  // and gives the root's existing folders and this user's files of kernel
  // objects, running programs and the registry that group and the modes
  // above, each file the mode its maker meant (a protected object's 0640, a
  // lock its owner's alone, an exclusive object's left as it is), also when
  // run again. The process must be the group's member or the administrator,
  // and the root's owner. False with `problem` naming the group, folder or
  // file that failed and why: whatever is known to refuse the share refuses
  // it before anything is written, and a failure met later says what was
  // changed before it.
  static bool share_with_group(const std::string& group, std::string& problem);
  // Makes the folder of user `uid` in users_dir(), that user's own (0700),
  // as the root's owner or the administrator does for the members of a
  // shared root (share_with_group() does it for every member the group
  // database names). Another user's folder can be given only by the
  // administrator. An existing folder is accepted when it already is that
  // user's own and writable by no one else; any other is refused, never
  // given away or changed. False with `problem` naming the folder and why.
  static bool make_user_folder(uint32_t uid, std::string& problem);
};

// Makes `dir` (and its missing parents) private to the user, or checks that
// an existing folder is the user's own as SystemRoot::check() does; false
// with `problem` naming the folder and why.
bool make_own_folder(const std::filesystem::path& dir, std::string& problem);

}  // namespace platform
