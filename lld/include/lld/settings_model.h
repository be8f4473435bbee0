// The settings model of one open scanner: the scanner's settings as one XML
// document (every supported setting with its allowed values, the current
// choice marked inside), the current-settings document derived from it, and
// the engine data converted from the current settings (gamma tables, colour
// matrices, one scan window per document source; see engine_settings.h).
//
// Settings document vocabulary: a setting holds a List of Item elements
// (chosen ones carry IsSet="true", Usage="Setup" keeps an unchosen one in the
// current settings), an Enum of Value elements (IsCurrent="true" marks the
// current one), a Range with one Value (the current value as text, bounds in
// Minimum/Maximum/Step/Default), or plain text. The current-settings
// document is the full one without unchosen items, non-current values, what
// that leaves empty, and every Limits element.
//
// Failures are results (false, null) with a line at the error level; only
// std::bad_alloc leaves an operation.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "common/log_client.h"
#include "common/xml_store.h"
#include "platform/bstr.h"
#include "platform/types.h"

namespace lld {

// The gamma block of one document source: front side, then rear side; each
// side holds the red, green and blue tables in 512-byte slots.
inline constexpr size_t kGammaSlotBytes = 512;
inline constexpr size_t kGammaSideBytes = 2560;
inline constexpr size_t kGammaSideTableBytes = 3 * kGammaSlotBytes;
struct GammaBlock {
  std::array<BYTE, 2 * kGammaSideBytes> bytes{};
  BYTE* Side(bool front) { return bytes.data() + (front ? 0 : kGammaSideBytes); }
};

// A 3x3 colour matrix, row by row.
using ColorMatrix = std::array<WORD, 9>;

// An XPath string literal for `value`: in double quotes, in single quotes
// when the value holds a double quote, and as concat() of quoted parts when
// it holds both, so that no value can change the path it is put into.
std::u16string XPathLiteral(std::u16string_view value);

// The path of the store's current node from the document element: one step
// "/name" per element, with [@ID=<literal>] when the element has an ID. The
// store's position is kept.
std::u16string GetNodePath(MSXML6StoreSTL& store);

// Loads into `current` a copy of the context element of `full` without what
// is not current: what RemoveNonCurrentItems removes below it, then every
// Limits element, as the text of the result parses (NormaliseText); made in
// one walk that copies only what stays.
bool CopyCurrentItems(const MSXML6StoreSTL& full, MSXML6StoreSTL& current);

// Loads into `copy` a copy of the context element of `full` without the
// module settings (every element with a ModuleID attribute), which are not
// copied; the cursor is on the copy's document element. Text that a module
// setting separated stays apart until NormaliseText.
bool CopyWithoutModuleItems(const MSXML6StoreSTL& full, MSXML6StoreSTL& copy);

class CQRMScannerSettingsBase : public virtual CLogClientSet {
 public:
  CQRMScannerSettingsBase();
  ~CQRMScannerSettingsBase() override;
  CQRMScannerSettingsBase(const CQRMScannerSettingsBase&) = delete;
  CQRMScannerSettingsBase& operator=(const CQRMScannerSettingsBase&) = delete;

  virtual bool IsReady() = 0;
  // Converts a current-settings document into the engine data; false leaves
  // the previous engine data. A text that does not parse fails.
  bool ConvertXmlToSettings(std::u16string_view current);
  // The same for the document `current` holds, which must be the one its
  // text parses to (a parse, a copy, or a tree made so by NormaliseText);
  // its cursor moves.
  virtual bool ConvertXmlToSettings(MSXML6StoreSTL& current) = 0;
  virtual void SetSleepTimeout(DWORD value) = 0;
  virtual void SetOffTimeout(DWORD value) = 0;
  // Writes the device's non-volatile values into the full document.
  virtual bool ApplyNvData() = 0;
  virtual bool IsGamma16Bit() const { return false; }

