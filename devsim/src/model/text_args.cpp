/*
 * Splits control-command lines into words, and turns words into bounded unsigned numbers or hex
 * dumps. The words are views into the caller's line and stay valid only while that text does.
 */
#include "text_args.h"

#include <charconv>

namespace devsim::text {
namespace {

// A 0x or 0X prefix is taken only in base 16. The whole rest must parse, so empty, signed,
// partial, over-max or over-uint64 words give nullopt. For example, "0x1F" gives 31, but "1F" in
// base 10 stops after "1" and fails.
std::optional<uint64_t> parse_base(std::string_view word, uint64_t max, int base) {
  if (word.starts_with("0x") || word.starts_with("0X")) {
    if (base != 16) return std::nullopt;
    word.remove_prefix(2);
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, base);
  if (word.empty() || ec != std::errc() || end != word.data() + word.size() || value > max) return std::nullopt;
  return value;
}

}  // namespace

// Runs of separators, including leading and trailing ones, yield no empty words.
std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n' || line[i] == '\r')) ++i;
    size_t start = i;
    while (i < line.size() && !(line[i] == ' ' || line[i] == '\t' || line[i] == '\n' || line[i] == '\r')) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

std::optional<uint64_t> parse_dec(std::string_view word, uint64_t max) { return parse_base(word, max, 10); }
std::optional<uint64_t> parse_hex(std::string_view word, uint64_t max) { return parse_base(word, max, 16); }

// Upper-case pairs, one space apart: bytes 0x0A and 0xFF give "0A FF"; size 0 gives "".
std::string hex_bytes(const uint8_t* data, size_t size) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(size * 3);
  for (size_t i = 0; i < size; ++i) {
    if (i) out.push_back(' ');
    out.push_back(kHex[data[i] >> 4]);
    out.push_back(kHex[data[i] & 15]);
  }
  return out;
}

}  // namespace devsim::text
