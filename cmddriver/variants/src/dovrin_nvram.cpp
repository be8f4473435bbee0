// CDovrin: the core's NVM operations over the device's NVRAM stream of tagged
// records. Each operation reads the whole stream, changes its records in
// place and writes the whole stream back; the core's NvmData record is
// translated to and from the records by the table below.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>

#include "cmddriver/debug_log.h"
#include "cmddriver/driver_clock.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/io_object.h"
#include "cmddriver/record_fields.h"
#include "cmddriver/scan_modes.h"
#include "cmddriver/variants/dovrin.h"
#include "cmddriver/variants/dovrin_protocol.h"
#include "cmddriver/variants/tag_records.h"
#include "mk900/family3.h"

namespace {

// How an NVRAM record maps onto a field of NvmData.
enum class FieldKind {
  text,     // bytes, at most the field and the record's value
  scalar,   // an integer of the field's width
  seconds,  // the record holds seconds, the field minutes
};

// One row of kNvmFields: the NVRAM tag, how its value converts, and the offset and width of its
// NvmData field, both taken from the struct by the macro.
struct NvmField {
  DWORD tag;
  FieldKind kind;
  size_t offset;
  size_t width;
  bool written;  // Write_NVM_Data writes it (the edges only Send_Edge_Data)
};

// offsetof and sizeof tie each row to NvmData, so resizing or moving a field updates the table
// without edits here.
#define NVM_FIELD(tag, kind, field, written) \
  NvmField { tag, FieldKind::kind, offsetof(NvmData, field), sizeof(NvmData::field), written }
// Read_NVM_Data fills the field of every row, while Write_NVM_Data writes only rows marked true,
// so the six edge records keep what the device holds. Both skip tags absent from the table.
constexpr NvmField kNvmFields[] = {
    NVM_FIELD(0x10001, text, SN, true),
    NVM_FIELD(0x10002, text, FormalName, true),
    NVM_FIELD(0x10003, text, IdentifyInfo, true),
    NVM_FIELD(0x10004, scalar, FlatbedScanCount, true),
    NVM_FIELD(0x10005, scalar, ADFSingleModeScanCount, true),
    NVM_FIELD(0x10006, scalar, ADFDuplexModeScanCount, true),
    NVM_FIELD(0x10007, scalar, PadScanCount, true),
    NVM_FIELD(0x10008, scalar, RollerCount, true),
    NVM_FIELD(0x10009, scalar, MultifeedCount, true),
    NVM_FIELD(0x1000A, scalar, JamCount, true),
    NVM_FIELD(0x1000B, scalar, LeadingEdgeFlatbed, false),
    NVM_FIELD(0x1000C, scalar, SideEdgeFlatbed, false),
    NVM_FIELD(0x1000D, scalar, LeadingEdgeADFFrontPage, false),
    NVM_FIELD(0x1000E, scalar, SideEdgeADFFrontPage, false),
    NVM_FIELD(0x1000F, scalar, LeadingEdgeADFRearPage, false),
    NVM_FIELD(0x10010, scalar, SideEdgeADFRearPage, false),
    NVM_FIELD(0x10011, seconds, PowerSavingTime, true),
    NVM_FIELD(0x10012, scalar, BornYear, true),
    NVM_FIELD(0x10013, scalar, BornMonth, true),
    NVM_FIELD(0x10014, scalar, BornDay, true),
    NVM_FIELD(0x10015, scalar, FirstScanYear, true),
    NVM_FIELD(0x10016, scalar, FirstScanMonth, true),
    NVM_FIELD(0x10017, scalar, FirstScanDay, true),
};
#undef NVM_FIELD

// A linear search that returns the first row with the tag, or nullptr for records the table does
// not cover.
const NvmField* field_of(DWORD tag) {
  for (const NvmField& f : kNvmFields) {
    if (f.tag == tag) return &f;
  }
  return nullptr;
}

constexpr uint64_t kSecondsPerMinute = 60;

// NVRAM tags the operations change beyond the table.
constexpr DWORD kTagSerialNumber = 0x10001;
// These name the same tags as the table's rows. Initialize_NVM uses them to select records, taking
// the spans from kTagIdentity to kTagLastCounter and from kTagFirstScanYear to kTagFirstScanDay
// whole.
constexpr DWORD kTagProductName = 0x10002;
constexpr DWORD kTagIdentity = 0x10003;
constexpr DWORD kTagLastCounter = 0x1000A;
constexpr DWORD kTagPowerSavingTime = 0x10011;
constexpr DWORD kTagBornYear = 0x10012;
constexpr DWORD kTagBornMonth = 0x10013;
constexpr DWORD kTagBornDay = 0x10014;
constexpr DWORD kTagFirstScanYear = 0x10015;
constexpr DWORD kTagFirstScanDay = 0x10017;
constexpr DWORD kTagVendorName = 0x10024;
constexpr DWORD kTagMacAddress = 0x10025;
constexpr DWORD kTagHostName = 0x10026;
// Written in seconds, so Read_NVM_Data then reports it as 15 minutes.
constexpr uint64_t kInitialPowerSavingSeconds = 900;
// Initialize_NVM writes this as the vendor name text.
constexpr std::string_view kEngineFirm = "Corvex";
// The calibration groups by sensor position (SelectedCCD 1-5): densities per
// channel at G + c, pre-gamma samples at G + 4 + c, their standards at G + 8 + c.
constexpr DWORD kCalibrationGroups[] = {0x10018, 0x1002D, 0x10039, 0x10045, 0x10051};
// Grey mode writes channel index 3, and colour channels 1 to 3 become 0 to 2. For SelectedCCD 2,
// colour, channel 1, the count is in 0x1002D, the samples in 0x10031 and the standards in 0x10035.
constexpr DWORD kGreyChannel = 3;
constexpr DWORD kSamplesOffset = 4;
constexpr DWORD kStandardsOffset = 8;

// Only the field's width is copied into a zeroed 64-bit value, so narrower fields come back
// zero-extended.
uint64_t load_field(const NvmData& data, const NvmField& f) {
  uint64_t value = 0;
  std::memcpy(&value, reinterpret_cast<const BYTE*>(&data) + f.offset, f.width);  // little-endian host
  return value;
}

// Only the low width bytes are kept: a 2-byte field given 0x12345 stores 0x2345.
void store_field(NvmData& data, const NvmField& f, uint64_t value) {
  std::memcpy(reinterpret_cast<BYTE*>(&data) + f.offset, &value, f.width);  // the low bytes
}

// A text record's value: zeroed, then at most its size of `text`.
void set_text(BYTE* record, const void* text, size_t length) {
  const TagHeader head = ReadTagHeader(record);
  std::memset(TagValue(record), 0, head.dwDataSize);
  std::memcpy(TagValue(record), text, std::min<size_t>(length, head.dwDataSize));
}

// Clears the whole value whatever the record's type, using its header's data size as the length.
void zero_value(BYTE* record) { std::memset(TagValue(record), 0, ReadTagHeader(record).dwDataSize); }

}  // namespace

