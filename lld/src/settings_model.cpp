#include "lld/settings_model.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "lld/function_trace.h"
#include "lld/log_lines.h"
#include "lld/xml_resources.h"
#include "platform/registry.h"
#include "platform/wide_string.h"

namespace lld {
namespace {

constexpr size_t kGammaEntries = 256;
constexpr size_t kGammaTokenStride = 5;                                    // "0xHH "
constexpr size_t kGammaMinLength = kGammaEntries * kGammaTokenStride - 1;  // 1279
constexpr size_t kMatrixTokenStride = 6;                                   // "0xHHH "
constexpr size_t kMatrixMinLength = 9 * kMatrixTokenStride - 1;            // 53
constexpr DWORD kDropFeederSource = 0x8000;
constexpr DWORD kSourceRemovalMask = 0xC000;

// Line ends become blanks and each run of blanks one blank.
std::u16string NormaliseBlanks(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c == u'\r' || c == u'\n') c = u' ';
    if (c == u' ' && !out.empty() && out.back() == u' ') continue;
    out.push_back(c);
  }
  return out;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// "0x" and one to `max_digits` hexadecimal digits at `text`, as "0x%NX"
// scans it; -1 when it does not match.
int ScanHexToken(std::u16string_view text, size_t max_digits) {
  if (text.size() < 3 || text[0] != u'0' || (text[1] != u'x' && text[1] != u'X')) return -1;
  int value = 0;
  size_t digits = 0;
  for (size_t i = 2; i < text.size() && digits < max_digits; ++i, ++digits) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) break;
    value = value * 16 + digit;
  }
  return digits == 0 ? -1 : value;
}

// Loads the supported-settings text into `store`. Every open of a device
// loads the same 40 KB text, so the last text parsed is kept as a document
// and later loads of the same text copy it (a copy is the parsed document;
// see LoadCopyOf). A text that does not parse is parsed, and logged, again.
bool LoadSupportedSettings(MSXML6StoreSTL& store, const platform::Bstr& text) {
  static std::mutex mutex;
  static std::u16string kept_text;
  static MSXML6StoreSTL kept;
  std::lock_guard lock(mutex);
  // Compared as bytes: a 40 KB text compared unit by unit cost more.
  const std::u16string_view view = text.view();
  const bool same = !kept_text.empty() && view.size() == kept_text.size() &&
                    std::memcmp(view.data(), kept_text.data(), view.size() * sizeof(char16_t)) == 0;
  if (same) return kept.SeekRoot() && store.LoadCopyOf(kept);
  if (!store.LoadFromString(text.get())) return false;
  kept_text.clear();
  if (store.SeekRoot() && kept.LoadCopyOf(store)) kept_text = text.view();
  return true;
}

bool IsTrue(MSXML6StoreSTL& store, const char16_t* attribute) {
  std::u16string value;
  return store.GetAttribute(attribute, value) && value == u"true";
}

// A list item or enum value that stays in the current settings.
bool StaysCurrent(MSXML6StoreSTL& store) {
  std::u16string usage;
  return IsTrue(store, u"IsCurrent") || (store.GetAttribute(u"Usage", usage) && usage == u"Setup") ||
         IsTrue(store, u"IsSet");
}

// The current settings as a copy filter: what RemoveNonCurrentItems removes
// from below the copied element, then every Limits element. A child of a List
// or Enum is an item and stays when StaysCurrent; any other node goes when
// it had children and none stays (an item that stays is kept even then). A
// Limits element counts for its parent as RemoveNonCurrentItems saw it and
// goes afterwards, as the removal of "//Limits" after the walk did.
class CurrentItemsFilter : public common::dom::CopyFilter {
 public:
  bool enter(const common::dom::NodeView& node) override {
    Level& parent = levels_.back();
    ++parent.children;
    if (parent.items && !StaysCurrent(node)) return false;
    levels_.push_back({!parent.items && (node.is_element_named("List") || node.is_element_named("Enum"))});
    return true;
  }
  bool keep(const common::dom::NodeView& node) override {
    const Level level = levels_.back();
    levels_.pop_back();
    Level& parent = levels_.back();
    const bool stays = parent.items || level.children == 0 || level.kept > 0;
    if (stays) ++parent.kept;
    return stays && !node.is_plain_element_named("Limits");
  }

 private:
  struct Level {
    bool items = false;  // the node's children are items
    size_t children = 0;
    size_t kept = 0;
  };
  static bool StaysCurrent(const common::dom::NodeView& node) {
    return node.attribute("IsCurrent") == "true" || node.attribute("Usage") == "Setup" ||
           node.attribute("IsSet") == "true";
  }

