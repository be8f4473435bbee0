// CONFIG: the record and its option string negotiated with the source, in a
// fixed order of steps. Each capability request has its failure class:
//   end:  any failure ends CONFIG with its mapped status (even one that
//         maps to OK);
//   stop: a failure whose mapped status is not OK ends CONFIG;
//   B:    a failure by an exception in the source (kTwainBummer) ends CONFIG
//         with FAIL; other failures are ignored, so a capability the source
//         does not support does not stop a configuration.
#include <optional>

#include "launcher/tone_table.h"
#include "launcher/twain_result.h"
#include "launcher/twain_session.h"
#include "launcher/twain_wrap.h"
#include "platform/registry.h"
#include "scan_options.h"

namespace {

enum class OnFailure { kEnd, kStop, kB };

// The DWORD that switches the tone tuning of the VRS response tables.
constexpr char kTuneGammaKey[] = "SOFTWARE\\Halvorn\\Quicklane 4.0\\Global\\TuneGammaForVRS";

// Tuning is on only when the key opens in the 64-bit registry view and its Enabled value reads
// exactly 1; any failure leaves it off.
bool ToneTuningOn() {
  platform::RegKey key;
  DWORD enabled = 0;
  return key.open(HKEY_LOCAL_MACHINE, kTuneGammaKey, KEY_READ | KEY_WOW64_64KEY) == ERROR_SUCCESS &&
         key.get_dword("Enabled", enabled) == ERROR_SUCCESS && enabled == 1;
}

// Both grey depths ask for gray and both colour depths for RGB; any other mode asks for black and
// white.
TW_UINT16 PixelTypeOf(LONG data_type) {
  switch (data_type) {
    case QLSCANMODE_GREY:
    case QLSCANMODE_GREY16: return TWPT_GRAY;
    case QLSCANMODE_COLOR:
    case QLSCANMODE_COLOR48: return TWPT_RGB;
    default: return TWPT_BW;
  }
}

TW_UINT16 FilterOf(LONG colour_drop_out, const std::optional<int>& option) {
  // A colour-dropout choice in the option string overrides the record: 1, 2 and 3 pick red, green
  // and blue, anything else no filter.
  if (option) {
    switch (*option) {
      case 1: return TWFT_RED;
      case 2: return TWFT_GREEN;
      case 3: return TWFT_BLUE;
      default: return TWFT_NONE;
    }
  }
  // The record's value must be exactly one of the three single-channel masks; any mix gives no
  // filter.
  switch (colour_drop_out) {
    case 0xFF: return TWFT_RED;
    case 0xFF00: return TWFT_GREEN;
    case 0xFF0000: return TWFT_BLUE;
    default: return TWFT_NONE;
  }
}

// The bit-depth reduction of the option string's BDR, in TWAIN's values.
TW_UINT16 BitDepthReductionOf(int bdr) {
  switch (bdr) {
    case 0: return TWBR_THRESHOLD;
    case 1: return TWBR_DIFFUSION;
    case 2: return TWBR_DYNAMICTHRESHOLD;
    // Values 3 and up all give halftone; BitonalBlock uses 3 to choose the Bayer pattern.
    default: return TWBR_HALFTONE;
  }
}

// A brightness or contrast value c moved by the launcher's offset d, in the
// dynamic-threshold mode (integer arithmetic, truncating toward zero).
int64_t Moved(int64_t c, int64_t d) {
  // c moves toward 1000 or -1000 by d thousandths of the distance left: c 200 with d 400 gives 200
  // + 800 * 400 / 1000 = 520, and with d -400 gives 200 + 1200 * -400 / 1000 = -280. A zero c
  // takes d outright.
  if (c == 0) return d;
  if (d > 0) return c + (1000 - c) * d / 1000;
  if (d < 0) return c + (c + 1000) * d / 1000;
  return c;
}

// Normalizes any nonzero value to TRUE so boolean capabilities get 0 or 1.
LONG Bit(LONG value) { return value != 0 ? TRUE : FALSE; }

// The steps of one CONFIG over its working values. Each step answers the
// status that ends CONFIG, or nothing to go on.
class ConfigRun {
 public:
  using Outcome = std::optional<_QLSTATUS>;
  using Step = Outcome (ConfigRun::*)();

