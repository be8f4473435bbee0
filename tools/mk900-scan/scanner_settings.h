// The roads above the driver (the in-process client, the scanner service and
// the low-level driver library) ask for a page through the scanner's
// settings document, and check against what the command line asked, in
// this order: what the scanner offers (its supported settings), what it
// settled on (its current settings after the change) and what the first
// block of the page describes. The scanner may adjust a setting it cannot
// take and say so only by a result code, so a page other than the one asked
// for is caught here and fails the scan (exit 1) instead of being written.
// Each check answers why, in the unit the user gave, or nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scan_options.h"
#include "settings_document.h"

class MSXML6StoreSTL;

namespace scantool {

// The XPath of the source item `id` of a settings document (none matches
// an ID with a quote).
std::u16string source_item(const std::u16string& id);
// The XPath of the first stream item below `item` that `condition` (a
// predicate, "[...]") selects.
std::u16string first_stream(const std::u16string& item, const std::u16string& condition);

// Why the supported settings `supported` do not offer the page for each of
// options.sources: a resolution not in the source's list for the mode's
// stream (the message lists them), an area beyond its limits (the message
// gives them in the unit asked) or below its smallest.
std::optional<std::string> offer_problem(const ScanOptions& options, const std::u16string& supported);
// The same for supported settings loaded into `store` (a store whose text
// did not parse gives "do not parse"); the document is only read.
std::optional<std::string> offer_problem(const ScanOptions& options, MSXML6StoreSTL& store);

// The resolutions the flatbed of the supported settings `supported` offers
// for the stream of `mode`, in the document's order; empty when the
// document does not parse or names none.
std::vector<uint32_t> flatbed_resolutions(const std::u16string& supported, ScanMode mode);

// Why the current settings `current` are not those asked for on the
// scanner's own flatbed: the set stream's kind, resolution and frame. The
// other sources are a paired scanner's, whose current settings need not
// show what its Configure took: the first block of its page tells
// (image_problem).
std::optional<std::string> settled_problem(const ScanOptions& options, const std::u16string& current);

}  // namespace scantool
