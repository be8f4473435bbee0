// The settings model of the MK900's engine family: converts the current
// settings into the engine's scan window (one per document source), gamma
// tables with brightness, contrast and gamma correction applied, and colour
// matrices; writes the device's NVM values into the settings document.
//
// Queries during a conversion are relative to the store's cursor at that
// step (the source item, then the double-feed sensor item, then the stream
// item), or absolute paths built from GetNodePath.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "cmddriver/records.h"
#include "cmddriver/scan_modes.h"
#include "lld/scan_window.h"
#include "lld/settings_model.h"

namespace lld {

// A decimal number in the "C" locale: optional leading blanks, a sign,
// digits, optionally "." and digits. No exponent, hexadecimal, infinity or
// NaN; what follows the number is ignored; 0 when no digit comes first. A
// number too large for a double reads as the sign's infinity, one too
// small for it as 0.
double ParseNumberC(std::u16string_view text);

// Entry `entry` of a gamma table with brightness and contrast (128 neutral)
// and gamma correction applied, in double precision.
BYTE ToneCurve(BYTE entry, BYTE brightness, BYTE contrast, double gamma);

class CScannerSettings_CX_OEM : public CQRMScannerSettingsBase {
 public:
  CScannerSettings_CX_OEM();

  // Keeps the version texts and the blocks (as the process's configuration)
  // and resets the settings; a success marks the configuration as held.
  bool Init(const ScannerAbilityEx& inquiry, const NvmData& nvm, std::u16string twain_version,
            std::u16string driver_version);

  bool IsReady() override { return true; }
  using CQRMScannerSettingsBase::ConvertXmlToSettings;
  bool ConvertXmlToSettings(MSXML6StoreSTL& current) override;
  void SetSleepTimeout(DWORD value) override;
  void SetOffTimeout(DWORD value) override;
  bool ApplyNvData() override;

  // The selected source's window.
  const ScanWindow& GetWindowDescription() const { return m_Window[Selected()]; }

 private:
  // The engine data of one converted source.
  struct SourceData {
    ScanWindow window{};
    GammaBlock gamma{};
    ColorMatrix matrix{};
    std::u16string id;
  };
  bool ConvertSource(MSXML6StoreSTL& store, SourceData& out);
  bool ConvertXmlToSettingsForSource(MSXML6StoreSTL& store, ScanWindow& window, BYTE* front, BYTE* rear,
                                     ColorMatrix& matrix, bool flatbed);
  // Step 11 of the conversion: the stream's tables into `side`; `stream_path`
  // selects the stream (its path, or "." with the cursor on it).
  bool ParseStreamGamma(MSXML6StoreSTL& store, const std::u16string& stream_path, BYTE scan_mode, BYTE* side);
  bool ApplyHardwareSettings(MSXML6StoreSTL& store);

  std::array<ScanWindow, 2> m_Window{};
};

}  // namespace lld
