// A block's metadata document as text with the values that change from
// block to block left open. The text around them is rendered once by the XML
// store (so it is exactly what the store writes, escaping included) with
// every open value written as "0"; a block's document is then that text with
// its values put in, with no document tree built per block. The open values
// are digits and plain words, which the store writes as they are.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace lld {

// The values of one block, in the order of kBlockValues.
enum BlockValue {
  kBlockPage,
  kBlockImage,
  kBlockSide,
  kBlockScanMode,
  kBlockOverScan,
  kBlockLineOffset,
  kBlockNumberOfLines,
  kBlockImageFromTheStream,
  kBlockBytesPerLine,
  kBlockTop,
  kBlockLeft,
  kBlockWidth,
  kBlockLength,
  kBlockResolutionX,
  kBlockResolutionY,
  kBlockEstimateLength,
  kBlockValueCount
};
using BlockValues = std::array<std::u16string, kBlockValueCount>;

// Where each block value stands in the metadata document.
struct BlockValueElement {
  const char16_t* path;     // its absolute path
  const char16_t* failure;  // why a document cannot be built without it
  bool required;            // the document stands without the others
};
extern const std::array<BlockValueElement, kBlockValueCount> kBlockValues;

class MetadataText {
 public:
  // Takes the rendered document, in which the element of every block value
  // that was written holds "0". False when one of them is not found exactly
  // once.
  bool Split(const std::u16string& document, const std::array<bool, kBlockValueCount>& written);
  // The document with `values` put in.
  std::u16string Fill(const BlockValues& values) const;
  bool empty() const { return pieces_.empty(); }

 private:
  std::vector<std::u16string> pieces_;  // one more than slots_
  std::vector<BlockValue> slots_;       // in the order of the document
};

}  // namespace lld
