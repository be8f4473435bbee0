/*
 * Splits a metadata XML template into fixed text pieces and value slots, then rebuilds the
 * document by filling the slots with current values. Split expects each written value to appear as
 * the single character 0 inside its element and records the text around it. Fill interleaves the
 * pieces and values, so it needs a successful Split, which leaves pieces_ with one more entry than
 * slots_.
 */
#include "lld/metadata_text.h"

#include <algorithm>

namespace lld {

// Indexed by BlockValue. Split uses the last path segment as the element name, for example
// "/Result/Address/Page" gives Page.
const std::array<BlockValueElement, kBlockValueCount> kBlockValues = {{
    {u"/Result/Address/Page", u"SetInt(Page) failed", false},
    {u"/Result/Address/Image", u"SetInt(Image) failed", true},
    {u"/Result/Address/Side", u"SetString(Side) failed", true},
    {u"/Result/Address/ScanMode", u"SetString(ScanMode) failed", true},
    {u"/Result/Address/OverScan", u"SetString(OverScan) failed", true},
    {u"/Result/Address/LineOffset", u"SetInt(LineOffset) failed", true},
    {u"/Result/Address/NumberOfLines", u"SetInt(NumberOfLines) failed", true},
    {u"/Result/Address/ImageFromTheStream", u"SetInt(ImageInTheStream) failed", true},
    {u"/Result/Format/BytesPerLine", u"SetInt(BytesPerLine) failed", true},
    {u"/Result/ImageDimensions/Top", u"SetInt(Top) failed", true},
    {u"/Result/ImageDimensions/Left", u"SetInt(Left) failed", true},
    {u"/Result/ImageDimensions/Width", u"SetInt(Width) failed", true},
    {u"/Result/ImageDimensions/Length", u"SetInt(Length) failed", true},
    {u"/Result/Resolutions/X", u"SetInt(Resolutions/X) failed", true},
    {u"/Result/Resolutions/Y", u"SetInt(Resolutions/Y) failed", true},
    {u"/Result/EstimateLength", u"SetInt(EstimateLength) failed", true},
}};

bool MetadataText::Split(const std::u16string& document, const std::array<bool, kBlockValueCount>& written) {
  pieces_.clear();
  slots_.clear();
  // Where each written value's "0" stands. Element names are unique in the
  // template and "<" never stands in a text, so "<Name>0</Name>" is found
  // only where the value was written.
  std::vector<std::pair<size_t, BlockValue>> places;
  for (size_t i = 0; i < kBlockValueCount; ++i) {
    if (!written[i]) continue;
    const std::u16string path = kBlockValues[i].path;
    const std::u16string name = path.substr(path.rfind(u'/') + 1);
    const std::u16string open = u"<" + name + u">";
    const std::u16string element = open + u"0</" + name + u">";
    const size_t at = document.find(element);
    // Fails when the element is missing or appears twice, since a duplicate would make the slot
    // ambiguous.
    if (at == std::u16string::npos || document.find(element, at + 1) != std::u16string::npos) return false;
    places.emplace_back(at + open.size(), static_cast<BlockValue>(i));
  }
  // Sorting by offset puts the slots in document order, which the piece cutting below relies on.
  std::sort(places.begin(), places.end());
  size_t from = 0;
  for (const auto& [at, slot] : places) {
    // For example, "<Page>0</Page>" found at offset 10 gives at = 16, so this piece is [from, 16)
    // and the next one starts at 17.
    pieces_.push_back(document.substr(from, at - from));
    slots_.push_back(slot);
    from = at + 1;  // past the "0"
  }
  pieces_.push_back(document.substr(from));
  return true;
}

std::u16string MetadataText::Fill(const BlockValues& values) const {
  size_t size = 0;
  for (const std::u16string& piece : pieces_) size += piece.size();
  // The size is summed first so that the text is allocated only once.
  for (const BlockValue slot : slots_) size += values[slot].size();
  std::u16string text;
  text.reserve(size);
  for (size_t i = 0; i < slots_.size(); ++i) {
    text += pieces_[i];
    text += values[slots_[i]];
  }
  text += pieces_.back();
  return text;
}

}  // namespace lld
