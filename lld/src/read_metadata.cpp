// The metadata document of one read: the template resource filled with where
// the block belongs (page, image, side, lines), the stream it was scanned in
// and its format from the current settings, and the image's dimensions.
// A page has hundreds of blocks: for a run of blocks read with the same
// settings, source and side, the current settings are looked up (in the
// model's tree of them) and the template is rendered once, and each block only puts its values into the
// rendered text (see metadata_text.h).
#include <charconv>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include "common/xml_store.h"
#include "lld/corvex_oem_lld.h"
#include "lld/function_trace.h"
#include "lld/lld_api_log.h"
#include "lld/log_lines.h"
#include "lld/metadata_text.h"
#include "lld/xml_resources.h"
#include "platform/bstr.h"

namespace lld {
namespace {

// The format values the stream's current settings give, written as they are.
struct FormatValue {
  const char16_t* element;  // below /Result/Format
  const char16_t* path;     // below the stream's Format
};
constexpr FormatValue kFormatValues[] = {
    {u"Compression", u"Compressions/Enum/Value[@IsCurrent=\"true\"]"},
    {u"LineOrder", u"LineOrders/Enum/Value[@IsCurrent=\"true\"]"},
    {u"PixelOrder", u"PixelOrders/Enum/Value[@IsCurrent=\"true\"]"},
    {u"PixelGender", u"PixelGenders/Enum/Value[@IsCurrent=\"true\"]"},
    {u"BitOrder", u"BitOrders/Enum/Value[@IsCurrent=\"true\"]"},
};

// The item IDs the stream's path names, in the order they are written.
struct PathId {
  const char16_t* name;    // the element below /Result/Address, and the marker's list
  const char16_t* marker;  // the step before the ID in the path
};
constexpr PathId kPathIds[] = {
    {u"DocumentSource", u"DocumentSources/List/Item[@ID=\""},
    {u"ImageSource", u"ImageSources/List/Item[@ID=\""},
    {u"Stream", u"Streams/List/Item[@ID=\""},
};

// Streams whose rendered template is kept: far more than one scanner has.
constexpr size_t kRenderedKept = 64;

std::u16string Path(const char16_t* prefix, const char16_t* element) { return std::u16string(prefix) + element; }

// The "%d" text of `value`: sixteen of these go into every block's
// metadata, where a formatted print each was over a quarter of its cost.
std::u16string DecimalText(int value) {
  char digits[16];
  char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::u16string(digits, end);
}

}  // namespace

bool CQRMCorvexOEMLLD::ReadStreamDescription(MSXML6StoreSTL& current, uint64_t settings,
                                             const std::u16string& source_id, const std::u16string& side,
                                             StreamDescription& out) {
  auto fail = [this](const char16_t* reason) {
    LogError(*this, u"GenerateMetaData failed because %s", reason);
    return false;
  };
  auto fail_path = [this](const char16_t* what, const std::u16string& path) {
    LogError(*this, u"GenerateMetaData failed because %s(%s) failed", what, path.c_str());
    return false;
  };
  // The current stream of the current image source of the source.
  if (!current.SeekRoot()) return fail(u"SeekRootNode() failed");
  const std::u16string source_path = u"//Item[@Name=\"DocumentSource\"][@ID=" + XPathLiteral(source_id) + u"]";
  if (!current.Seek(source_path.c_str())) return fail_path(u"SetContext", source_path);
  const std::u16string image_path = u".//Item[@Name=\"ImageSource\"][@Type=\"" + side + u"\"][@IsSet=\"true\"]";
  if (!current.Seek(image_path.c_str())) {
    return fail_path(u"SetContext", u".//Item[@Name=\"ImageSource\"][@IsSet=\"true\"]");
  }
  const std::u16string stream_path = u".//Item[@Name=\"Stream\"][@IsSet=\"true\"]";
  if (!current.Seek(stream_path.c_str())) return fail_path(u"SetContext", stream_path);

  const std::u16string node_path = GetNodePath(current);
  for (size_t i = 0; i < std::size(kPathIds); ++i) {
    const std::u16string marker = kPathIds[i].marker;
    const std::u16string list = std::u16string(kPathIds[i].name) + u"s";
    const size_t at = node_path.find(marker);
    if (at == std::u16string::npos) return fail_path(u"strTemp.find", list);
    const size_t start = at + marker.size();
    const size_t end = node_path.find(u'"', start);
    if (end == std::u16string::npos || end == start) return fail_path(u"strTemp.find", list + u" ID");
    out.ids[i] = node_path.substr(start, end - start);
  }

  if (!current.Seek(u"Format")) return fail(u"SetContext(Format) failed");
  const std::u16string pixels_path = u"Pixels/Enum/Value[@IsCurrent=\"true\"]";
  if (!current.GetValue(pixels_path.c_str(), out.pixels)) return fail_path(u"GetString", pixels_path);
  out.interleave.clear();
  if (out.pixels != u"SingleChannel") {
    const std::u16string path = u"Interleaves/Enum/Value[@IsCurrent=\"true\"]";
    if (!current.GetValue(path.c_str(), out.interleave)) return fail_path(u"GetString", path);
  }
  const std::u16string alignment_path = u"Alignments/Range/Value";
  out.alignment = current.GetValueInt(alignment_path.c_str(), -1);
  if (out.alignment < 1) return fail_path(u"GetInt", alignment_path);
  for (size_t i = 0; i < std::size(kFormatValues); ++i) {
    if (!current.GetValue(kFormatValues[i].path, out.format_values[i])) {
      return fail_path(u"GetString", kFormatValues[i].path);
    }
  }
  if (!current.SeekParent()) return fail(u"SeekParent() failed");
  out.bit_depth = current.GetAttributeInt(u"BitDepth", -1);
  if (out.bit_depth < 1) return fail(u"GetAttributeInt(kBITDEPTH) failed");
  out.left = current.GetValueInt(u"Frame/Left", -1);
  if (out.left < 0) return fail_path(u"GetInt", u"Frame/Left");
  out.top = current.GetValueInt(u"Frame/Top", -1);
  if (out.top < 0) return fail_path(u"GetInt", u"Frame/Top");
  out.settings = settings;
  out.source_id = source_id;
  out.side = side;
  return true;
}

bool CQRMCorvexOEMLLD::RenderMetadata(StreamDescription& stream) {
  // Every run renders the library's template for its stream again; what it
  // gave for the same values is kept in the process. Values hold no NUL.
  std::u16string key = stream.pixels + u'\0' + stream.interleave + u'\0' + DecimalText(stream.alignment) + u'\0' +
                       DecimalText(stream.bit_depth);
  for (const std::u16string& value : stream.ids) key += u'\0' + value;
  for (const std::u16string& value : stream.format_values) key += u'\0' + value;
  static std::mutex mutex;
  static std::map<std::u16string, std::pair<MetadataText, MetadataText>> rendered;
  {
    std::lock_guard lock(mutex);
    if (const auto it = rendered.find(key); it != rendered.end()) {
      std::tie(stream.text, stream.blank) = it->second;
      return true;
    }
  }
  if (!RenderTemplate(stream)) return false;
  std::lock_guard lock(mutex);
  if (rendered.size() >= kRenderedKept) rendered.clear();
  rendered.emplace(std::move(key), std::pair(stream.text, stream.blank));
  return true;
}

bool CQRMCorvexOEMLLD::RenderTemplate(StreamDescription& stream) {
  auto fail = [this](const char16_t* reason) {
    LogError(*this, u"GenerateMetaData failed because %s", reason);
    return false;
  };
  auto fail_write = [this](const char16_t* what, const char16_t* element) {
    LogError(*this, u"GenerateMetaData failed because %s(%s) failed", what, element);
    return false;
  };

  platform::Bstr template_text;
  BSTR loaded = nullptr;
  if (!GetXMLfromResources(LibraryResources(), &loaded, IDR_XML_METADATA)) {
    return fail(u"GetXMLfromResources() failed");
  }
  template_text.attach(loaded);
  MSXML6StoreSTL meta;
  if (!meta.Initialize() || !meta.LoadFromString(template_text.get())) {
    return fail(u"ParseXML(strMetaData) failed");
  }
  meta.SeekRoot();
  std::array<bool, kBlockValueCount> written{};
  for (size_t i = 0; i < kBlockValueCount; ++i) {
    written[i] = meta.SetValue(kBlockValues[i].path, u"0");
    if (!written[i] && kBlockValues[i].required) return fail(kBlockValues[i].failure);
  }
  for (size_t i = 0; i < std::size(kPathIds); ++i) {
    if (!meta.SetValue(Path(u"/Result/Address/", kPathIds[i].name).c_str(), stream.ids[i].c_str())) {
      return fail_write(u"SetString", kPathIds[i].name);
    }
  }
  if (!meta.SetValue(u"/Result/Format/Pixels", stream.pixels.c_str())) return fail(u"SetString(Pixels) failed");
  if (stream.pixels != u"SingleChannel" && !meta.SetValue(u"/Result/Format/Interleave", stream.interleave.c_str())) {
    return fail(u"SetString(Interleave) failed");
  }
  if (!meta.SetValueInt(u"/Result/Format/Alignment", stream.alignment)) return fail(u"SetInt(Alignment) failed");
  for (size_t i = 0; i < std::size(kFormatValues); ++i) {
    if (!meta.SetValue(Path(u"/Result/Format/", kFormatValues[i].element).c_str(), stream.format_values[i].c_str())) {
      return fail_write(u"SetString", kFormatValues[i].element);
    }
  }
  if (!meta.SetValueInt(u"/Result/Format/BitsPerPixel", stream.bit_depth)) {
    return fail(u"SetInt(BitsPerPixel) failed");
  }

  std::u16string text;
  if (!meta.GetDocumentXML(text) || !stream.text.Split(text, written)) return fail(u"GetXML failed");
  // A page that ended without a line says so after everything else.
  meta.SeekRoot();
  if (!meta.AddElement(u"PageWasBlank")) return fail(u"CreateNode PageWasBlank failed  ");
  if (!meta.GetDocumentXML(text) || !stream.blank.Split(text, written)) return fail(u"GetXML failed");
  return true;
}

bool CQRMCorvexOEMLLD::GenerateMetaData(const ScanWindow& window, DWORD lines, bool end_of_image, BSTR* out,
                                        const std::u16string& source_id) {
  bool result = false;
  std::u16string meta;  // the output line's copy of the document
  CFuncTraceHolder trace;
  StartTrace(trace, *this, u"GenerateMetaData", &result, u"dwLines = %d, bEndOfImage = %d, pstrMetaData = 0x%X",
             static_cast<int>(lines), end_of_image ? 1 : 0, Low32(out));
  if (trace) trace->AddOutputParams(u"*pstrMetaData = \r\n%s", &meta, ParamWString, nullptr);
  *out = nullptr;
  result = [&] {
    if (m_Settings.GetCurrent().is_null()) {
      LogError(*this, u"GenerateMetaData failed because GetCurrent() failed");
      return false;
    }
    const std::u16string side = m_bBackSide ? u"Back" : u"Front";
    const uint64_t settings = m_Settings.CurrentGeneration();
    StreamDescription& stream = m_LastStream;
    if (stream.settings != settings || stream.source_id != source_id || stream.side != side) {
      stream.settings = 0;
      if (!ReadStreamDescription(m_Settings.CurrentDocument(), settings, source_id, side, stream) ||
          !RenderMetadata(stream)) {
        stream.settings = 0;
        return false;
      }
    }

    auto number = DecimalText;
    const DWORD side_lines = m_bBackSide ? m_dwBackLines : m_dwFrontLines;
    const bool duplex = window.Param.ScanMethod == kScanMethodFeederDuplex;
    const bool overscan = (window.OptionFlags & (kWindowTopOverscan | kWindowLengthOverscan)) != 0 &&
                          OverscanAbility() && window.Param.ScanMethod != kScanMethodFlatbed;
    const DWORD estimate = WindowLineNum(window) + window.LengthOverscanLines + window.TopOverscanLines;
    const DWORD image_in_stream = m_dwPageCounter - (stream.ids[0] == u"ADF" ? m_dwFeederPageCounter : 0);
    const DWORD width = window.BytesPerLine * 8 / static_cast<DWORD>(stream.bit_depth);
    BlockValues values;
    values[kBlockPage] = number(static_cast<int>(m_dwPageCounter));
    values[kBlockImage] = number(static_cast<int>(m_dwImageCounter));
    values[kBlockSide] = side;
    values[kBlockScanMode] = duplex ? u"Duplex" : u"Simplex";
    values[kBlockOverScan] = overscan ? u"On" : u"Off";
    values[kBlockLineOffset] = number(static_cast<int>(side_lines - lines));
    values[kBlockNumberOfLines] = number(static_cast<int>(lines));
    values[kBlockImageFromTheStream] = number(static_cast<int>(image_in_stream));
    values[kBlockBytesPerLine] = number(static_cast<int>(window.BytesPerLine));
    values[kBlockTop] = number(stream.top * window.Param.YRes / 1000);
    values[kBlockLeft] = number(stream.left * window.Param.Xres / 1000);
    values[kBlockWidth] = number(static_cast<int>(width));
    values[kBlockLength] = number(end_of_image ? static_cast<int>(side_lines) : 0);
    values[kBlockResolutionX] = number(window.Param.Xres);
    values[kBlockResolutionY] = number(window.Param.YRes);
    values[kBlockEstimateLength] = number(static_cast<int>(estimate));

    const bool blank = side_lines == 0 && end_of_image && lines == 0;
    const std::u16string text = (blank ? stream.blank : stream.text).Fill(values);
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out != nullptr;
  }();
  if (trace && *out) meta.assign(*out, SysStringLen(*out));
  return result;
}

}  // namespace lld
