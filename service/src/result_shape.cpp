/*
 * Learns the layout of one result document so that later documents with the same layout can be
 * read without parsing. Split cuts a text into the fixed pieces around each digit run that is an
 * element's whole content. Learn records, for every known path, whether its value is such a run or
 * a fixed text checked against the store. Match accepts a new text whose pieces equal the learned
 * ones and takes its runs as the current values.
 */
#include "result_shape.h"

#include <algorithm>
#include <climits>
#include <map>
#include <optional>

#include "raster_block_meta.h"

namespace {

// The order must follow ResultShape's Value enum: Get and Path index this array, and sources_, by
// the value's number.
constexpr std::array<const char16_t*, ResultShape::kValueCount> kPaths = {
    u"/Result/Address/Page",           u"/Result/Address/Image",
    u"/Result/Address/LineOffset",     u"/Result/Address/NumberOfLines",
    u"/Result/ImageDimensions/Length", u"/Result/Address/LinesPerSide",
    u"/Result/Address/SideOrder",      u"/Result/Address/ImageFromTheStream",
};
constexpr char16_t kSidePath[] = u"/Result/Address/Side";

// The paths a shape learns: the values' paths, in their order, then the
// descriptor's other paths.
const std::vector<std::u16string_view>& KnownPaths() {
  // Built once on first use; a descriptor path equal to one of kPaths is not added twice, so every
  // path has one index.
  static const std::vector<std::u16string_view> paths = [] {
    std::vector<std::u16string_view> all(kPaths.begin(), kPaths.end());
    for (const char16_t* path : DescriptorPaths()) {
      if (std::find(all.begin(), all.end(), path) == all.end()) all.emplace_back(path);
    }
    return all;
  }();
  return paths;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The text of a run as the store reads an integer: beyond the int range it
// is clamped.
int RunValue(std::u16string_view digits) {
  long long value = 0;
  for (const char16_t c : digits) {
    value = value * 10 + (c - u'0');
    // Stops as soon as the value passes INT_MAX, so the long long never overflows however long the
    // run: "2147483648" gives INT_MAX, and "007" gives 7.
    if (value > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(value);
}

// Where an element's content lies in a text.
struct Content {
  size_t begin = 0;
  size_t end = 0;
};

// The first element of each path (in document order) of a text that is an
// element's serialisation, with where its content lies; none when the text
// does not read as one.
std::optional<std::map<std::u16string, Content>> ElementContents(std::u16string_view text) {
  std::map<std::u16string, Content> contents;
  struct Open {
    std::u16string_view name;
    std::u16string path;
    // Whether it is the first element of its path, the one a path selects.
    bool first;
  };
  std::vector<Open> open;
  size_t at = 0;
  const auto skip_past = [&](std::u16string_view end) {
    const size_t found = text.find(end, at);
    if (found == std::u16string_view::npos) return false;
    at = found + end.size();
    return true;
  };
  while ((at = text.find(u'<', at)) != std::u16string_view::npos) {
    const std::u16string_view rest = text.substr(at);
    if (rest.starts_with(u"<!--")) {
      if (!skip_past(u"-->")) return std::nullopt;
    } else if (rest.starts_with(u"<![CDATA[")) {
      if (!skip_past(u"]]>")) return std::nullopt;
    } else if (rest.starts_with(u"<?")) {
      if (!skip_past(u"?>")) return std::nullopt;
    } else {
      const size_t close = text.find(u'>', at);
      if (close == std::u16string_view::npos) return std::nullopt;
      if (rest.starts_with(u"</")) {
        // A stray or mismatched close tag makes the whole text unreadable; for example,
        // "<A><B></A>" gives none.
        if (open.empty() || text.substr(at + 2, close - at - 2) != open.back().name) return std::nullopt;
        // Only the first element of a path gets its end, so a later element with the same path
        // leaves the recorded content alone.
        if (open.back().first) contents[open.back().path].end = at;
        open.pop_back();
      } else {
        const std::u16string_view tag = text.substr(at + 1, close - at - 1);
        const std::u16string_view name = tag.substr(0, tag.find_first_of(u" \t\r\n/"));
        // Paths join names from the root, as in "/Result/Address/Page"; attributes are cut off at
        // the first blank or slash.
        const std::u16string path = (open.empty() ? u"" : open.back().path) + u"/" + std::u16string(name);
        if (tag.ends_with(u'/')) {
          contents.try_emplace(path, Content{close + 1, close + 1});
        } else {
          const bool first = contents.try_emplace(path, Content{close + 1, close + 1}).second;
          open.push_back({name, path, first});
        }
      }
      at = close + 1;
    }
  }
  if (!open.empty()) return std::nullopt;
  return contents;
}

}  // namespace

void ResultShape::Split(std::u16string_view text, std::vector<std::u16string_view>& pieces,
                        std::vector<std::u16string_view>& runs) {
  pieces.clear();
  runs.clear();
  size_t from = 0;
  // Starts at 1 because a run must follow a '>': in "<P>12</P>" the run is "12", with pieces "<P>"
  // and "</P>".
  for (size_t at = 1; at < text.size(); ++at) {
    if (!IsDigit(text[at]) || text[at - 1] != u'>') continue;
    size_t end = at;
    while (end < text.size() && IsDigit(text[end])) ++end;
    // Digits not closed by '<', as in ">12a<" or at the text's end, stay inside a piece.
    if (end == text.size() || text[end] != u'<') {
      at = end;
      continue;
    }
    pieces.push_back(text.substr(from, at - from));
    runs.push_back(text.substr(at, end - at));
    from = end;
    at = end;
  }
  // The tail always becomes a piece, so there is one more piece than there are runs, and always at
  // least one piece.
  pieces.push_back(text.substr(from));
}

void ResultShape::Learn(std::u16string_view text, std::u16string_view root_xml, MSXML6StoreSTL& store) {
  Forget();
  // Only text identical to `root_xml` is learned, so the positions found in it describe the
  // document the store reads; otherwise the shape stays forgotten.
  if (text != root_xml) return;
  // learned_ owns the text: the pieces and runs kept by this call are views into it.
  learned_.assign(text);
  std::vector<std::u16string_view> pieces, runs;
  Split(learned_, pieces, runs);
  const auto contents = ElementContents(learned_);
  if (!contents) return;
  // The run, if any, that lies inside `content`; whether it is all of it.
  const auto run_in = [&](const Content& content, bool& whole) -> std::optional<size_t> {
    for (size_t i = 0; i < runs.size(); ++i) {
      const size_t begin = static_cast<size_t>(runs[i].data() - learned_.data());
      if (begin < content.begin || begin >= content.end) continue;
      whole = begin == content.begin && begin + runs[i].size() == content.end;
      return i;
    }
    return std::nullopt;
  };
  const std::vector<std::u16string_view>& paths = KnownPaths();
  std::vector<Source> sources(paths.size());
  for (size_t v = 0; v < paths.size(); ++v) {
    const std::u16string path(paths[v]);
    std::u16string text_value;
    const bool present = store.GetValue(path.c_str(), text_value);
    const auto found = contents->find(path);
    if (found == contents->end()) {
      // The store and the scan disagree on whether the path exists, so learning stops with no
      // values kept.
      if (present) return;
      continue;
    }
    if (!present) return;
    bool whole = false;
    if (const std::optional<size_t> run = run_in(found->second, whole)) {
      // A run that is only part of the content, such as "1" in "<Page>1<!--c-->2</Page>", or one
      // that differs from the store's text, ends learning.
      if (!whole || runs[*run] != text_value) return;
      sources[v] = {Source::Kind::kRun, *run, 0, {}};
    } else {
      // No run: the store's text and its integer, with fallback 0, are kept and given for every
      // later match.
      sources[v] = {Source::Kind::kFixed, 0, store.GetValueInt(path.c_str(), 0), std::move(text_value)};
    }
  }
  if (const auto side = contents->find(kSidePath); side != contents->end()) {
    bool whole = false;
    // The side is read once below and kept for every match, so a side held in a run, which could
    // change between texts, ends learning.
    if (run_in(side->second, whole)) return;
  }
  has_side_ = MetaSide(store, side_);
  sources_ = std::move(sources);
  runs_.assign(runs.begin(), runs.end());
  pieces_ = std::move(pieces);
}

bool ResultShape::Match(std::u16string_view text) {
  if (pieces_.empty()) return false;
  Split(text, text_pieces_, text_runs_);
  // Equal pieces mean equal run counts, so every learned run index stays in range.
  if (text_pieces_ != pieces_) return false;
  // runs_ now views the caller's text, which must outlive every read until the next Match or
  // Learn.
  runs_.assign(text_runs_.begin(), text_runs_.end());
  return true;
}

int ResultShape::Get(Value value, int fallback) const {
  // The values' paths come first in KnownPaths, in their order: no search.
  if (sources_.empty()) return fallback;
  return IntOf(sources_[static_cast<size_t>(value)], fallback);
}

const ResultShape::Source* ResultShape::Find(std::u16string_view path) const {
  const std::vector<std::u16string_view>& paths = KnownPaths();
  const auto found = std::find(paths.begin(), paths.end(), path);
  if (found == paths.end() || sources_.empty()) return nullptr;
  return &sources_[static_cast<size_t>(found - paths.begin())];
}

// Run values give the digits of the latest matched text; fixed values give the text that was
// learned.
bool ResultShape::GetValue(const char16_t* path, std::u16string& text) const {
  const Source* source = Find(path);
  if (!source || source->kind == Source::Kind::kAbsent) return false;
  if (source->kind == Source::Kind::kRun) {
    text.assign(runs_[source->run]);
  } else {
    text = source->text;
  }
  return true;
}

int ResultShape::GetValueInt(const char16_t* path, int fallback) const {
  const Source* source = Find(path);
  return source ? IntOf(*source, fallback) : fallback;
}

int ResultShape::IntOf(const Source& source, int fallback) const {
  switch (source.kind) {
    case Source::Kind::kRun: return RunValue(runs_[source.run]);
    case Source::Kind::kFixed: return source.fixed;
    case Source::Kind::kAbsent: break;
  }
  return fallback;
}

bool ResultShape::Side(LONG& side) const {
  if (has_side_) side = side_;
  return has_side_;
}

const char16_t* ResultShape::Path(Value value) { return kPaths[static_cast<size_t>(value)]; }