// Reads the whole NVRAM stream into `stream` and dumps it to the log. On failure, the text for the
// step reached is logged with the current gErrorCode.
BOOL CDovrin::GetNvramStreamData(DovrinBlock& stream) {
  DovrinReadStep step = DovrinReadStep::size;
  if (!CUSB_Dovrin::ReadSizedBlock(RawRead(), dovrin::kFnReadNvram, stream, step)) {
    static constexpr const char* kTexts[] = {" Read Length error", " Read Length error", "Allocate pBuffer",
                                             "Read Data Stream"};
    DebugPrint(1, "CDovrin::GetNvramStreamData %s error=%d", kTexts[static_cast<int>(step)], gErrorCode.load());
    return FALSE;
  }
  DebugPrint(6, "NVRAM from FW:");
  DumpTagStream(stream.data.get(), stream.length, TagStream::nvram);
  return TRUE;
}

// Sends the buffer back as it stands, with its length narrowed to 32 bits. Callers change records
// only in place, so record sizes and order stay as they were read.
BOOL CDovrin::WriteNvramStream(const DovrinBlock& stream) {
  return Send(dovrin::kFnWriteNvram, 0, stream.data.get(), static_cast<DWORD>(stream.length));
}

// Runs body with access held for its whole length. Body returns nullptr on success or a failure
// text, which is logged through errorFormat with gErrorCode. When access cannot be had, body does
// not run.
BOOL CDovrin::Operation(const char* name, const char* errorFormat, const std::function<const char*()>& body) {
  const AccessScope access(*this, name);
  if (!access) return FALSE;
  const char* failed = body();
  if (failed == nullptr) return TRUE;
  DebugPrint(1, errorFormat, failed, gErrorCode.load());
  return FALSE;
}

