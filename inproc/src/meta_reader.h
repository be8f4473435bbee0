// Reading what the service wrote into the metadata buffer during a Read
// (mk900/meta_buffer.h): the Operation document and the background data of
// the two sides. Every offset and count of the header is checked against
// the mapping's size, so a malformed or zeroed header reads nothing outside
// the mapping: the document needs offset >= 40, below the size, and its
// terminator inside the mapping; the data part needs offset >= 40 and
// offset + count within the size.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "mk900/meta_buffer.h"
#include "platform/types.h"

namespace inproc {

struct MetaContents {
  std::u16string document;  // empty when there is none
  std::span<const BYTE> front;
  std::span<const BYTE> back;
};

// The contents of the mapping `view` of `size` bytes; nothing for a null
// view or a size below the header's. Side code 0 gives the data part to the
// front, 1 to the back, 2 splits it into two halves of count / 2 bytes
// (front first); any other code gives no data.
MetaContents ReadMetaBuffer(const BYTE* view, uint64_t size);

}  // namespace inproc