  // The record is held by reference, so steps that edit it change the caller's record. Dynamic
  // threshold starts on for BDR 2 and step 8 may switch it on from the source; jpeg_ and the level
  // copies are changed by later steps.
  ConfigRun(CTWAINwrap& engine, CTWAINSession& session, _QLSCANINFO& record)
      : engine_(engine),
        session_(session),
        record_(record),
        options_(ParseScanOptions(reinterpret_cast<const char*>(record.Value))),
        pixel_type_(PixelTypeOf(record.DataType)),
        filter_(FilterOf(record.ColorDropOut, options_.colour_dropout)),
        vrs_(record.SupportedDataTypes & QLSCANMODE_USE_VRS_GAMMA),
        dynamic_threshold_(options_.bdr == 2),
        intensity_(record.Intensity),
        contrast_(record.Contrast) {}

  // The steps in their order; the last one has its own rule (FinalFeeder).
  _QLSTATUS Run() {
    // Order matters: step 8 sets black and white before its bitonal settings and step 9 then sets
    // the final pixel type; step 10 sets jpeg_ for step 11; step 13 resets the levels before step
    // 27 sends them; step 14 reads the window before step 15 makes it origin-relative.
    static constexpr Step kSteps[] = {
        &ConfigRun::ResetCapabilities,   // 1
        &ConfigRun::Indicators,          // 2
        &ConfigRun::TransferMechanism,   // 3
        &ConfigRun::SenseMedium,         // 4
        &ConfigRun::FeederEnabled,       // 5
        &ConfigRun::TransferCount,       // 6
        &ConfigRun::Duplex,              // 7
        &ConfigRun::BitonalBlock,        // 8
        &ConfigRun::PixelType,           // 9
        &ConfigRun::Compression,         // 10
        &ConfigRun::JpegTransfer,        // 11
        &ConfigRun::Resolution,          // 12
        &ConfigRun::VrsMode,             // 13
        &ConfigRun::LengthTest,          // 14
        &ConfigRun::ImageLayout,         // 15
        &ConfigRun::Mirror,              // 16
        &ConfigRun::DoubleFeed,          // 17
        &ConfigRun::Endorser,            // 18
        &ConfigRun::AutoCrop,            // 19
        &ConfigRun::AutoDeskew,          // 20
        &ConfigRun::AutoColour,          // 21
        &ConfigRun::BlankPages,          // 22
        &ConfigRun::EdgeCleanup,         // 23
        &ConfigRun::Filter,              // 24
        &ConfigRun::Rotation,            // 25
        &ConfigRun::FlipBackSide,        // 26
        &ConfigRun::BrightnessContrast,  // 27
        &ConfigRun::ResponseTables,      // 28
    };
    for (const Step step : kSteps) {
      // The first step that answers a status ends CONFIG; later requests are not sent.
      if (const Outcome outcome = (this->*step)()) return *outcome;
    }
    return FinalFeeder();
  }

 private:
  Outcome Check(TW_UINT32 result, OnFailure on_failure) {
    // Zero is success. Under stop, a failure that maps to OK, such as a check-status return, lets
    // CONFIG go on.
    if (result == 0) return std::nullopt;
    switch (on_failure) {
      case OnFailure::kEnd: return engine_.MapResult(result);
      case OnFailure::kStop: {
        const _QLSTATUS status = engine_.MapResult(result);
        return status == QLHARDWARE_STATUS_OK ? Outcome() : Outcome(status);
      }
      case OnFailure::kB: return result == kTwainBummer ? Outcome(QLHARDWARE_STATUS_FAIL) : Outcome();
    }
    return std::nullopt;
  }

  Outcome Set(TW_UINT16 cap, TW_UINT16 item_type, int64_t value, OnFailure on_failure) {
    return Check(session_.SetCap(cap, item_type, TWON_ONEVALUE, false, TWValue::Int(value)), on_failure);
  }

  // Reads a current value; a failure ends CONFIG as under "end".
  Outcome Current(TW_UINT16 cap, TWValue& value) {
    TW_UINT16 item_type = 0;
    return Check(session_.GetCapCurrent(cap, item_type, value), OnFailure::kEnd);
  }

