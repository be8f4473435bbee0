/*
 * Applies a registration script to the registry, as an install step (register_script) or its undo
 * (unregister_script). split() breaks the text into tokens, and Parser turns them into a tree of
 * KeyEntry records, replacing %NAME% from the pairs collected by add_replacement. apply() then
 * hands each key directly inside an HKCR block to write_key or remove_key, which recurse through
 * the subkeys. Parsing finishes before the registry is touched, so a syntax error or an unknown
 * replacement changes nothing. When per_user_ is set, the classes key is the current user's
 * Software\Classes: it is created when registering and only opened when unregistering.
 */
#include "platform/registrar.h"

#include <cctype>
#include <memory>
#include <optional>

#include "platform/registry.h"

namespace platform {
namespace {

// Compares byte by byte with ASCII case folding, so keywords and replacement names match in any
// case ("noremove", "S", "%module%"). The cast to unsigned char keeps bytes above 127 from
// reaching tolower as negative values.
bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// A token and whether it came from quotes; a quoted "{" is plain text, never punctuation.
struct Token {
  std::string text;
  bool quoted = false;
  // A bare token that is exactly this punctuation ("{", "}", "=").
  bool is(std::string_view word) const { return !quoted && same_word(text, word); }
};

// Splits the script at white space; quoted texts keep their blanks.
std::optional<std::vector<Token>> split(std::string_view script) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < script.size()) {
    if (std::isspace(static_cast<unsigned char>(script[i]))) {
      ++i;
      continue;
    }
    Token token;
    // Inside quotes a doubled quote stands for one quote, so 'it''s' yields it's.
    if (script[i] == '\'') {
      token.quoted = true;
      for (++i;; ++i) {
        // Reaching the end before the closing quote makes the whole script invalid.
        if (i == script.size()) return std::nullopt;
        if (script[i] != '\'') {
          token.text += script[i];
        } else if (i + 1 < script.size() && script[i + 1] == '\'') {
          token.text += '\'';
          ++i;
        } else {
          break;
        }
      }
      ++i;
      // Text glued straight after a closing quote, as in 'a'b, is rejected.
      if (i < script.size() && !std::isspace(static_cast<unsigned char>(script[i]))) return std::nullopt;
    } else {
      while (i < script.size() && !std::isspace(static_cast<unsigned char>(script[i]))) {
        // A quote inside a bare token, as in ab'c, is an error rather than the start of a new
        // token.
        if (script[i] == '\'') return std::nullopt;
        token.text += script[i++];
      }
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

struct Value {
  std::string name;  // "" for the default value
  std::string text;
};

// normal keys are deleted whole on unregister; keep (NoRemove) keys are only descended into; force
// (ForceRemove) keys are deleted before being written again.
enum class Removal { normal, keep, force };

struct KeyEntry {
  std::string name;
  Removal removal = Removal::normal;
  std::vector<Value> values;
  std::vector<KeyEntry> subkeys;
};

// Parses the script into its keys, replacing %NAME% inside every token.
class Parser {
 public:
  // map_ is kept by reference, so the replacement list must outlive the parser.
  Parser(std::vector<Token> tokens, const std::vector<std::pair<std::string, std::string>>& map)
      : tokens_(std::move(tokens)), map_(map) {}

  // Each top-level item must be a root name followed by a braced block. The root's KeyEntry keeps
  // an empty name; apply() uses only its subkeys.
  HRESULT parse(std::vector<KeyEntry>& roots) {
    while (pos_ < tokens_.size()) {
      const Token& root = tokens_[pos_++];
      if (!root.is("HKCR") && !root.is("HKEY_CLASSES_ROOT")) return kRegistrarSyntaxError;
      KeyEntry entry;
      if (!next_is("{")) return kRegistrarSyntaxError;
      if (const HRESULT hr = block(entry); FAILED(hr)) return hr;
      roots.push_back(std::move(entry));
    }
    return S_OK;
  }

 private:
  // Consumes the token only when it matches, so callers can probe for optional keywords.
  bool next_is(std::string_view word) {
    if (pos_ >= tokens_.size() || !tokens_[pos_].is(word)) return false;
    ++pos_;
    return true;
  }

  // The text of the next token with its replacements made.
  HRESULT text(std::string& out) {
    if (pos_ >= tokens_.size()) return kRegistrarSyntaxError;
    const Token& token = tokens_[pos_];
    if (!token.quoted && (token.is("{") || token.is("}") || token.is("="))) return kRegistrarSyntaxError;
    ++pos_;
    out.clear();
    const std::string& in = token.text;
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i] != '%') {
        out += in[i];
        continue;
      }
      // "%%" yields a single percent sign, and "%Name%" is replaced by its value. A percent sign
      // with no closing partner fails the parse.
      const size_t end = in.find('%', i + 1);
      if (end == std::string::npos) return kRegistrarSyntaxError;
      const std::string_view name = std::string_view(in).substr(i + 1, end - i - 1);
      if (name.empty()) {
        out += '%';
      } else {
        const std::string* value = lookup(name);
        if (!value) return kRegistrarUnknownReplacement;
        out += *value;
      }
      // i moves to the closing percent sign and the loop steps past it, so replaced text is never
      // scanned again for further names.
      i = end;
    }
    return S_OK;
  }

