// Field tables of the C API's records: one {name, member} row per numeric
// field a dump shows, in record order, shared by every dump of the record. A
// dump walks the table and keeps its own prefix, level and layout (text and
// array fields it writes itself). A row reads its member as the dumps pass
// it to printf, an int (fields of up to 32 bits, signed ones sign-extended),
// and names the conversion of the dumps that show each value its own way.
#pragma once

#include <cstdio>
#include <iterator>

#include "cmddriver/debug_log.h"
#include "cmddriver/records.h"

namespace cmddriver {

template <class Record>
struct RecordField {
  const char* name;
  int (*read)(const Record&);
  const char* format = "%d";
};

// The row of `member` of `Record`, named as the member; MK900_FIELD_AS with
// the value's own printf conversion.
// clang-format off
#define MK900_FIELD(Record, member) \
  cmddriver::RecordField<Record> { #member, [](const Record& r) { return static_cast<int>(r.member); } }
#define MK900_FIELD_AS(Record, member, value_format) \
  cmddriver::RecordField<Record> { #member, [](const Record& r) { return static_cast<int>(r.member); }, value_format }
// clang-format on

// Writes "<name> = <value>" at `level` for each row of `fields`, the value in
// the row's conversion.
template <class Record, size_t N>
void dump_fields(DWORD level, const RecordField<Record> (&fields)[N], const Record& record) {
  for (const auto& field : fields) {
    char value[16];
    std::snprintf(value, sizeof(value), field.format, field.read(record));
    DebugPrint(level, "%s = %s", field.name, value);
  }
}

// ScanParam, the reserved bytes left out.
inline constexpr RecordField<ScanParam> kScanParamFields[] = {
    MK900_FIELD(ScanParam, Left),
    MK900_FIELD(ScanParam, Top),
    MK900_FIELD(ScanParam, Width),
    MK900_FIELD(ScanParam, Length),
    MK900_FIELD(ScanParam, PixelNum),
    MK900_FIELD(ScanParam, LineNum),
    MK900_FIELD(ScanParam, ScanMode),
    MK900_FIELD(ScanParam, ScanMethod),
    MK900_FIELD(ScanParam, BitsPerPixel),
    MK900_FIELD(ScanParam, ScanSpeed),
    MK900_FIELD(ScanParam, Contrast),
    MK900_FIELD(ScanParam, Brightness),
    MK900_FIELD(ScanParam, HTPatternNo),
    MK900_FIELD(ScanParam, Highlight),
    MK900_FIELD(ScanParam, Shadow),
    MK900_FIELD(ScanParam, ColorFilter),
    MK900_FIELD(ScanParam, Invert),
    MK900_FIELD(ScanParam, IntelligentMultiFeedStyle),
    MK900_FIELD(ScanParam, ExtScanParam),
    MK900_FIELD(ScanParam, RExp),
    MK900_FIELD(ScanParam, GExp),
    MK900_FIELD(ScanParam, BExp),
    MK900_FIELD(ScanParam, Xres),
    MK900_FIELD(ScanParam, YRes),
    MK900_FIELD(ScanParam, RGain),
    MK900_FIELD(ScanParam, GGain),
    MK900_FIELD(ScanParam, BGain),
    MK900_FIELD(ScanParam, lensPosition),
    MK900_FIELD(ScanParam, BGline),
    MK900_FIELD(ScanParam, byTotalPages),
    MK900_FIELD(ScanParam, CompressionArg),
    MK900_FIELD(ScanParam, HiWordLength),
    MK900_FIELD(ScanParam, HiWordLineNum),
    MK900_FIELD(ScanParam, UltraSonicIntension),
    MK900_FIELD(ScanParam, EnableBatchScan),
    MK900_FIELD(ScanParam, wPaperLength),
    MK900_FIELD(ScanParam, ExtIndex),
    MK900_FIELD(ScanParam, ExtSize),
};
static_assert(std::size(kScanParamFields) == 38);

// ScannerAbility: the numbers after its model and firmware texts.
inline constexpr RecordField<ScannerAbility> kScannerAbilityFields[] = {
    MK900_FIELD(ScannerAbility, OpticalRes),
    MK900_FIELD(ScannerAbility, MaxXRes),
    MK900_FIELD(ScannerAbility, MaxYRes),
    MK900_FIELD_AS(ScannerAbility, DataWidth, "0x%02X"),
    MK900_FIELD(ScannerAbility, HasExtendAbility),
    MK900_FIELD_AS(ScannerAbility, ImageType, "0x%02X"),
    MK900_FIELD_AS(ScannerAbility, ScanMethod, "0x%2X"),
    MK900_FIELD(ScannerAbility, FlatbedMaxWidth),
    MK900_FIELD(ScannerAbility, FlatbedMaxLength),
    MK900_FIELD(ScannerAbility, HalftoneNum),
    MK900_FIELD(ScannerAbility, HighShadow),
    MK900_FIELD(ScannerAbility, Invert),
    MK900_FIELD(ScannerAbility, TransparencyMaxWidth),
    MK900_FIELD(ScannerAbility, TransparencyMaxLength),
    MK900_FIELD(ScannerAbility, ButtonNumber),
};

// ScannerAbilityEx: the numbers between its halftone indexes and its reserved bytes.
inline constexpr RecordField<ScannerAbilityEx> kScannerAbilityExFields[] = {
    MK900_FIELD_AS(ScannerAbilityEx, ScannerCapability, "0x%08x"),
    MK900_FIELD_AS(ScannerAbilityEx, DriverFunctionSupport, "0x%08x"),
    MK900_FIELD(ScannerAbilityEx, FlatbedMaxWidth),
    MK900_FIELD(ScannerAbilityEx, FlatbedMaxLength),
    MK900_FIELD(ScannerAbilityEx, ADFMaxWidth),
    MK900_FIELD(ScannerAbilityEx, ADFMaxLength),
    MK900_FIELD(ScannerAbilityEx, OpticalRes),
    MK900_FIELD(ScannerAbilityEx, MaxGrayXRes),
    MK900_FIELD(ScannerAbilityEx, MaxGrayYRes),
    MK900_FIELD(ScannerAbilityEx, MaxColorXRes),
    MK900_FIELD(ScannerAbilityEx, MaxColorYRes),
    MK900_FIELD_AS(ScannerAbilityEx, ImageType, "0x%04x"),
    MK900_FIELD_AS(ScannerAbilityEx, ScanMethod, "0x%04x"),
    MK900_FIELD(ScannerAbilityEx, ChannelsPerPixel),
    MK900_FIELD(ScannerAbilityEx, BitsPerChannel),
    MK900_FIELD(ScannerAbilityEx, HalftoneNum),
    MK900_FIELD(ScannerAbilityEx, ErrorDiffusionNum),
    MK900_FIELD(ScannerAbilityEx, LineartPixelBound),
    MK900_FIELD(ScannerAbilityEx, GrayPixelBound),
    MK900_FIELD(ScannerAbilityEx, ColorPixelBound),
    MK900_FIELD(ScannerAbilityEx, HalftonePixelBound),
    MK900_FIELD(ScannerAbilityEx, ErrorDiffusionPixelBound),
    MK900_FIELD(ScannerAbilityEx, Gray4bitsPixelBound),
    MK900_FIELD_AS(ScannerAbilityEx, ScannerCapability2, "0x%08x"),
    MK900_FIELD_AS(ScannerAbilityEx, DriverFunctionSupport2, "0x%08x"),
    MK900_FIELD(ScannerAbilityEx, TransparencyMaxWidth),
    MK900_FIELD(ScannerAbilityEx, TransparencyMaxLength),
    MK900_FIELD(ScannerAbilityEx, MaxShadingTarget),
    MK900_FIELD(ScannerAbilityEx, ButtonNumber),
    MK900_FIELD(ScannerAbilityEx, ExtIndex),
    MK900_FIELD_AS(ScannerAbilityEx, YCbCrCapability, "0x%02x"),
    MK900_FIELD(ScannerAbilityEx, UltraSonicSensorCount),
    MK900_FIELD_AS(ScannerAbilityEx, ScannerCapability3, "0x%08x"),
};

// EdgeData: the numbers before its shading targets.
inline constexpr RecordField<EdgeData> kEdgeDataFields[] = {
    MK900_FIELD(EdgeData, FBLeading),     MK900_FIELD(EdgeData, FBLeftSide),
    MK900_FIELD(EdgeData, ADF_Leading),   MK900_FIELD(EdgeData, ADF_ReverseLeading),
    MK900_FIELD(EdgeData, ADF_Side),      MK900_FIELD(EdgeData, ADF_ReverseSide),
    MK900_FIELD(EdgeData, bySensorIndex),
};

}  // namespace cmddriver