  // The full settings document; null when the model is not ready.
  BSTR GetSupported();
  // The current-settings document; null before the first UpdateCurrent.
  const platform::Bstr& GetCurrent() const { return m_strCurrent; }
  // A number that changes whenever the text of GetCurrent is replaced: never
  // 0, never the same for two texts of any model of the process.
  uint64_t CurrentGeneration() const { return m_CurrentGeneration; }
  // The tree the text of GetCurrent parses to, for lookups (its cursor is
  // free to move; its content must not change); empty before the first
  // UpdateCurrent.
  MSXML6StoreSTL& CurrentDocument() { return m_CurrentDocument; }
  // Derives the current-settings document from the full one
  // (CopyCurrentItems) and converts it; on failure the previous document and
  // engine data stay.
  bool UpdateCurrent();
  // Reloads the supported settings (SettingsResources, id 110), drops the
  // document source the registry asks to drop, writes the NVM values and
  // rebuilds the current settings.
  bool Reset();
  // Checks the settings of an incoming settings document against the full
  // document, adjusts what is out of range and makes the result the model's
  // document (see settings_change.cpp): 0 taken as sent, 32780 taken with an
  // adjustment; 32772 malformed, 32774 a gamma table or matrix that does not
  // parse, 32770 the supported settings lack what is needed; these change
  // nothing. The new timer values reach SetSleepTimeout/SetOffTimeout only
  // when the change succeeds.
  DWORD SetCurrent(std::u16string_view settings);

  // 256 tokens "0xHH" separated by single blanks after line ends become
  // blanks and blank runs one blank; text after the last token is ignored.
  // Fills 512 bytes (entries in the first 256 with 8-bit gamma); `dest` is
  // unchanged on failure.
  bool ParseGamma(std::u16string_view text, BYTE* dest);
  // Nine tokens "0xHHH" (up to three hexadecimal digits each) at a stride of
  // six characters; `dest` is unchanged on failure.
  bool ParseMatrix(std::u16string_view text, ColorMatrix& dest);

  // The selected source's tables of one side, 512 bytes apart.
  void GetGammaTable(BYTE** red, BYTE** green, BYTE** blue, WORD* size, bool front);
  ColorMatrix GetMartix();
  std::u16string GetSourceID() const;

  // Removes, below the store's current node, what is not current (see the
  // top of this file); *emptied tells whether the node became empty. The
  // rule CopyCurrentItems applies while it copies.
  bool RemoveNonCurrentItems(MSXML6StoreSTL& store, bool* emptied = nullptr);
  // DisableButtons of HKLM "Software\Halvorn\<model>" AND 0xC000: bit 15
  // drops the ADF source, bit 14 the flatbed (else the tray) source.
  DWORD ReadSourceRemovalFlags();

  // Identity and geometry, set by the device object.
  void SetIdentity(std::u16string product, std::u16string vendor, std::u16string model, DWORD product_id,
                   DWORD vendor_id);
  // Top overscan margin, length overscan margin, maximum overscan length,
  // side overscan margin and two constants this library does not read.
  const std::u16string& ProductName() const { return m_strProductName; }
  const std::u16string& VendorName() const { return m_strVendorName; }
  const std::u16string& ModelName() const { return m_strModelName; }
  DWORD ProductId() const { return m_dwProductId; }
  DWORD VendorId() const { return m_dwVendorId; }
  void SetGeometry(const std::array<DWORD, 6>& constants) { m_Geometry = constants; }
  DWORD TopOverscanMargin() const { return m_Geometry[0]; }
  DWORD LengthOverscanMargin() const { return m_Geometry[1]; }
  void SelectSecondSource(bool second) { m_bSecondSelected = second; }
  bool SecondSourceConverted() const { return m_bSecondConverted; }
  bool FlatbedAndFeeder() const { return m_bFlatbedAndFeeder; }

 protected:
  // The index of the selected source's engine data.
  size_t Selected() const { return m_bSecondSelected ? 1 : 0; }

  std::u16string m_strProductName;
  std::u16string m_strVendorName;
  std::u16string m_strModelName;
  DWORD m_dwProductId = 0;
  DWORD m_dwVendorId = 0;
  std::array<DWORD, 6> m_Geometry{0, 0, 14000, 500, 400, 200};
  std::array<GammaBlock, 2> m_Gamma{};
  std::array<ColorMatrix, 2> m_Matrix{};
  std::array<std::u16string, 2> m_SourceId;
  std::u16string m_strDriverVersion = u"X, X, X, X";
  std::u16string m_strTwainVersion = u"X, X, X, X";
  MSXML6StoreSTL m_Store;
  platform::Bstr m_strCurrent;
  uint64_t m_CurrentGeneration = 0;
  MSXML6StoreSTL m_CurrentDocument;
  bool m_bSecondConverted = false;
  bool m_bFlatbedAndFeeder = false;
  bool m_bSecondSelected = false;
};

}  // namespace lld
