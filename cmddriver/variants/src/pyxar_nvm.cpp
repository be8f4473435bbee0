// CPyxar's NVM by address: the new NVM, the write test, edge values and
// gamma samples.
#include <strings.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <vector>

#include "cmddriver/byte_order.h"
#include "cmddriver/data_types.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/driver_clock.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/io_object.h"
#include "cmddriver/nvm_block.h"
#include "cmddriver/variants/pyxar.h"
#include "cmddriver/variants/pyxar_blocks.h"
#include "mk900/family4.h"

namespace f4 = mk900::family4;

namespace {

// Passed as the dtq of every NVM data write; the address send before it always carries dtq 0.
constexpr WORD kNvmWriteQualifier = 2;
// WriteNewNvm sends the image in chunks of this many bytes, each under its own address, so
// f4::kNvmSize is expected to be a whole number of chunks.
constexpr DWORD kNvmWriteBlock = 128;
// Six bytes go here: month, day and year, each as a 2-byte big-endian value.
constexpr WORD kDateAddress = 28;
// Receives cmddriver::kNvmSerialSize bytes taken from NvmInitData::SN.
constexpr WORD kSerialAddress = 46;
// Written only when SamplesPerGroup is 0: an 8-byte header of two big-endian 32-bit values.
constexpr WORD kGammaHeaderAddress = 72;
constexpr WORD kGammaFirstTable = 128;
// Indexed by SelectedChannel when SelectedMode is not 0: channel 1 gives 80, channel 2 gives 96,
// channel 3 gives 112. Channel 0 gives 0, which Set_Member_Of_Structure refuses.
constexpr WORD kGammaChannelTables[] = {0, 80, 96, 112};  // by SelectedChannel; 0 has none
constexpr WORD kGammaSecondTable = 144;
// Two bytes go here, the sample count and then 1, after both gamma tables have been written.
constexpr WORD kGammaCountAddress = 78;

// The NVM address of the edge pair of a scan method; 0 for another method.
WORD edge_address(BYTE method) {
  // Each pair is two big-endian words (4 bytes), so the pairs for methods 0, 1 and 5 lie side by
  // side at 16, 20 and 24. Callers treat 0 as "unsupported method".
  switch (method) {
    case 0: return 16;
    case 1: return 20;
    case 5: return 24;
    default: return 0;
  }
}

// The pair of EdgeData fields of a scan method (one of 0, 1, 5).
std::array<WORD*, 2> edge_fields(EdgeData& edge, BYTE method) {
  // The default branch takes any method other than 0 and 1. Both callers therefore check the
  // method through edge_address first.
  switch (method) {
    case 0: return {&edge.FBLeading, &edge.FBLeftSide};
    case 1: return {&edge.ADF_Leading, &edge.ADF_Side};
    default: return {&edge.ADF_ReverseLeading, &edge.ADF_ReverseSide};
  }
}

// True when the selected USB product ID is listed in f4::kNvmFlagProductIds; only those devices
// get the flag raised and lowered around NVM writes.
bool is_flag_device() {
  const WORD product = pSelectedDevice.Info.Link.Usb.wProductID;
  return std::find(std::begin(f4::kNvmFlagProductIds), std::end(f4::kNvmFlagProductIds), product) !=
         std::end(f4::kNvmFlagProductIds);
}

}  // namespace

// The 2-byte big-endian address goes first, then the data. Each Send throws its own text, so a
// failed address send stops the data send. For example, address 46 goes out as 00 2E.
void CPyxar::NvmWrite(WORD address, const void* data, DWORD length, const char* address_text, const char* data_text) {
  BYTE where[2];
  cmddriver::store_be(where, address, 2);
  Send(kDataTypeNvmAddress, where, sizeof(where), 0, address_text);
  Send(kDataTypeNvmWrite, data, length, kNvmWriteQualifier, data_text);
}