  std::vector<Level> levels_{Level{}};  // the copied element's children are no items
};

// Module settings, the elements with a ModuleID attribute, as a copy
// filter: none is copied.
class ModuleItemsFilter : public common::dom::CopyFilter {
 public:
  bool enter(const common::dom::NodeView& node) override { return !node.attribute("ModuleID"); }
  bool keep(const common::dom::NodeView&) override { return true; }
};

}  // namespace

std::u16string XPathLiteral(std::u16string_view value) {
  const bool has_double = value.find(u'"') != std::u16string_view::npos;
  if (!has_double) return u"\"" + std::u16string(value) + u"\"";
  if (value.find(u'\'') == std::u16string_view::npos) return u"'" + std::u16string(value) + u"'";
  // concat() of double-quoted runs and '"' for each double quote.
  std::u16string out = u"concat(";
  size_t start = 0;
  bool first = true;
  while (start <= value.size()) {
    const size_t quote = value.find(u'"', start);
    const std::u16string_view run = value.substr(start, quote == std::u16string_view::npos ? quote : quote - start);
    if (!run.empty()) {
      out += (first ? u"\"" : u",\"") + std::u16string(run) + u"\"";
      first = false;
    }
    if (quote == std::u16string_view::npos) break;
    out += first ? u"'\"'" : u",'\"'";
    first = false;
    start = quote + 1;
  }
  return out + u")";
}

std::u16string GetNodePath(MSXML6StoreSTL& store) {
  StorePosition* position = store.GetPosition();
  std::u16string path;
  do {
    std::u16string name;
    if (!store.GetName(name) || name == u"#document") break;
    std::u16string step = u"/" + name;
    std::u16string id;
    if (store.GetAttribute(u"ID", id)) step += u"[@ID=" + XPathLiteral(id) + u"]";
    path.insert(0, step);
  } while (store.SeekParent());
  if (position) {
    store.SetPosition(position);
    store.FreePosition(position);
  }
  return path;
}

bool CopyCurrentItems(const MSXML6StoreSTL& full, MSXML6StoreSTL& current) {
  CurrentItemsFilter filter;
  if (!current.LoadCopyOf(full, &filter)) return false;
  // The filter saw only what lies below the copied element.
  if (current.Seek(u"/Limits") && !current.RemoveNode()) return false;
  // The copy stands for the parse of its text: leaving elements out may
  // have put text nodes side by side, which the parse would join.
  return current.NormaliseText();
}

bool CopyWithoutModuleItems(const MSXML6StoreSTL& full, MSXML6StoreSTL& copy) {
  ModuleItemsFilter filter;
  if (!copy.LoadCopyOf(full, &filter) || !copy.SeekRoot()) return false;
  // The filter saw only what lies below the copied element.
  std::u16string module;
  if (copy.GetAttribute(u"ModuleID", module)) copy.RemoveNode();
  return true;
}

CQRMScannerSettingsBase::CQRMScannerSettingsBase() : CLogClientSet(u"QRM ScannerSettingsBase") { m_Store.Initialize(); }

CQRMScannerSettingsBase::~CQRMScannerSettingsBase() {
  m_Store.Close();
  m_CurrentDocument.Close();
}

void CQRMScannerSettingsBase::SetIdentity(std::u16string product, std::u16string vendor, std::u16string model,
                                          DWORD product_id, DWORD vendor_id) {
  m_strProductName = std::move(product);
  m_strVendorName = std::move(vendor);
  m_strModelName = std::move(model);
  m_dwProductId = product_id;
  m_dwVendorId = vendor_id;
}

BSTR CQRMScannerSettingsBase::GetSupported() {
  return Traced(*this, u"GetSupported", [&]() -> BSTR {
    if (!IsReady()) return nullptr;
    std::u16string text;
    if (!m_Store.SeekRoot() || !m_Store.GetContextXML(text)) return nullptr;
    BSTR out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!out) throw std::bad_alloc();
    return out;
  });
}

