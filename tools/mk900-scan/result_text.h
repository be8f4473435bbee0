// Values read from the low-level driver library's XML replies by element
// name: its Result replies and per-read metadata name each value once.
#pragma once

#include <cstdint>
#include <string>

namespace scantool {

// The text of the first element `name` in `xml`; empty when there is none.
std::string element_text(const std::u16string& xml, const std::u16string& name);
// That text as a decimal number; 0 when there is none.
uint32_t element_number(const std::u16string& xml, const std::u16string& name);
// The ErrorCode of the last Result in a reply document (an Operation
// document, or a Read's metadata); 0 when there is none.
uint32_t last_result_code(const std::u16string& document);
// "reading the page failed: ..." for the Result reply of a failed library
// Read: its Description and ErrorCode, except that a lost connection, in a
// read of a scanner that was reached, says that the scanner stopped
// answering.
std::string read_failure_text(const std::u16string& result);

}  // namespace scantool