  // 1-7
  Outcome ResetCapabilities() { return Check(session_.ResetAllCaps(), OnFailure::kEnd); }
  Outcome Indicators() { return Set(CAP_INDICATORS, TWTY_BOOL, FALSE, OnFailure::kEnd); }
  Outcome TransferMechanism() { return Set(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY, OnFailure::kStop); }
  Outcome SenseMedium() {
    // A flatbed-only record turns automatic medium sensing off outright.
    if (record_.Flatbed != 0 && record_.ADF == 0) {
      return Set(CAP_AUTOMATICSENSEMEDIUM, TWTY_BOOL, FALSE, OnFailure::kB);
    }
    std::vector<bool> allowed;
    // Only an exception reading the feeder values ends CONFIG; with fewer than two allowed values,
    // including none read, sensing is turned on.
    if (session_.GetFeederValues(allowed) == kTwainBummer) return QLHARDWARE_STATUS_FAIL;
    return Set(CAP_AUTOMATICSENSEMEDIUM, TWTY_BOOL, allowed.size() < 2 ? TRUE : FALSE, OnFailure::kB);
  }
  Outcome FeederEnabled() {
    // The feeder is enabled only for ADF hardware; sheetfed hardware gets FALSE.
    return Set(CAP_FEEDERENABLED, TWTY_BOOL, Bit(record_.ScanHardware == QLSCANHRDW_ADF), OnFailure::kB);
  }
  // -1 asks the source for an unlimited number of transfers.
  Outcome TransferCount() { return Set(CAP_XFERCOUNT, TWTY_INT16, -1, OnFailure::kStop); }
  Outcome Duplex() {
    if (record_.ScanHardware != QLSCANHRDW_ADF && record_.ScanHardware != QLSCANHRDW_SHEETFED) {
      // For hardware other than ADF or sheetfed, duplex is cleared in the caller's record and
      // nothing is sent.
      record_.Duplex = 0;
      return std::nullopt;
    }
    // No request when neither ADF nor Sheetfed is above 1.
    if (record_.ADF <= 1 && record_.Sheetfed <= 1) return std::nullopt;
    return Set(CAP_DUPLEXENABLED, TWTY_BOOL, Bit(record_.Duplex), OnFailure::kStop);
  }

  // 8: the bitonal block.
  Outcome BitonalBlock() {
    // Runs for a black-and-white request or for auto colour, and never in VRS mode.
    if (vrs_ || (pixel_type_ != TWPT_BW && !options_.auto_colour)) return std::nullopt;
    if (auto outcome = Set(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW, OnFailure::kStop)) return outcome;
    // Without BDR in the option string the source's current reduction is read, and a current
    // dynamic threshold switches the dynamic path on; a failed read is ignored.
    if (!options_.bdr) {
      TW_UINT16 item_type = 0;
      TWValue value;
      if (session_.GetCapCurrent(ICAP_BITDEPTHREDUCTION, item_type, value) == 0 &&
          value.Raw() == TWBR_DYNAMICTHRESHOLD) {
        dynamic_threshold_ = true;
      }
    }
    if (dynamic_threshold_) {
      if (auto outcome = DynamicThreshold()) return outcome;
    }
    if (options_.bdr) {
      const TW_UINT16 reduction = BitDepthReductionOf(*options_.bdr);
      const TW_UINT32 result =
          session_.SetCap(ICAP_BITDEPTHREDUCTION, TWTY_UINT16, TWON_ONEVALUE, false, TWValue::Int(reduction));
      if (auto outcome = Check(result, OnFailure::kB)) return outcome;
      // A pattern name is sent only when halftone was accepted: BDR 3 asks for Bayer, 4 and up for
      // Halftone.
      if (result == 0 && reduction == TWBR_HALFTONE) {
        const char* halftone = *options_.bdr == 3 ? "Bayer" : "Halftone";
        if (auto outcome = Check(session_.SetCapString(halftone, TWTY_STR32), OnFailure::kB)) return outcome;
      }
    }
    // Despeckle is sent only when the option string has content.
    if (!options_.empty) {
      if (auto outcome = Set(ICAP_NOISEFILTER, TWTY_INT32, Bit(options_.despeckle), OnFailure::kB)) return outcome;
    }
    if (auto outcome = Set(ICAP_FILTER, TWTY_UINT16, filter_, OnFailure::kB)) return outcome;
    // On the dynamic path brightness and contrast replace the fixed threshold, so none is sent.
    if (dynamic_threshold_) return std::nullopt;
    // Threshold percent becomes 0..255 with truncation: 50 gives 127.
    const TWValue threshold = TWValue::Int(record_.Threshold * 255 / 100);
    return Check(session_.SetCap(ICAP_THRESHOLD, TWTY_FIX32, TWON_ONEVALUE, false, threshold), OnFailure::kB);
  }
  Outcome DynamicThreshold() {
    if (auto outcome = Set(ICAP_BITDEPTHREDUCTION, TWTY_UINT16, TWBR_DYNAMICTHRESHOLD, OnFailure::kB)) return outcome;
    TWValue brightness, contrast;
    // A failed read of either current value ends CONFIG with its mapped status.
    if (auto outcome = Current(ICAP_BRIGHTNESS, brightness)) return outcome;
    if (auto outcome = Current(ICAP_CONTRAST, contrast)) return outcome;
    // Example: Intensity 70 gives d = 20 * 20 = 400, so a current brightness 0 becomes 400;
    // Intensity 50 gives d 0 and leaves it unchanged.
    const int64_t new_brightness = Moved(brightness.ToInt(), (int64_t{record_.Intensity} - 50) * 20);
    const int64_t new_contrast = Moved(contrast.ToInt(), (int64_t{record_.Contrast} - 50) * 20);
    if (auto outcome = Set(ICAP_BRIGHTNESS, TWTY_FIX32, new_brightness, OnFailure::kB)) return outcome;
    return Set(ICAP_CONTRAST, TWTY_FIX32, new_contrast, OnFailure::kB);
  }