  // The first pair with a matching name wins, so a name added twice keeps its first value.
  const std::string* lookup(std::string_view name) const {
    for (const auto& [key, value] : map_) {
      if (same_word(key, name)) return &value;
    }
    return nullptr;
  }

  // "= s '<text>'"
  HRESULT string_value(std::string& out) {
    // Only the string type s is accepted after the equals sign.
    if (!next_is("=") || !next_is("s")) return kRegistrarSyntaxError;
    return text(out);
  }

  // The entries up to the closing brace; the opening one is consumed.
  HRESULT block(KeyEntry& parent) {
    while (!next_is("}")) {
      // Running out of tokens before the closing brace is a syntax error.
      if (pos_ >= tokens_.size()) return kRegistrarSyntaxError;
      HRESULT hr = S_OK;
      // "val Name = s 'text'" adds a named value to the enclosing key.
      if (next_is("val")) {
        Value value;
        if (FAILED(hr = text(value.name)) || FAILED(hr = string_value(value.text))) return hr;
        parent.values.push_back(std::move(value));
        continue;
      }
      KeyEntry key;
      if (next_is("NoRemove")) {
        key.removal = Removal::keep;
      } else if (next_is("ForceRemove")) {
        key.removal = Removal::force;
      }
      if (FAILED(hr = text(key.name))) return hr;
      // Each entry must be exactly one nonempty level of the tree, so a name holding a backslash
      // is refused.
      if (key.name.empty() || key.name.find('\\') != std::string::npos) return kRegistrarSyntaxError;
      // "Key = s 'text'" gives the key its default value, the one with the empty name.
      if (pos_ < tokens_.size() && tokens_[pos_].is("=")) {
        Value value;
        if (FAILED(hr = string_value(value.text))) return hr;
        key.values.push_back(std::move(value));
      }
      // The braced block is optional; a key without one is still created.
      if (next_is("{") && FAILED(hr = block(key))) return hr;
      parent.subkeys.push_back(std::move(key));
    }
    return S_OK;
  }

  std::vector<Token> tokens_;
  const std::vector<std::pair<std::string, std::string>>& map_;
  size_t pos_ = 0;
};

// A ForceRemove key is deleted first, and a missing one is fine, so stale values and subkeys go.
// Writing stops at the first error and returns it, leaving whatever was already written in place.
LONG write_key(RegKey& parent, const KeyEntry& entry) {
  if (entry.removal == Removal::force) {
    const LONG error = parent.delete_key(entry.name);
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) return error;
  }
  RegKey key;
  LONG error = key.create(parent, entry.name);
  for (auto value = entry.values.begin(); error == ERROR_SUCCESS && value != entry.values.end(); ++value) {
    error = key.set_string(value->name, value->text);
  }
  for (auto sub = entry.subkeys.begin(); error == ERROR_SUCCESS && sub != entry.subkeys.end(); ++sub) {
    error = write_key(key, *sub);
  }
  return error;
}

// A NoRemove key keeps its values too: it is shared with other servers.
LONG remove_key(RegKey& parent, const KeyEntry& entry) {
  // Normal and ForceRemove keys are deleted with their whole subtree. A missing key counts as
  // success, so unregistering twice succeeds.
  if (entry.removal != Removal::keep) {
    const LONG error = parent.delete_key(entry.name);
    return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
  }
  RegKey key;
  // A NoRemove key is opened only to reach the children listed under it; if it is missing, there
  // is nothing to remove.
  LONG error = key.open(parent, entry.name);
  if (error != ERROR_SUCCESS) return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
  for (auto sub = entry.subkeys.begin(); error == ERROR_SUCCESS && sub != entry.subkeys.end(); ++sub) {
    error = remove_key(key, *sub);
  }
  return error;
}

}  // namespace

// Appends without replacing an earlier pair of the same name.
void Registrar::add_replacement(std::string name, std::string value) {
  replacements_.emplace_back(std::move(name), std::move(value));
}

HRESULT Registrar::register_script(std::string_view script) const { return apply(script, true); }

HRESULT Registrar::unregister_script(std::string_view script) const { return apply(script, false); }

HRESULT Registrar::apply(std::string_view script, bool do_register) const {
  std::optional<std::vector<Token>> tokens = split(script);
  if (!tokens) return kRegistrarSyntaxError;
  std::vector<KeyEntry> roots;
  if (const HRESULT hr = Parser(std::move(*tokens), replacements_).parse(roots); FAILED(hr)) return hr;

  // Starts as the predefined classes view, which merges the user's and the machine's hives.
  RegKey classes(HKEY_CLASSES_ROOT);
  if (per_user_) {
    const LONG error = do_register ? classes.create(HKEY_CURRENT_USER, "Software\\Classes")
                                   : classes.open(HKEY_CURRENT_USER, "Software\\Classes");
    // Unregistering when the user has no Software\Classes key succeeds without doing anything.
    if (error == ERROR_FILE_NOT_FOUND) return S_OK;  // nothing of this user's to remove
    if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
  }
  for (const KeyEntry& root : roots) {
    for (const KeyEntry& key : root.subkeys) {
      // The first failing key ends the run. Its Win32 error is returned as an HRESULT, and the
      // keys before it stay changed.
      const LONG error = do_register ? write_key(classes, key) : remove_key(classes, key);
      if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
    }
  }
  return S_OK;
}

}  // namespace platform
