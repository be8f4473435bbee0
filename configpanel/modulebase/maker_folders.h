// The maker's program folders: "<program files>/Halvorn/<sub>/". There is
// one program-files folder and one registry view here, so the 32-bit
// folder is the native one.
#pragma once

#include <string>
#include <string_view>

// Whether the system runs 32-bit programs beside 64-bit ones with folders
// of their own: never here.
bool IsWow64System();
// out := the program-files folder, "Halvorn/", `sub` and "/". False, with
// `out` unchanged, when the folder cannot be made or `sub` is no plain
// folder name.
bool GetMakerProgramFolder(const std::u16string& sub, std::u16string& out);
// The same under the 32-bit program-files folder on a system with one.
bool GetMakerProgramFolderX86(const std::u16string& sub, std::u16string& out);
// A name that stays one folder below its parent: no separator, not "." or
// "..", no NUL. The empty name counts as plain (it names the parent).
bool IsPlainFolderName(std::u16string_view name);