  // 9-13
  Outcome PixelType() {
    // Auto colour asks for RGB whatever mode was requested.
    return Set(ICAP_PIXELTYPE, TWTY_UINT16, options_.auto_colour ? TWPT_RGB : pixel_type_, OnFailure::kStop);
  }
  Outcome Compression() {
    // JPEG compression only when Compression is exactly 1.
    jpeg_ = record_.Compression == 1;
    return Set(ICAP_COMPRESSION, TWTY_UINT16, jpeg_ ? TWCP_JPEG : TWCP_NONE, OnFailure::kStop);
  }
  Outcome JpegTransfer() {
    // JPEG transfer is asked for when the 4 bit of Compression is set or JPEG compression is on;
    // an unsupported capability or sequence error counts as success.
    if ((record_.Compression & 4) == 0 && !jpeg_) return std::nullopt;
    TW_UINT32 result = session_.SetCap(PCAP_JPEGTRANSFER, TWTY_BOOL, TWON_ONEVALUE, false, TWValue::Int(TRUE));
    if (result == kTwainCapUnsupported || result == TwainResult(TWRC_FAILURE, TWCC_CAPSEQERROR)) result = 0;
    return Check(result, OnFailure::kStop);
  }
  Outcome Resolution() {
    if (auto outcome = Set(ICAP_XRESOLUTION, TWTY_FIX32, record_.Xresolution, OnFailure::kStop)) return outcome;
    return Set(ICAP_YRESOLUTION, TWTY_FIX32, record_.Yresolution, OnFailure::kStop);
  }
  Outcome VrsMode() {
    // VRS forces both working levels to 50, so step 27 sends 50 * 20 - 1000 = 0; the record keeps
    // its own values, which step 28 builds its tone curves from.
    if (!vrs_) return std::nullopt;
    intensity_ = 50;
    contrast_ = 50;
    if (auto outcome = Set(PCAP_VRSMODE, TWTY_UINT16, 2, OnFailure::kB)) return outcome;
    return Set(PCAP_VRSGAMMA, TWTY_BOOL, TRUE, OnFailure::kB);
  }

  // 14-15. The window is divided by the resolutions: one of 0 or below (a
  // source may accept it) ends CONFIG with FAIL first.
  Outcome LengthTest() {
    if (record_.Xresolution <= 0 || record_.Yresolution <= 0) return QLHARDWARE_STATUS_FAIL;
    // Window height in inches: yExtent 3300 at 300 dpi is fixed 11.0; only a window longer than
    // the current physical height turns long-document mode on.
    const TWValue window = TWValue::Div(TWValue::Int(record_.Window.yExtent), TWValue::Int(record_.Yresolution));
    TWValue bed;
    if (auto outcome = Current(ICAP_PHYSICALHEIGHT, bed)) return outcome;
    if (!TWValue::Greater(window, bed)) return std::nullopt;
    if (auto outcome = Set(PCAP_LONGDOCUMENT, TWTY_BOOL, TRUE, OnFailure::kB)) return outcome;
    return Set(PCAP_LONGDOCUMENTLIMIT, TWTY_BOOL, FALSE, OnFailure::kB);
  }
  Outcome ImageLayout() {
    _QLSCANWINDOW& window = record_.Window;
    // Extents become origin-relative in the caller's record: xPos 100 and xExtent 2650 become 0
    // and 2550, a right edge of 8.5 inches at 300 dpi.
    window.yExtent -= window.yPos;
    window.yPos = 0;
    window.xExtent -= window.xPos;
    window.xPos = 0;
    const TWValue right = TWValue::Div(TWValue::Int(window.xExtent), TWValue::Int(record_.Xresolution));
    const TWValue bottom = TWValue::Div(TWValue::Int(window.yExtent), TWValue::Int(record_.Yresolution));
    return Check(session_.SetImageLayout(TWValue::Int(0), TWValue::Int(0), right, bottom, 1, 1, 1), OnFailure::kB);
  }