bool CQRMScannerSettingsBase::RemoveNonCurrentItems(MSXML6StoreSTL& store, bool* emptied) {
  if (emptied) *emptied = false;
  if (!store.SeekFirstChild()) return true;
  for (;;) {
    std::u16string name;
    if (!store.GetName(name)) {
      LogError(*this, u"RemoveNonCurrentItems failed because GetCurrentNodeName(%s)", name.c_str());
      return false;
    }
    bool restart = false;  // the cursor is on the parent of the children walked
    if (name == u"List" || name == u"Enum") {
      const bool descended = store.SeekFirstChild();
      bool more = descended;
      while (more) {
        if (StaysCurrent(store)) {
          if (!RemoveNonCurrentItems(store)) return false;
          more = store.SeekNextSibling();
          continue;
        }
        if (!store.RemoveNode()) return false;
        more = store.SeekFirstChild();
        if (!more) {
          // The list is empty: it goes, and the walk restarts at the first
          // child of its parent.
          if (!store.RemoveNode()) return false;
          restart = true;
        }
      }
      if (descended && !restart) store.SeekParent();
    } else {
      bool child_emptied = false;
      if (!RemoveNonCurrentItems(store, &child_emptied)) return false;
      if (child_emptied) {
        if (!store.RemoveNode()) return false;
        restart = true;
      }
    }
    if (restart) {
      if (!store.SeekFirstChild()) {
        if (emptied) *emptied = true;
        return true;
      }
      continue;
    }
    if (!store.SeekNextSibling()) break;
  }
  store.SeekParent();
  return true;
}

bool CQRMScannerSettingsBase::ConvertXmlToSettings(std::u16string_view current) {
  m_bSecondSelected = false;
  MSXML6StoreSTL store;
  if (!store.Initialize()) {
    LogError(*this, u"ConvertXmlToSettings failed because MSXML6StoreBSTR.Initialize() failed");
    return false;
  }
  if (!store.LoadFromString(std::u16string(current).c_str())) {
    LogError(*this, u"ConvertXmlToSettings failed to parse strCurrentSettings");
    return false;
  }
  return ConvertXmlToSettings(store);
}

bool CQRMScannerSettingsBase::UpdateCurrent() {
  return Traced(*this, u"UpdateCurrent", [&]() -> bool {
    if (!IsReady()) return false;
    MSXML6StoreSTL reduced;
    std::u16string current;
    if (!m_Store.SeekRoot() || !CopyCurrentItems(m_Store, reduced) || !reduced.GetDocumentXML(current)) return false;
    if (!ConvertXmlToSettings(reduced)) {
      LogError(*this, u"UpdateCurrent failed because ConvertXmlToSettings failed");
      return false;
    }
    m_strCurrent = platform::Bstr(current);
    if (m_strCurrent.is_null()) throw std::bad_alloc();
    static std::atomic<uint64_t> generations{0};
    m_CurrentGeneration = ++generations;
    m_CurrentDocument.TakeDocumentOf(reduced);
    return true;
  });
}

DWORD CQRMScannerSettingsBase::ReadSourceRemovalFlags() {
  platform::RegKey key;
  const std::string path = "Software\\Halvorn\\" + platform::to_utf8(m_strModelName);
  if (key.open(HKEY_LOCAL_MACHINE, path, KEY_READ | KEY_WOW64_32KEY) != ERROR_SUCCESS) return 0;
  DWORD value = 0;
  if (key.get_dword("DisableButtons", value) != ERROR_SUCCESS) return 0;
  return value & kSourceRemovalMask;
}

