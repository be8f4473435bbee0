// The low-level driver library's per-read metadata as raster-block values:
// the format and side texts as numbers, and the descriptor filled from a
// whole metadata document.
#pragma once

#include <span>
#include <string_view>

#include "common/xml_store.h"
#include "mk900/raster_transfer.h"

class ResultShape;

// The format and address values given as text.
enum class MetaText { kCompression, kPixels, kInterleave, kLineOrder, kPixelOrder, kPixelGender, kBitOrder, kSide };

// The number a text stands for: its column in the value's table (0, 1, 2);
// -1 for a text the table lacks, except Interleave, where any text other
// than "Pixel" and "Line" is 2.
LONG MetaTextNumber(MetaText value, std::u16string_view text);

// "/Result/Address/Side" of the document in `store` as a number; false when
// it has none.
bool MetaSide(MSXML6StoreSTL& store, LONG& side);

// Fills `descriptor` from the metadata document in `source` (a store, or a
// result shape that reads its values as the store would): the seven format
// texts and the side first, each set as soon as it is read, then the
// numbers with their defaults. False when a text is missing; `missing` then
// names it and the values set before it stay.
template <class Source>
bool CopyMetaToRasterBlock(Source& source, IRasterBlock& descriptor, const char16_t*& missing);
extern template bool CopyMetaToRasterBlock(MSXML6StoreSTL&, IRasterBlock&, const char16_t*&);
extern template bool CopyMetaToRasterBlock(const ResultShape&, IRasterBlock&, const char16_t*&);

// The paths CopyMetaToRasterBlock reads.
std::span<const char16_t* const> DescriptorPaths();
