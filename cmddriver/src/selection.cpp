/*
 * Parses a device selection string of colon-separated fields whose first field names the link.
 * split_fields cuts the text into views, parse_id reads the hex IDs, and parse_selection fills a
 * Selection according to the link. An unknown first field leaves the Selection at its defaults.
 */
#include "cmddriver/selection.h"

#include <strings.h>

#include <vector>

namespace cmddriver {
namespace {

// Always yields at least one field: "" gives one empty field, and "a::b" gives "a", "", "b".
std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    const size_t colon = text.find(':', start);
    fields.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) return fields;
    start = colon + 1;
  }
}

// "0x" followed by blanks and hex digits; 0 when the field has no number.
WORD parse_id(std::string_view field) {
  if (field.size() >= 2 && field[0] == '0' && (field[1] == 'x' || field[1] == 'X')) field.remove_prefix(2);
  while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
  DWORD value = 0;
  for (char c : field) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    // Only 20 bits are kept and the cast keeps 16, so "0x12345" gives 0x2345. Reading stops at the
    // first non-hex character, so "0x1ag" gives 0x1A.
    value = ((value << 4) | static_cast<DWORD>(digit)) & 0xFFFFF;
  }
  return static_cast<WORD>(value);
}

bool equals_nocase(std::string_view a, const char* b) {
  // Lengths must agree, so a prefix such as "us" does not match "usb".
  return a.size() == std::char_traits<char>::length(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

}  // namespace

Selection parse_selection(std::string_view text) {
  const std::vector<std::string_view> f = split_fields(text);
  // Missing fields read as empty, so "usb:0x4b8" leaves the product ID 0 and the serial empty.
  auto field = [&](size_t i) { return i < f.size() ? f[i] : std::string_view(); };
  Selection sel;
  // f[0] always exists, because split_fields returns at least one field.
  if (equals_nocase(f[0], "usb")) {
    sel.link = LINK_USB;
    sel.vendor_id = parse_id(field(1));
    sel.product_id = parse_id(field(2));
    sel.serial = field(3);
  } else if (equals_nocase(f[0], "scsi")) {
    sel.link = LINK_SCSI;
    // For SCSI the model is field 2 and field 1 is not read.
    sel.model = field(2);
    sel.serial = field(3);
  } else if (equals_nocase(f[0], "usbscsi")) {
    sel.link = LINK_USBSCSI;
    sel.vendor_id = parse_id(field(1));
    sel.product_id = parse_id(field(2));
    // usbscsi skips field 3: fields 1 and 2 are the IDs, 4 the model, 5 the serial.
    sel.model = field(4);
    sel.serial = field(5);
  } else if (equals_nocase(f[0], "tcpip")) {
    sel.link = LINK_TCPIP;
  } else if (equals_nocase(f[0], "dualusb")) {
    sel.link = LINK_DUALUSB;
  } else if (equals_nocase(f[0], "virtual")) {
    sel.link = LINK_VIRTUAL;
  }
  return sel;
}

}  // namespace cmddriver