BOOL CDovrin::Read_NVM_Data(NvmData* data) {
  DebugPrint(5, "CDovrin::Read_NVM_Data, pNvmDat = 0x%08x", cmddriver::low32(data));
  // Null is refused before access is taken, with gErrorCode set.
  if (data == nullptr) {
    gErrorCode = kErrBadValue;
    return FALSE;
  }
  const BOOL result = Operation("CDovrin::Read_NVM_Data", "CDovrin::Read_NVM_Data %s error=%d", [&] {
    // The record is zeroed first, so a field whose NVRAM record is missing reads as 0 or an empty
    // text.
    std::memset(data, 0, sizeof *data);
    DovrinBlock stream;
    if (!GetNvramStreamData(stream)) return "GetNvramStreamData";
    TagWalker walker(stream.data.get(), stream.length);
    while (const BYTE* record = walker.next()) {
      const NvmField* f = field_of(ReadTagHeader(record).dwTagIndex);
      if (f == nullptr) continue;
      if (f->kind == FieldKind::text) {
        // The shorter of field and record is copied, so a longer record is cut at the field's
        // width.
        const size_t n = std::min<size_t>(f->width, ReadTagHeader(record).dwDataSize);
        std::memcpy(reinterpret_cast<BYTE*>(data) + f->offset, TagValue(record), n);
      } else {
        const uint64_t value = GetTagScalar(record);
        // Seconds become whole minutes, rounding down: 900 gives 15 and 119 gives 1.
        store_field(*data, *f, f->kind == FieldKind::seconds ? value / kSecondsPerMinute : value);
      }
    }
    // The cast gives this return the same type as the text return above, which the lambda's return
    // type deduction requires.
    return static_cast<const char*>(nullptr);
  });
  DebugPrint(5, "CDovrin::Read_NVM_Data =%d", result);
  return result;
}

// The WORD argument is not used. The stream is read, only table rows marked written are replaced
// from data, and the whole stream is sent back.
BOOL CDovrin::Write_NVM_Data(NvmData* data, WORD) {
  DebugPrint(5, "CDovrin::Write_NVM_Data, pNvmDat = 0x%08x", cmddriver::low32(data));
  if (data == nullptr) {
    gErrorCode = kErrBadValue;
    return FALSE;
  }
  const BOOL result = Operation("CDovrin::Write_NVM_Data", "CDovrin::Write_NVM_Data %s error=%d", [&] {
    DovrinBlock stream;
    DovrinReadStep step = DovrinReadStep::size;
    if (!CUSB_Dovrin::ReadSizedBlock(RawRead(), dovrin::kFnReadNvram, stream, step)) {
      // Only an allocation failure has its own text; size and data failures both report the length
      // read.
      return step == DovrinReadStep::allocate ? "Allocate pBuffer" : "Read NVRAM length";
    }
    // A device without an NVRAM stream keeps nothing to write.
    if (stream.length == 0) return static_cast<const char*>(nullptr);
    TagWalker walker(stream.data.get(), stream.length);
    while (const BYTE* found = walker.next()) {
      BYTE* record = const_cast<BYTE*>(found);  // the walk is over our own buffer
      const NvmField* f = field_of(ReadTagHeader(record).dwTagIndex);
      if (f == nullptr || !f->written) continue;
      if (f->kind == FieldKind::text) {
        const size_t n = std::min<size_t>(f->width, ReadTagHeader(record).dwDataSize);
        std::memcpy(TagValue(record), reinterpret_cast<const BYTE*>(data) + f->offset, n);
      } else {
        // Minutes are turned back into seconds, so 15 gives 900.
        const uint64_t value = load_field(*data, *f);
        SetTagScalar(record, f->kind == FieldKind::seconds ? value * kSecondsPerMinute : value);
      }
    }
    return WriteNvramStream(stream) ? nullptr : "Write NVRAM";
  });
  DebugPrint(5, "CDovrin::Write_NVM_Data =%d", result);
  return result;
}