  // 16-27
  Outcome Mirror() { return Set(PCAP_MIRROR, TWTY_BOOL, Bit(record_.Mirror), OnFailure::kB); }
  Outcome DoubleFeed() {
    if ((record_.AutoBack & 0x300) == 0) {
      // With neither bit of 0x300 set in AutoBack, detection goes off as an array holding 0;
      // otherwise ultrasonic detection is asked for.
      const TW_UINT32 off = session_.SetCap(CAP_DOUBLEFEEDDETECTION, TWTY_UINT16, TWON_ARRAY, true, TWValue::Int(0));
      return Check(off, OnFailure::kB);
    }
    if (auto outcome = Set(CAP_DOUBLEFEEDDETECTION, TWTY_UINT16, TWDF_ULTRASONIC, OnFailure::kB)) return outcome;
    // A nonzero ScanDirection makes the source stop and wait on a double feed; zero makes it stop.
    const TW_UINT16 response = record_.ScanDirection != 0 ? TWDP_STOPANDWAIT : TWDP_STOP;
    return Set(CAP_DOUBLEFEEDDETECTIONRESPONSE, TWTY_UINT16, response, OnFailure::kB);
  }
  Outcome Endorser() {
    if (record_.Endorser == 0) return std::nullopt;
    const bool feeder = record_.ScanHardware == QLSCANHRDW_ADF || record_.ScanHardware == QLSCANHRDW_SHEETFED;
    // Automatic feed is set TRUE only for non-feeder hardware.
    if (auto outcome = Set(CAP_AUTOFEED, TWTY_BOOL, Bit(!feeder), OnFailure::kB)) return outcome;
    return Set(PCAP_ENDORSER, TWTY_UINT16, record_.Endorser, OnFailure::kB);
  }
  Outcome AutoCrop() {
    // The auto-crop option drives both border and length detection.
    if (auto outcome = Set(ICAP_AUTOMATICBORDERDETECTION, TWTY_BOOL, Bit(options_.auto_crop), OnFailure::kB)) {
      return outcome;
    }
    return Set(ICAP_AUTOMATICLENGTHDETECTION, TWTY_BOOL, Bit(options_.auto_crop), OnFailure::kB);
  }
  Outcome AutoDeskew() { return Set(ICAP_AUTOMATICDESKEW, TWTY_BOOL, Bit(options_.auto_deskew), OnFailure::kB); }
  Outcome AutoColour() { return Set(ICAP_AUTOMATICCOLORENABLED, TWTY_BOOL, Bit(options_.auto_colour), OnFailure::kB); }
  Outcome BlankPages() {
    const TW_INT32 discard = options_.blank_page_removal != 0 ? TWBP_AUTO : TWBP_DISABLE;
    return Set(ICAP_AUTODISCARDBLANKPAGES, TWTY_INT32, discard, OnFailure::kB);
  }
  Outcome EdgeCleanup() { return Set(PCAP_EDGECLEANUP, TWTY_INT32, Bit(options_.edge_cleanup), OnFailure::kB); }
  // The filter is sent again even when step 8 sent it.
  Outcome Filter() { return Set(ICAP_FILTER, TWTY_UINT16, filter_, OnFailure::kB); }
  Outcome Rotation() {
    switch (options_.rotate_image) {
      case 1:
      case 2:
      // Values 1 to 3 are quarter turns of 90, 180 and 270 degrees; 4 is automatic rotation; any
      // other value sends 0.
      case 3: return Set(ICAP_ROTATION, TWTY_FIX32, options_.rotate_image * 90, OnFailure::kB);
      case 4: return Set(ICAP_AUTOMATICROTATE, TWTY_BOOL, TRUE, OnFailure::kB);
      default: return Set(ICAP_ROTATION, TWTY_FIX32, 0, OnFailure::kB);
    }
  }
  Outcome FlipBackSide() {
    // Nothing is sent under automatic rotation or for a negative option value.
    if (options_.rotate_image == 4 || options_.flip_back_side < 0) return std::nullopt;
    return Set(PCAP_FLIPBACKSIDE, TWTY_BOOL, Bit(options_.flip_back_side), OnFailure::kB);
  }
  Outcome BrightnessContrast() {
    // Skipped for a black-and-white request without auto colour on the dynamic path. Levels map
    // linearly: 50 gives 0, 75 gives 500, 100 gives 1000.
    if (dynamic_threshold_ && pixel_type_ == TWPT_BW && !options_.auto_colour) return std::nullopt;
    if (auto outcome = Set(ICAP_BRIGHTNESS, TWTY_FIX32, int64_t{intensity_} * 20 - 1000, OnFailure::kB)) {
      return outcome;
    }
    return Set(ICAP_CONTRAST, TWTY_FIX32, int64_t{contrast_} * 20 - 1000, OnFailure::kB);
  }