// Same address step as NvmWrite, followed by a read of `length` bytes of kDataTypeNvm with the
// default read dtq.
void CPyxar::NvmRead(WORD address, void* data, DWORD length, const char* address_text, const char* data_text) {
  BYTE where[2];
  cmddriver::store_be(where, address, 2);
  Send(kDataTypeNvmAddress, where, sizeof(where), 0, address_text);
  Read(kDataTypeNvm, data, length, 0, kDefaultReadDtq, data_text);
}

// Runs `body` between writing 1 and writing 0 to the flag address. On the failure path the
// lowering is best effort, and the body's own text is rethrown, so the caller logs the body's
// failure rather than the flag's.
void CPyxar::WithNvmFlag(const std::function<void()>& body) {
  // Devices without the flag run the body with no extra NVM writes.
  if (!is_flag_device()) return body();
  const BYTE raised = 1;
  NvmWrite(f4::kNvmFlagAddress, &raised, 1, "Send 0xD0", "Send 0x85");
  // Once raised, the flag comes down whatever the body met.
  const BYTE lowered = 0;
  try {
    body();
  } catch (const char*) {
    try {
      NvmWrite(f4::kNvmFlagAddress, &lowered, 1, "Send 0xD0", "Send 0x85");
    } catch (const char*) {
      DebugPrint(1, "CPyxar: the NVM flag could not be lowered");
    }
    throw;
  }
  // On the success path a failed lowering throws its own text to the caller.
  NvmWrite(f4::kNvmFlagAddress, &lowered, 1, "Send 0xD0", "Send 0x85");
}

// The whole image goes first. The date and serial are written after it, so they replace whatever
// the image held at 28 and 46.
void CPyxar::WriteNewNvm(const NvmInitData& init) {
  const std::string_view engine = f4::kEngineModelName;
  // Compares only engine.size() characters, ignoring case, so any ProductIdent that begins with
  // the engine name counts.
  const bool engine_model = strncasecmp(m_Inquiry.ProductIdent, engine.data(), engine.size()) == 0;
  const bool specific = pSelectedDevice.Info.Link.Usb.wProductID == f4::kSpecificNvmProductId;
  const std::array<BYTE, f4::kNvmSize> image = PyxarNvmImage(engine_model, specific);
  // Chunks go to addresses 0, 128, 256 and so on, and each carries the image bytes from that same
  // offset.
  for (DWORD at = 0; at < f4::kNvmSize; at += kNvmWriteBlock) {
    NvmWrite(static_cast<WORD>(at), image.data() + at, kNvmWriteBlock, "send address 1", "write 0x85");
  }
  // The 5th of a month, for example, is stored as day bytes 00 05.
  const cmddriver::LocalDate today = cmddriver::driver_clock().today();
  BYTE date[6];
  cmddriver::store_be(date, today.month, 2);
  cmddriver::store_be(date + 2, today.day, 2);
  cmddriver::store_be(date + 4, today.year, 2);
  NvmWrite(kDateAddress, date, sizeof(date), "send time address error", "send local time");
  NvmWrite(kSerialAddress, init.SN, cmddriver::kNvmSerialSize, "send SN address error", "send SN");
}

BOOL CPyxar::Initialize_NVM(void* init) {
  // Refused before any command, so the device sees nothing.
  if (init == nullptr) {
    gErrorCode = kErrBadValue;
    return FALSE;
  }
  NvmInitData record;
  // Copies a full NvmInitData from the caller, so `init` must point to at least that many bytes.
  std::memcpy(&record, init, sizeof(record));
  // The writes by address run under one access control, so that no other
  // process's address command comes between an address and its bytes.
  const AccessScope access(*this, "InitializeNVM");
  // When access cannot be had, nothing is written.
  if (!access) return FALSE;
  try {
    WriteNewNvm(record);
  } catch (const char* failed) {
    DebugPrint(1, "CPyxar::InitializeNVM.%s gErrorCode=%d", failed, static_cast<int>(gErrorCode));
    return FALSE;
  }
  return TRUE;
}