// Fills a fresh NVRAM from the caller's serial number and MAC address, the product name, today's
// date and fixed defaults. Records it does not select, such as the edges and calibration, keep
// their values.
BOOL CDovrin::Initialize_NVM(void* init) {
  DebugPrint(5, "CDovrin::Initialize_NVM, pNvmDat = 0x%08x", cmddriver::low32(init));
  if (init == nullptr) {
    gErrorCode = kErrBadValue;
    return FALSE;
  }
  // A short record reads as zeros beyond its size.
  NvmInitData in{};
  // DataSize is read from the caller's record before the copy, and at most sizeof in bytes are
  // taken, so a larger record is cut and a smaller one leaves the rest zero.
  const DWORD given = static_cast<const NvmInitData*>(init)->DataSize;
  std::memcpy(&in, init, std::min<size_t>(given, sizeof in));
  DebugPrint(2, "pNvmData->DataSize=%d", in.DataSize);
  DebugPrint(2, "pNvmData->SN=%.24s", in.SN);
  DebugPrint(2, "pNvmData->EN=%.16s", in.EN);
  const BYTE* mac = in.MacAddress;
  DebugPrint(2, "%d-%d-%d-%d-%d-%d", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  // The date and host name are worked out before access is taken, so they do not depend on the
  // device's answers.
  const cmddriver::LocalDate today = cmddriver::driver_clock().today();
  const std::string_view product =
      mk900::family3_product_name(pSelectedDevice.Info.Link.Usb.wVendorID, pSelectedDevice.Info.Link.Usb.wProductID);
  char host[64];
  // The host name is the product name followed by the last three MAC bytes in lowercase hex:
  // product AB with bytes 0x1a, 0x2b and 0x3c gives AB1a2b3c. snprintf cuts anything past 63
  // characters.
  std::snprintf(host, sizeof host, "%.*s%02x%02x%02x", static_cast<int>(product.size()), product.data(), mac[3], mac[4],
                mac[5]);

  const BOOL result = Operation("CDovrin::Initialize_NVM", "CDovrin::Initialize_NVM %s error=%d", [&] {
    DovrinBlock stream;
    DovrinReadStep step = DovrinReadStep::size;
    if (!CUSB_Dovrin::ReadSizedBlock(RawRead(), dovrin::kFnReadNvram, stream, step)) {
      static constexpr const char* kTexts[] = {"Read NVRAM length", "Read NVRAM length", "Cannot allocate pbyNVRAMData",
                                               "Read NVRAM error"};
      return kTexts[static_cast<int>(step)];
    }
    TagWalker walker(stream.data.get(), stream.length);
    while (const BYTE* found = walker.next()) {
      BYTE* record = const_cast<BYTE*>(found);  // the walk is over our own buffer
      const DWORD tag = ReadTagHeader(record).dwTagIndex;
      // Each record is matched by tag alone, and set_text clears the whole value before copying,
      // so a shorter text leaves no old bytes behind.
      if (tag == kTagSerialNumber) {
        set_text(record, in.SN, sizeof in.SN);
      } else if (tag == kTagProductName) {
        set_text(record, product.data(), product.size());
      } else if ((tag >= kTagIdentity && tag <= kTagLastCounter) ||
                 (tag >= kTagFirstScanYear && tag <= kTagFirstScanDay)) {
        // The identity text, the scan counters and the first-scan date all start at zero.
        zero_value(record);
      } else if (tag == kTagPowerSavingTime) {
        SetTagScalar(record, kInitialPowerSavingSeconds);
      } else if (tag == kTagBornYear) {
        // The born date is today's date from the driver clock, taken once before the walk.
        SetTagScalar(record, today.year);
      } else if (tag == kTagBornMonth) {
        SetTagScalar(record, today.month);
      } else if (tag == kTagBornDay) {
        SetTagScalar(record, today.day);
      } else if (tag == kTagVendorName) {
        set_text(record, kEngineFirm.data(), kEngineFirm.size());
      } else if (tag == kTagMacAddress) {
        set_text(record, in.MacAddress, sizeof in.MacAddress);
      } else if (tag == kTagHostName) {
        set_text(record, host, std::strlen(host));
      }
    }
    return WriteNvramStream(stream) ? nullptr : "Write NVRAM";
  });
  DebugPrint(5, "CDovrin::Initialize_NVM =%d", result);
  return result;
}

// The scan method picks which pair of edge records to set. Any other method leaves pair empty, and
// the stream is then read and written back unchanged.
BOOL CDovrin::Send_Edge_Data(EdgeData* edge, BYTE ScanMethod) {
  DebugPrint(5, "CDovrin::Send_Edge_Data in");
  if (edge == nullptr) {
    gErrorCode = kErrBadValue;
    return FALSE;
  }
  for (const auto& field : cmddriver::kEdgeDataFields)
    DebugPrint(2, "pEdgeData->%s = %u", field.name, field.read(*edge));
  for (int i = 0; i < 3; ++i) DebugPrint(2, "pEdgeData->wShadingTarget[%d] = %u", i, edge->wShadingTarget[i]);
  // The leading and side edges of the method's sensor position.
  struct Pair {
    DWORD leadingTag, sideTag;
    WORD leading, side;
  };
  std::optional<Pair> pair;
  switch (ScanMethod) {
    case kScanMethodFlatbed: pair = Pair{0x1000B, 0x1000C, edge->FBLeading, edge->FBLeftSide}; break;
    case kScanMethodFeederFront: pair = Pair{0x1000D, 0x1000E, edge->ADF_Leading, edge->ADF_Side}; break;
    case kScanMethodFeederRear: pair = Pair{0x1000F, 0x10010, edge->ADF_ReverseLeading, edge->ADF_ReverseSide}; break;
    default: break;
  }
  const BOOL result = Operation("CDovrin::Send_Edge_Data", "CDovrin::Send_Edge_Data. %s error=%d", [&] {
    DovrinBlock stream;
    if (!GetNvramStreamData(stream)) return "GetNvramStreamData";
    if (pair) {
      // Both records get the caller's 16-bit values, and every other record keeps what the device
      // sent.
      SetTagScalar(FindTagRecord(stream.data.get(), stream.length, pair->leadingTag), pair->leading);
      SetTagScalar(FindTagRecord(stream.data.get(), stream.length, pair->sideTag), pair->side);
    }
    return WriteNvramStream(stream) ? nullptr : "Write NVRAM";
  });
  DebugPrint(5, "CDovrin::Send_Edge_Data =%d", result);
  return result;
}

// Only the gamma member of structure 2 is handled, and every other pair returns TRUE without
// touching the device. The last argument is not used.
BOOL CDovrin::Set_Member_Of_Structure(DWORD enuStructureTag, DWORD enuMemberTag, void* data, DWORD dwDataLength,
                                      DWORD*) {
  constexpr DWORD kGammaStructure = 2;
  constexpr DWORD kGammaMember = 2;
  if (enuStructureTag != kGammaStructure || enuMemberTag != kGammaMember) return TRUE;
  DebugPrint(5, "CDovrin::Set_Member_Of_Structure in");
  if (data == nullptr) {
    gErrorCode = kErrBadValue;
    return FALSE;
  }
  // A length that does not hold the selector itself is refused before it
  // is read.
  if (dwDataLength != 0 && dwDataLength < sizeof(GammaIndex)) {
    DebugPrint(1, "CDovrin::Set_Member_Of_Structure. %u bytes, no selector", dwDataLength);
    gErrorCode = kErrBadValue;
    return FALSE;
  }
  GammaIndex index{};
  std::memcpy(&index, data, sizeof index);
  // n is the number of 16-bit values that follow the selector twice over: the samples first, then
  // the standards.
  const DWORD n = index.SamplesPerGroup();
  // The selector, then n samples and n standard values of 16 bits; a length
  // of 0 means the caller did not give one.
  const DWORD needed = sizeof index + 4 * n;
  // With 100 samples, the buffer needs the selector plus 400 bytes. A zero length skips both
  // checks, so the caller must then supply that much data.
  if (dwDataLength != 0 && dwDataLength < needed) {
    DebugPrint(1, "CDovrin::Set_Member_Of_Structure. %u bytes for %u samples", dwDataLength, n);
    gErrorCode = kErrBadValue;
    return FALSE;
  }
  DebugPrint(2, "pGammaIndex->SelectedCCD = %u", index.SelectedCCD());
  DebugPrint(2, "pGammaIndex->SelectedChannel = %u", index.SelectedChannel());
  DebugPrint(2, "pGammaIndex->SelectedMode = %u", index.SelectedMode());
  DebugPrint(2, "pGammaIndex->BitsPerSample = %u", index.BitsPerSample());
  DebugPrint(2, "pGammaIndex->SamplesPerGroup = %u", n);
  DebugPrint(2, "pGammaIndex->ResDenominator = %u", index.ResDenominator());
  DebugPrint(2, "pGammaIndex->SelectedSeg = %u", index.SelectedSeg());
  const BYTE* values = static_cast<const BYTE*>(data) + sizeof index;
  // memcpy reads each 16-bit value without relying on its alignment in the caller's buffer.
  auto sample = [&](DWORD i) {
    WORD v = 0;
    std::memcpy(&v, values + 2 * i, sizeof v);
    return v;
  };

  const BOOL result =
      Operation("CDovrin::Set_Member_Of_Structure", "CDovrin::Set_Member_Of_Structure %s error=%d", [&] {
        DovrinBlock stream;
        if (!GetNvramStreamData(stream)) return "GetNvramStreamData";
        BYTE* s = stream.data.get();
        const BYTE ccd = index.SelectedCCD();
        const bool grey = index.SelectedMode() == 0;
        const BYTE channel = index.SelectedChannel();
        // A sensor position outside 1 to 5, or a colour request on channel 0, changes nothing, yet
        // the stream that was read is still written back.
        if (ccd >= 1 && ccd <= std::size(kCalibrationGroups) && (grey || channel != 0)) {
          const DWORD group = kCalibrationGroups[ccd - 1];
          if (n != 0) {
            const DWORD c = grey ? kGreyChannel : channel - 1u;
            // The group's count record for the chosen channel is set to n.
            SetTagScalar(FindTagRecord(s, stream.length, group + c), n);
            for (const DWORD offset : {kSamplesOffset, kStandardsOffset}) {
              BYTE* record = FindTagRecord(s, stream.length, group + offset + c);
              if (record == nullptr) continue;
              // The samples take values 0 to n - 1 of the caller's data, and the standards take
              // values n to 2n - 1.
              const DWORD first = offset == kSamplesOffset ? 0 : n;
              for (DWORD i = 0; i < n; ++i) {
                // Each item is bounded by the record's own data size.
                SetTagArrayItem(record, static_cast<int>(i), ReadTagHeader(record).dwDataSize, sample(first + i));
              }
            }
          } else {
            // Only the scalar records change: the arrays keep their samples.
            for (DWORD c = grey ? kGreyChannel : 0; c <= (grey ? kGreyChannel : 2); ++c) {
              // The enclosing loop covers channels 0 to 2 in colour, whatever channel was
              // selected, or channel 3 alone in grey. For each of these, the count, sample and
              // standard records are given 0.
              for (const DWORD offset : {0u, kSamplesOffset, kStandardsOffset}) {
                SetTagScalar(FindTagRecord(s, stream.length, group + offset + c), 0);
              }
            }
          }
        }
        return WriteNvramStream(stream) ? nullptr : "Write NVRAM";
      });
  DebugPrint(5, "CDovrin::Set_Member_Of_Structure =%d", result);
  return result;
}