  // 28: the response tables of the VRS mode.
  Outcome ResponseTables() {
    if (!vrs_) return std::nullopt;
    // Bit 11 of AutoBack selects overscan.
    if (auto outcome = Set(ICAP_OVERSCAN, TWTY_UINT16, (record_.AutoBack >> 11) & 1, OnFailure::kB)) return outcome;
    if (pixel_type_ != TWPT_GRAY && pixel_type_ != TWPT_RGB) return std::nullopt;
    const bool tune = ToneTuningOn();
    BYTE tables[3][256];
    // Gray builds one table with channel 0; RGB builds three with channels 1 to 3.
    const int channels = pixel_type_ == TWPT_GRAY ? 1 : 3;
    for (int c = 0; c < channels; ++c) {
      engine_.BuildToneTable(channels == 1 ? 0 : c + 1, &record_, tables[c], 256);
      // Registry tuning is applied on top of each built table.
      if (tune) TuneToneTable(tables[c], record_.Intensity, record_.Contrast);
    }
    TW_ELEMENT8 response[256];
    for (int i = 0; i < 256; ++i) {
      const int green = channels == 1 ? 0 : 1;
      const int blue = channels == 1 ? 0 : 2;
      // Each element holds its index and the red, green and blue outputs; gray repeats table 0 in
      // all three.
      response[i] = TW_ELEMENT8{static_cast<TW_UINT8>(i), tables[0][i], tables[green][i], tables[blue][i]};
    }
    const TW_UINT32 result = channels == 1 ? session_.SetGrayResponse(response) : session_.SetRGBResponse(response);
    return Check(result, OnFailure::kB);
  }

  // 29: FAIL for an exception in the source, OK whatever else happens.
  _QLSTATUS FinalFeeder() {
    // The feeder setting of step 5 is sent once more after every other step.
    const TW_UINT32 result = session_.SetCap(CAP_FEEDERENABLED, TWTY_BOOL, TWON_ONEVALUE, false,
                                             TWValue::Int(Bit(record_.ScanHardware == QLSCANHRDW_ADF)));
    return result == kTwainBummer ? QLHARDWARE_STATUS_FAIL : QLHARDWARE_STATUS_OK;
  }

  CTWAINwrap& engine_;
  CTWAINSession& session_;
  // The caller's record; steps 7 and 15 change it.
  _QLSCANINFO& record_;
  const ScanOptions options_;
  const TW_UINT16 pixel_type_;
  const TW_UINT16 filter_;
  const bool vrs_;
  // Set by the constructor from BDR 2 or by step 8 from the source; read by steps 8 and 27.
  bool dynamic_threshold_;
  bool jpeg_ = false;
  // Working copies of the record's levels that step 13 may overwrite.
  LONG intensity_;
  LONG contrast_;
};

}  // namespace

_QLSTATUS CTWAINwrap::Config(_QLSCANINFO* record) {
  CTWAINSession* session = Session();
  // A missing session or record fails; each call runs a fresh set of steps.
  if (!session || !record) return QLHARDWARE_STATUS_FAIL;
  return ConfigRun(*this, *session, *record).Run();
}
