/*
 * Turns the driver's per-read metadata into raster-block settings using two tables: kTextValues
 * gives each text value its path, its setter and the kTextColumns row that numbers its text, and
 * kNumberValues gives each integer path its default and setter. CopyMetaToRasterBlock walks both
 * tables against any source offering GetValue and GetValueInt, and DescriptorPaths lists the same
 * paths in the same order.
 */
#include "raster_block_meta.h"

#include <array>
#include <string>

#include "result_shape.h"

namespace {

struct TextColumns {
  std::array<const char16_t*, 3> texts;  // null where the value has no such column
  LONG other;                            // the number of any other text
};

// Indexed by MetaText.
constexpr TextColumns kTextColumns[] = {
    {{u"None", u"JPG", u"Group4"}, -1},          {{u"RGB", u"BGR", u"SingleChannel"}, -1},
    {{u"Pixel", u"Line", nullptr}, 2},           {{u"TopDown", u"BottomUp", nullptr}, -1},
    {{u"LeftRight", u"RightLeft", nullptr}, -1}, {{u"BlackIsZero", u"WhiteIsZero", nullptr}, -1},
    {{u"MSBFirst", u"LSBFirst", nullptr}, -1},   {{u"Front", u"Back", u"Both"}, -1},
};

using Setter = HRESULT (IRasterBlock::*)(LONG);

struct TextValue {
  MetaText value;
  const char16_t* name;
  const char16_t* path;
  Setter set;
};

// Each row's `value` picks the kTextColumns row that numbers the text read at `path`; the rows are
// read and set in this order.
constexpr TextValue kTextValues[] = {
    {MetaText::kCompression, u"Compression", u"/Result/Format/Compression", &IRasterBlock::SetCompression},
    {MetaText::kPixels, u"Pixels", u"/Result/Format/Pixels", &IRasterBlock::SetPixels},
    {MetaText::kInterleave, u"Interleave", u"/Result/Format/Interleave", &IRasterBlock::SetInterleave},
    {MetaText::kLineOrder, u"LineOrder", u"/Result/Format/LineOrder", &IRasterBlock::SetLineOrder},
    {MetaText::kPixelOrder, u"PixelOrder", u"/Result/Format/PixelOrder", &IRasterBlock::SetPixelOrder},
    {MetaText::kPixelGender, u"PixelGender", u"/Result/Format/PixelGender", &IRasterBlock::SetPixelGender},
    {MetaText::kBitOrder, u"BitOrder", u"/Result/Format/BitOrder", &IRasterBlock::SetBitOrder},
    {MetaText::kSide, u"Side", u"/Result/Address/Side", &IRasterBlock::SetSide},
};

struct NumberValue {
  const char16_t* path;
  int fallback;
  Setter set;
};

// Read only once every text is present; where the source has no value, its GetValueInt gives
// `fallback`, which is 0 or -1 by row.
constexpr NumberValue kNumberValues[] = {
    {u"/Result/Address/LinesPerSide", 0, &IRasterBlock::SetLinesPerSide},
    {u"/Result/Address/SideOrder", 0, &IRasterBlock::SetSideOrder},
    {u"/Result/Format/Alignment", -1, &IRasterBlock::SetAlignment},
    {u"/Result/Format/BytesPerLine", -1, &IRasterBlock::SetBytesPerLine},
    {u"/Result/Address/Page", -1, &IRasterBlock::SetPage},
    {u"/Result/Address/Image", -1, &IRasterBlock::SetImage},
    {u"/Result/Address/LineOffset", -1, &IRasterBlock::SetLineOffset},
    {u"/Result/Address/NumberOfLines", -1, &IRasterBlock::SetNumberOfLines},
    {u"/Result/ImageDimensions/Left", 0, &IRasterBlock::SetLeft},
    {u"/Result/ImageDimensions/Top", 0, &IRasterBlock::SetTop},
    {u"/Result/ImageDimensions/Width", 0, &IRasterBlock::SetWidth},
    {u"/Result/ImageDimensions/Length", 0, &IRasterBlock::SetLength},
    {u"/Result/Resolutions/X", 0, &IRasterBlock::SetXResolution},
    {u"/Result/Resolutions/Y", 0, &IRasterBlock::SetYResolution},
    {u"/Result/Format/BitsPerPixel", -1, &IRasterBlock::SetBitsPerPixel},
};

}  // namespace

LONG MetaTextNumber(MetaText value, std::u16string_view text) {
  // The cast indexes the table directly, so kTextColumns must keep MetaText's order with one row
  // per enumerator.
  const TextColumns& columns = kTextColumns[static_cast<size_t>(value)];
  for (size_t i = 0; i < columns.texts.size(); ++i) {
    // Null slots never match, and matching is exact: for Compression "Group4" is 2 and "jpg" is
    // -1; for Interleave "Plane" is 2.
    if (columns.texts[i] && text == columns.texts[i]) return static_cast<LONG>(i);
  }
  return columns.other;
}

bool MetaSide(MSXML6StoreSTL& store, LONG& side) {
  std::u16string text;
  // A missing Side leaves `side` unchanged.
  if (!store.GetValue(u"/Result/Address/Side", text)) return false;
  side = MetaTextNumber(MetaText::kSide, text);
  return true;
}

template <class Source>
bool CopyMetaToRasterBlock(Source& source, IRasterBlock& descriptor, const char16_t*& missing) {
  for (const TextValue& value : kTextValues) {
    std::u16string text;
    // The first missing text stops the copy, so no number is set unless all eight texts were
    // found.
    if (!source.GetValue(value.path, text)) {
      missing = value.name;
      return false;
    }
    (descriptor.*value.set)(MetaTextNumber(value.value, text));
  }
  for (const NumberValue& value : kNumberValues) {
    (descriptor.*value.set)(source.GetValueInt(value.path, value.fallback));
  }
  return true;
}

// Defines the two instantiations the header declares extern, keeping the template's body in this
// file.
template bool CopyMetaToRasterBlock(MSXML6StoreSTL&, IRasterBlock&, const char16_t*&);
template bool CopyMetaToRasterBlock(const ResultShape&, IRasterBlock&, const char16_t*&);

std::span<const char16_t* const> DescriptorPaths() {
  static const auto paths = [] {
    // Sized from both tables, so a row added to either is listed with no further change; the
    // texts' paths come first, as CopyMetaToRasterBlock reads them.
    std::array<const char16_t*, std::size(kTextValues) + std::size(kNumberValues)> all{};
    size_t at = 0;
    for (const TextValue& value : kTextValues) all[at++] = value.path;
    for (const NumberValue& value : kNumberValues) all[at++] = value.path;
    return all;
  }();
  return paths;
}
