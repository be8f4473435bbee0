// What the partner scanner's configuration plug-in stand-in and the tests
// that pair with it agree on: the files of its variants, its call log,
// the slot that emits its signals and its panels' tab names.
#pragma once

namespace partner_panel {

// The built variants, in the build's library folder.
inline constexpr char kNormalLibrary[] = "libPartnerPanel.so";
// getDocPanelUI gives one widget for every index.
inline constexpr char kSameWidgetLibrary[] = "libPartnerPanelSameWidget.so";
// isValid() is false.
inline constexpr char kInvalidLibrary[] = "libPartnerPanelInvalid.so";
// A shared library that is no Qt plug-in.
inline constexpr char kPlainLibrary[] = "libPartnerPanelPlain.so";

// The root object's property that lists its calls, oldest first:
// "setModule_Instance", "setGuid:<text>", "notifyChanged".
inline constexpr char kCallsProperty[] = "calls";
// The root object's slot that emits each of its four signals once.
inline constexpr char kEmitSignalsSlot[] = "emitEachSignal";

inline constexpr const char* kCfgTabNames[] = {"Feeder &settings", "Feeder &care"};
inline constexpr char kDocTabName[] = "Feeder &documents";
inline constexpr char kImgTabName[] = "Feeder &images";
// The object name of its advanced widget.
inline constexpr char kAdvancedWidget[] = "partnerAdvanced";

}  // namespace partner_panel
