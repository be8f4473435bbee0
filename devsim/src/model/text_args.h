// Splitting and number parsing for the model's text control commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devsim::text {

std::vector<std::string_view> split_words(std::string_view line);
// Whole-word unsigned numbers in base 10 or 16 (no prefix), bounded by max.
std::optional<uint64_t> parse_dec(std::string_view word, uint64_t max);
std::optional<uint64_t> parse_hex(std::string_view word, uint64_t max);
std::string hex_bytes(const uint8_t* data, size_t size);

}  // namespace devsim::text
