// The library's per-read results of one page differ only in their numbers:
// the library fills one rendered document with each block's values. A
// result whose text has the shape of one read through a DOM (the same
// characters, but for the runs of digits that stand between a ">" and a
// "<") parses to the same tree with other numbers in those places. When the
// checked text was its own serialisation (no declaration, no white space
// between elements, the escapes the serialiser writes), such a text is its
// own serialisation too, so it can go into the Operation document as it
// stands, and the values the transfer and a block's descriptor need are
// read from its runs, without parsing it.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "common/xml_store.h"
#include "platform/types.h"

class ResultShape {
 public:
  // The numbers the transfer reads from every result.
  enum class Value {
    kPage,
    kImage,
    kLineOffset,
    kNumberOfLines,
    kLength,
    kLinesPerSide,
    kSideOrder,
    kImageFromTheStream,
  };
  static constexpr size_t kValueCount = 8;
  // The path of a value in a result document.
  static const char16_t* Path(Value value);

  ResultShape() = default;
  // The shape's pieces are views of its own copy of the learned text.
  ResultShape(const ResultShape&) = delete;
  ResultShape& operator=(const ResultShape&) = delete;

  // Learns the shape of `text`, which `store` holds parsed and whose
  // document element serialises to `root_xml`. No shape is kept when the
  // text is not that serialisation, or when the first element (in document
  // order) of a value or of a descriptor's path holds a run of digits beside
  // other text, or the side's text has one: then every later text takes the
  // DOM.
  void Learn(std::u16string_view text, std::u16string_view root_xml, MSXML6StoreSTL& store);
  // Whether `text` has the learned shape; its values then replace the
  // learned ones.
  bool Match(std::u16string_view text);
  // Forgets the shape.
  void Forget() {
    pieces_.clear();
    sources_.clear();
  }

  // The value as GetValueInt(path, fallback) reads it from the last text
  // learned or matched.
  int Get(Value value, int fallback) const;
  // The store's reads of the last text learned or matched, for the paths of
  // the values above and of a block's descriptor (DescriptorPaths); any
  // other path reads as absent.
  bool GetValue(const char16_t* path, std::u16string& text) const;
  int GetValueInt(const char16_t* path, int fallback) const;
  // "/Result/Address/Side" as a number (MetaSide); false when there is none.
  bool Side(LONG& side) const;

 private:
  // How a value is read: absent (the fallback), from a run, or fixed by the
  // shape (its text and the number the store reads from it).
  struct Source {
    enum class Kind { kAbsent, kRun, kFixed } kind = Kind::kAbsent;
    size_t run = 0;
    int fixed = 0;
    std::u16string text;
  };
  // The source of a path, null for a path the shape does not learn.
  const Source* Find(std::u16string_view path) const;
  // The number a source reads as in the last text learned or matched.
  int IntOf(const Source& source, int fallback) const;

  // Splits `text` into the pieces around its runs.
  static void Split(std::u16string_view text, std::vector<std::u16string_view>& pieces,
                    std::vector<std::u16string_view>& runs);

  std::u16string learned_;
  std::vector<std::u16string_view> pieces_;
  std::vector<std::u16string> runs_;
  // Match's split of a text, kept so that its room is reused.
  std::vector<std::u16string_view> text_pieces_, text_runs_;
  // Indexed as KnownPaths(): the values first, in their order.
  std::vector<Source> sources_;
  bool has_side_ = false;
  LONG side_ = 0;
};