bool CQRMScannerSettingsBase::Reset() {
  return Traced(*this, u"Reset", [&]() -> bool {
    platform::Bstr text;
    if (!GetXMLfromResources(SettingsResources(), text.out(), IDR_XML_SUPPORTED_SETTINGS)) {
      LogError(*this, u"Reset failed because CQRMBaseLLD::GetXMLfromResources(IDR_XML_SUPPORTED_SETTINGS) failed");
      return false;
    }
    m_Store.Close();
    m_Store.Initialize();
    m_bFlatbedAndFeeder = false;
    const bool loaded = LoadSupportedSettings(m_Store, text);
    if (loaded) {
      const DWORD flags = ReadSourceRemovalFlags();
      if (flags != 0 && m_Store.Seek(u"//Item[@Name=\"DocumentSource\"]") && m_Store.SeekNextMatch()) {
        bool removed = false;
        if (flags & kDropFeederSource) {
          removed = m_Store.Seek(u"//Item[@Name=\"DocumentSource\"][@Type=\"ADF\"]") && m_Store.RemoveNode();
        } else {
          removed = (m_Store.Seek(u"//Item[@Name=\"DocumentSource\"][@Type=\"Flatbed\"]") ||
                     m_Store.Seek(u"//Item[@Name=\"DocumentSource\"][@Type=\"Tray\"]")) &&
                    m_Store.RemoveNode();
        }
        if (removed) {
          if (m_Store.Seek(u"//DocumentSourceModes//Value[.=\"FixedMultiSource\"]")) m_Store.RemoveNode();
          if (m_Store.Seek(u"//DocumentSourceModes//Value[.=\"SingleSource\"]")) {
            m_Store.SetAttribute(u"IsCurrent", u"true");
            m_Store.SetAttribute(u"IsDefault", u"true");
          }
        }
      }
    }
    // A source counts 1 as a feeder and 2 as a flatbed; both make 3.
    auto kind = [](const std::u16string& type) {
      return type == u"ADF" ? 1 : (type == u"Flatbed" || type == u"Transparency") ? 2 : 0;
    };
    bool parsed = loaded && m_Store.Seek(u"//Item[@Name=\"DocumentSource\"]");
    if (parsed) {
      std::u16string type;
      parsed = m_Store.GetAttribute(u"Type", type);
      int kinds = kind(type);
      if (parsed && m_Store.SeekNextMatch()) {
        parsed = m_Store.GetAttribute(u"Type", type);
        kinds |= kind(type);
      }
      m_bFlatbedAndFeeder = kinds == 3;
      m_Store.SeekRoot();
    }
    if (!parsed) {
      LogError(*this, u"Reset failed because cannot parse IDR_XML_SUPPORTED_SETTINGS - %s", text.str().c_str());
      return false;
    }
    if (!ApplyNvData()) {
      LogError(*this, u"Reset failed because ApplyNvData() failed");
      return false;
    }
    if (!UpdateCurrent()) {
      LogError(*this, u"Reset failed because UpdateCurrent() failed");
      return false;
    }
    return true;
  });
}

bool CQRMScannerSettingsBase::ParseGamma(std::u16string_view text, BYTE* dest) {
  return Traced(*this, u"ParseGamma", [&]() -> bool {
    if (!dest) {
      LogError(*this, u"ParseGamma failed because of invalid pbyData");
      return false;
    }
    const std::u16string normal = NormaliseBlanks(text);
    if (normal.size() < kGammaMinLength) {
      LogError(*this, u"ParseGamma failed because of wrong string length");
      return false;
    }
    std::array<BYTE, kGammaSlotBytes> table{};
    for (size_t i = 0; i < kGammaEntries; ++i) {
      const int value = ScanHexToken(std::u16string_view(normal).substr(i * kGammaTokenStride), 2);
      if (value < 0) {
        LogError(*this, u"ParseGamma failed because of bad value");
        return false;
      }
      if (IsGamma16Bit()) {
        table[2 * i + 1] = static_cast<BYTE>(value);
      } else {
        table[i] = static_cast<BYTE>(value);
      }
    }
    std::memcpy(dest, table.data(), table.size());
    return true;
  });
}

bool CQRMScannerSettingsBase::ParseMatrix(std::u16string_view text, ColorMatrix& dest) {
  return Traced(*this, u"ParseMatrix", [&]() -> bool {
    const std::u16string normal = NormaliseBlanks(text);
    if (normal.size() < kMatrixMinLength) {
      LogError(*this, u"ParseMatrix failed because of wrong string length");
      return false;
    }
    ColorMatrix matrix{};
    for (size_t i = 0; i < matrix.size(); ++i) {
      const int value = ScanHexToken(std::u16string_view(normal).substr(i * kMatrixTokenStride), 3);
      if (value < 0) {
        LogError(*this, u"ParseMatrix failed because of bad value");
        return false;
      }
      matrix[i] = static_cast<WORD>(value);
    }
    dest = matrix;
    return true;
  });
}

void CQRMScannerSettingsBase::GetGammaTable(BYTE** red, BYTE** green, BYTE** blue, WORD* size, bool front) {
  Traced(*this, u"GetGammaTable", [&] {
    *size = IsGamma16Bit() ? 512 : 256;
    BYTE* side = m_Gamma[Selected()].Side(front);
    *red = side;
    *green = side + kGammaSlotBytes;
    *blue = side + 2 * kGammaSlotBytes;
  });
}

ColorMatrix CQRMScannerSettingsBase::GetMartix() {
  return Traced(*this, u"GetMartix", [&] { return m_Matrix[Selected()]; });
}

std::u16string CQRMScannerSettingsBase::GetSourceID() const { return m_SourceId[Selected()]; }

}  // namespace lld
