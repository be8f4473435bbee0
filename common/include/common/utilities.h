// Path, environment and formatting utilities shared by the logging, the
// diagnostics sink, the service and the LLD.
//
// Folder paths are Linux paths with '/' separators and a trailing '/' where
// a folder is returned. Windows-style input ("\" separators, a drive letter
// "X:") is accepted where a path comes in: drive X: stands for the folder
// "drives/x" under the system root. The process's "Path" variable is the
// environment variable named exactly "Path"; it is not used to find
// libraries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/types.h"
#include "platform/waitable.h"

// The maker's folder name under the common folders.
inline constexpr char16_t kMakerFolder[] = u"Halvorn";
// The marker variable every deliverable passes to AddCommonFilesToPath.
inline constexpr char16_t kPathMarker[] = u"Halvorn2010";

// printf-style formatting (wide rules) with the "C" locale.
std::u16string FormatStringC(const char16_t* format, ...);
// The same into a caller's buffer of `size` units; the text is truncated to
// fit and always terminated. Returns the number of units written.
int FormatBufferC(char16_t* buffer, size_t size, const char16_t* format, ...);

// Waits for the object up to `timeout_ms` (INFINITE for no limit). On a
// single-threaded apartment's thread it runs the incoming calls and
// run-downs queued for the thread meanwhile, nested in the caller (posted
// thread messages stay queued). After each call the time left shrinks by the
// time spent; once it is used up, every further wait lasts 50 ms, so the
// wait ends with WAIT_TIMEOUT only after a whole wait without a call. On any
// other thread it is a plain timed wait. Returns WAIT_OBJECT_0,
// WAIT_ABANDONED, WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitWithMessageLoop(platform::Waitable& object, DWORD timeout_ms);

// Keeps the module's instance handle (what the system passes at its entry)
// in a module-wide variable; nothing reads it back.
void SetModuleInstance(void* instance);

// Replaces every `from` in the terminated text in place; returns how many.
int ReplaceChar(char16_t* text, char16_t from, char16_t to);
// An upper-cased copy; only ASCII letters change.
std::u16string ToUpper(std::u16string_view text);

// Fills the process-wide common-files buffer with the common files folder
// followed by "Halvorn/"; false when the folder cannot be determined.
bool GetCommonFilesDir();
// The buffer GetCommonFilesDir filled (empty before).
std::u16string CommonFilesDirBuffer();
// Puts the common-files buffer and ";" in front of "Path" once; true when
// done or when the marker variable exists (any value, also empty).
bool PrependToPath(const char16_t* marker);
// GetCommonFilesDir, then PrependToPath.
bool AddCommonFilesToPath(const char16_t* marker);
// out := <common application data>/<company>/<sub>/ (one leading and one
// trailing separator of `sub` dropped). With `create`, also creates it
// (CreateDirectoryChain) and returns that result.
bool GetCommonAppDataDir(const char16_t* company, const char16_t* sub, std::u16string& out, bool create, bool grant);
// Creates every missing folder of the path's directory part (the text after
// the last separator is a file name and is ignored), left to right; with
// `grant`, GrantUsersAccess on each folder it created. True when the
// directory exists at the end.
bool CreateDirectoryChain(const std::u16string& path, bool grant);
// Gives the folder's group read, write and execute (the "modify" right of
// the users group); true on success.
bool GrantUsersAccess(const std::u16string& folder);
// The 32-bit common files folder; on Linux the same as the common files
// folder, followed by "Halvorn/".
bool GetCommonFilesX86Dir(std::u16string& out);
// The module's four-part file version text ("1, 0, 0, 5"), or "X, X, X, X".
std::u16string GetFileVersionString(const std::u16string& path);
// The text in the current locale's multi-byte encoding (the whole text;
// a character the encoding lacks becomes '?').
std::string WideToMultiByte(std::u16string_view text);

// A Windows-style path ("X:\A\B", "\A\B" or a Linux path) as a Linux path.
std::u16string LinuxPathFromWindows(std::u16string_view path);