// Reads the saved 2 bytes, writes the test value, reads it back, restores the saved bytes, and
// only then compares. `test` (0 to 2) selects the step texts and the check text.
void CPyxar::TestNvmAt(int test, WORD address, WORD value) {
  static const char* const kTexts[3][8] = {
      {"send Address 1a", "read NVRAM 1a", "send Address 1b", "send NVRAM 1b", "send Address 1c", "read NVRAM 1c",
       "send Address 1d", "send NVRAM 1d"},
      {"send Address 2a", "read NVRAM 2a", "send Address 2b", "send NVRAM 2b", "send Address 2c", "read NVRAM 2c",
       "send Address 2d", "send NVRAM 2d"},
      {"send Address 3a", "read NVRAM 3a", "send Address 3b", "send NVRAM 3b", "send Address 3c", "read NVRAM 3c",
       "send Address 3d", "send NVRAM 3d"},
  };
  static const char* const kCheck[3] = {"check 1 fail", "check 2 fail", "check 3 fail"};
  const char* const* t = kTexts[test];
  // If this first read throws, nothing has been written yet, so nothing needs restoring.
  BYTE saved[2] = {};
  NvmRead(address, saved, sizeof(saved), t[0], t[1]);
  BYTE written[2];
  // The bytes are compared as bytes, so byte order does not affect the check.
  std::memcpy(written, &value, sizeof(written));  // host order
  NvmWrite(address, written, sizeof(written), t[2], t[3]);
  BYTE read_back[2] = {};
  // The saved value goes back whenever the test value was written, also
  // when its read-back failed.
  try {
    NvmRead(address, read_back, sizeof(read_back), t[4], t[5]);
  } catch (const char*) {
    try {
      NvmWrite(address, saved, sizeof(saved), t[6], t[7]);
    } catch (const char*) {
      DebugPrint(1, "CPyxar::TestNVM. the value at %d could not be restored", address);
    }
    throw;
  }
  // The restore happens before the comparison, so a failed check still leaves the old value in
  // place.
  NvmWrite(address, saved, sizeof(saved), t[6], t[7]);
  if (std::memcmp(read_back, written, sizeof(written)) != 0) throw kCheck[test];
}

// All three tests run under one access scope and stop at the first failure. Address 16 is the edge
// pair of method 0 and 28 is the date; each is restored after its test.
BOOL CPyxar::Test_NVM() {
  const AccessScope access(*this, "TestNVM");
  if (!access) return FALSE;
  static constexpr std::pair<WORD, WORD> kTests[] = {{16, 10}, {28, 20}, {36, 30}};
  try {
    for (int k = 0; k < 3; ++k) TestNvmAt(k, kTests[k].first, kTests[k].second);
  } catch (const char* failed) {
    DebugPrint(1, "CPyxar::TestNVM.%s gErrorCode=%d", failed, static_cast<int>(gErrorCode));
    return FALSE;
  }
  return TRUE;
}

// Example: method 1 with ADF_Leading 300 and ADF_Side 12 writes 01 2C 00 0C at address 20.
BOOL CPyxar::Send_Edge_Data(EdgeData* edge, BYTE ScanMethod) {
  return Bracketed("SendEdgeData", [&] {
    // The method is checked before the flag goes up.
    const WORD address = edge_address(ScanMethod);
    if (address == 0) {
      gErrorCode = kErrNotSupported;
      throw "Unknown scanmethod";
    }
    const std::array<WORD*, 2> fields = edge_fields(*edge, ScanMethod);
    BYTE pair[4];
    cmddriver::store_be(pair, *fields[0], 2);
    cmddriver::store_be(pair + 2, *fields[1], 2);
    WithNvmFlag([&] { NvmWrite(address, pair, sizeof(pair), "Send 0xD0", "Send 0x85"); });
  });
}

