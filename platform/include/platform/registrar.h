// The registrar: applies registry scripts (the text form COM servers use to
// describe their keys) with a replacement map, to register or unregister.
//
// The script syntax understood here:
//   HKCR { <entry>... }                the root (also HKEY_CLASSES_ROOT)
//   [NoRemove|ForceRemove] <key> [= s '<text>'] [{ <entry>... }]
//   val <name> = s '<text>'             a string value of the enclosing key
// A key name is one component (no backslash), also after replacement.
// Tokens are separated by white space; a name or text with blanks is quoted
// in single quotes ('' stands for one quote inside). Keywords compare
// without regard to case. Every key written is created with its default
// value and string values; a key in braces nests under its parent.
//
// Replacements: %NAME% in any name or text is replaced by the value of the
// first map entry whose name matches without regard to case; %% is one
// percent sign. Replacement happens inside each token after the script is
// split, so a value can never change the script's structure.
//
// Registration writes every key and value; a ForceRemove key is deleted
// whole first. Unregistration deletes every key of the script whole, except
// NoRemove keys, which stay while their subkeys are processed; keys that are
// already gone are skipped.
//
// Results: S_OK; kRegistrarSyntaxError for a malformed script and
// kRegistrarUnknownReplacement for a %NAME% not in the map (both before
// anything is written); HRESULT_FROM_WIN32 of the registry's error when a
// write or delete fails part way.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/types.h"

namespace platform {

inline constexpr HRESULT kRegistrarSyntaxError = DISP_E_EXCEPTION;
inline constexpr HRESULT kRegistrarUnknownReplacement = E_INVALIDARG;

class Registrar {
 public:
  // Adds NAME → value. An earlier entry with the same name (in any case)
  // wins over a later one.
  void add_replacement(std::string name, std::string value);
  // Sends the class-root keys to HKCU\Software\Classes instead of the
  // merged view, for registration of the current user only.
  void set_per_user(bool per_user) { per_user_ = per_user; }

  HRESULT register_script(std::string_view script) const;
  HRESULT unregister_script(std::string_view script) const;

 private:
  HRESULT apply(std::string_view script, bool do_register) const;

  std::vector<std::pair<std::string, std::string>> replacements_;
  bool per_user_ = false;
};

}  // namespace platform
