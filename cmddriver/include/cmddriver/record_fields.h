// Field tables of the C API's records: one {name, member} row per field, in
// record order, shared by every dump of the record. A dump walks the table
// and keeps its own prefix, level and layout; a row reads its member as the
// dumps print it, an int (fields of up to 32 bits, signed ones sign-extended).
#pragma once

#include <iterator>

#include "cmddriver/records.h"

namespace cmddriver {

template <class Record>
struct RecordField {
  const char* name;
  int (*read)(const Record&);
};

// The row of `member` of `Record`, named as the member.
// clang-format off
#define MK900_FIELD(Record, member) \
  cmddriver::RecordField<Record> { #member, [](const Record& r) { return static_cast<int>(r.member); } }
// clang-format on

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

}  // namespace cmddriver