// Reading raises no flag. Only the method's two fields are set from the 4 big-endian bytes; the
// other fields keep their values.
BOOL CPyxar::Read_Edge_Data(EdgeData* edge, BYTE ScanMethod) {
  return Bracketed("ReadEdgeData", [&] {
    const WORD address = edge_address(ScanMethod);
    if (address == 0) {
      gErrorCode = kErrNotSupported;
      throw "unknown ScanMethod";
    }
    BYTE pair[4] = {};
    NvmRead(address, pair, sizeof(pair), "Send 0xD0", "Read 0x69");
    const std::array<WORD*, 2> fields = edge_fields(*edge, ScanMethod);
    *fields[0] = static_cast<WORD>(cmddriver::load_be(pair, 2));
    *fields[1] = static_cast<WORD>(cmddriver::load_be(pair + 2, 2));
    // All six fields are logged, including those this call did not read.
    DebugPrint(6, "pEdgeData->FBLeading = %d", edge->FBLeading);
    DebugPrint(6, "pEdgeData->FBLeftSide = %d", edge->FBLeftSide);
    DebugPrint(6, "pEdgeData->ADF_Leading = %d", edge->ADF_Leading);
    DebugPrint(6, "pEdgeData->ADF_Side = %d", edge->ADF_Side);
    DebugPrint(6, "pEdgeData->ADF_ReverseLeading = %d", edge->ADF_ReverseLeading);
    DebugPrint(6, "pEdgeData->ADF_ReverseSide = %d", edge->ADF_ReverseSide);
  });
}

BOOL CPyxar::Set_Member_Of_Structure(DWORD, DWORD, void* data, DWORD dwDataLength, DWORD*) {
  // The data: a GammaIndex word, then two tables of SamplesPerGroup 16-bit
  // values. A length of 0 is "not given"; a shorter one than the data need
  // is refused before any command.
  GammaIndex index{};
  // With null data the index stays zeroed; it is used only to compute n before the call is
  // refused.
  if (data != nullptr) std::memcpy(&index, data, sizeof(index));
  const DWORD n = index.SamplesPerGroup();
  // Example: with SamplesPerGroup 256, needed is sizeof(index) + 1024, which holds two tables of
  // 512 bytes each.
  const DWORD needed = sizeof(index) + 4 * n;
  if (data == nullptr || (dwDataLength != 0 && dwDataLength < needed)) {
    gErrorCode = kErrBadValue;
    return FALSE;
  }
  return Bracketed("SetMemberOfStructure", [&] {
    // Set once access is held and before any write, so it stays set even when a later write fails.
    m_ColorFilterOverride = 1;
    WithNvmFlag([&] {
      // With no samples, only the header is written and the tables stay as they were. It goes out
      // as 00 00 00 FF 00 01 00 01.
      if (n == 0) {
        BYTE header[8];
        cmddriver::store_be(header, 255, 4);
        cmddriver::store_be(header + 4, 0x00010001, 4);
        NvmWrite(kGammaHeaderAddress, header, sizeof(header), "Send 0xD0", "Send 0x85");
        return;
      }
      // The tables go big-endian in a copy; the caller's data stay as they are.
      std::vector<BYTE> tables(2 * 2 * n);
      const auto* values = static_cast<const BYTE*>(data) + sizeof(index);
      for (DWORD k = 0; k < 2 * n; ++k) {
        WORD value;
        // memcpy reads each value from a possibly unaligned place in host order; the next line
        // stores it big-endian, so 0x0123 becomes 01 23.
        std::memcpy(&value, values + 2 * k, sizeof(value));
        cmddriver::store_be(&tables[2 * k], value, 2);
      }
      WORD first = kGammaFirstTable;
      if (index.SelectedMode() != 0) {
        first = kGammaChannelTables[index.SelectedChannel()];
        // This is thrown with the flag already raised, so WithNvmFlag lowers it before the failure
        // reaches Bracketed.
        if (first == 0) throw "unknown SelectedChannel";
      }
      NvmWrite(first, tables.data(), 2 * n, "Send 0xD0", "Send 0x85");
      NvmWrite(kGammaSecondTable, tables.data() + 2 * n, 2 * n, "Send 0xD0", "Send 0x85");
      // Example: n = 128 writes 80 01.
      const BYTE count[2] = {static_cast<BYTE>(n), 1};
      NvmWrite(kGammaCountAddress, count, sizeof(count), "Send 0xD0", "Send 0x85");
    });
  });
}
