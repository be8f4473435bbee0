// The three numbers at the head of a pass-through request, read as
// swscanf reads them with the format "0x%08X 0x%08X 0x%08X " from 16-bit
// text: each number follows the literal "0x" and is up to 8 hexadecimal
// digits (white space before the digits skipped, at least one digit); a
// blank in the format matches any run of white space, none included. The
// text ends at its first NUL.
#pragma once

#include <array>
#include <string_view>

#include "platform/types.h"

struct PassThroughWords {
  int count = 0;  // how many numbers were read before the text stopped matching
  std::array<DWORD, 3> values{};
};

PassThroughWords ParsePassThroughWords(std::u16string_view text);
