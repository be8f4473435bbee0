// The low-level driver library's per-read metadata as raster-block values:
// the format and side texts as numbers, and the descriptor filled from a
// whole metadata document.
#pragma once

#include <string_view>

#include "common/xml_store.h"
#include "mk900/raster_transfer.h"

// The format and address values given as text.
enum class MetaText { kCompression, kPixels, kInterleave, kLineOrder, kPixelOrder, kPixelGender, kBitOrder, kSide };

// The number a text stands for: its column in the value's table (0, 1, 2);
// -1 for a text the table lacks, except Interleave, where any text other
// than "Pixel" and "Line" is 2.
LONG MetaTextNumber(MetaText value, std::u16string_view text);

// "/Result/Address/Side" of the document in `store` as a number; false when
// it has none.
bool MetaSide(MSXML6StoreSTL& store, LONG& side);

// Fills `descriptor` from the metadata document in `store`: the seven format
// texts and the side first, each set as soon as it is read, then the
// numbers with their defaults. False when a text is missing; `missing` then
// names it and the values set before it stay.
bool CopyMetaToRasterBlock(MSXML6StoreSTL& store, IRasterBlock& descriptor, const char16_t*& missing);
