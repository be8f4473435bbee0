// Feeds the family-3 framed transport whatever a device could send back: the
// input is the device's side of the bulk IN pipe, behind the still-image
// layer; what the host writes is taken and dropped. The first byte picks
// the exchange, the next ones its arguments:
//   0  one read transaction: its function (0x1000 + a byte) and the length
//      asked (a 16-bit value, at most 4096), into a buffer of exactly that
//      length;
//   1  one write transaction of a length (16-bit, at most 4096) of a
//      function below 0x1000;
//   2  the INQUIRY reply built from the DeviceInformation stream and the
//      DeviceCapability block that the device sends by their sizes;
//   3  the NVRAM stream read by its size, and the serial number record the
//      probe takes from it.
// Each input starts the C library's random sequence afresh (srand(1)), so
// the check codes the device must echo are the same for every run: 0x6B8B4567,
// 0x327B23C6, 0x643C9869, 0x66334873 for the first four commands.
//
// A read must have written every byte it hands out: each input runs twice,
// the read buffers of every mode filled first with zeros and then with ones,
// and what a read hands out must be the same both times (a byte the device
// never sent keeps the fill's value). A read that succeeds hands out its
// whole buffer; an image READ (function 0x1000) that fails, the bytes the
// page reader keeps of it, which its data phase must have brought.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "cmddriver/driver_state.h"
#include "cmddriver/platform_object.h"
#include "cmddriver/variants/tag_records.h"
#include "cmddriver/variants/usb_dovrin.h"
#include "platform/device/device_connection.h"
#include "platform/device/still_image.h"
#include "scripted_answers.h"

namespace {

constexpr char kPath[] = "\\\\?\\usb#vid_1e5a&pid_2300#fuzz#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
constexpr uint16_t kMaxFuzzLength = 4096;

fuzzing::ScriptedAnswers* g_answers = nullptr;

void require(bool holds) {
  if (!holds) std::abort();
}

// The device's side: every bulk read takes the input's next bytes.
class ScriptedConnection : public platform::DeviceConnection {
 public:
  DWORD descriptor(platform::UsbDeviceDescriptor& out) override {
    out = {0x1E5A, 0x2300, 0x0100, 0x0409};
    return ERROR_SUCCESS;
  }
  DWORD bulk_write(std::span<const BYTE>) override { return ERROR_SUCCESS; }
  DWORD bulk_read(std::span<BYTE> buffer, size_t& received, std::chrono::milliseconds) override {
    received = g_answers != nullptr ? g_answers->take_some(buffer.data(), buffer.size()) : 0;
    return received != 0 || buffer.empty() ? ERROR_SUCCESS : ERROR_SEM_TIMEOUT;
  }
  DWORD wait_event(std::array<BYTE, 8>&, std::chrono::milliseconds) override { return ERROR_NOT_SUPPORTED; }
  void cancel_event_wait() override {}
  void cancel_io() override {}
};

platform::InProcessDevice& device() {
  static platform::InProcessDevice registered(kPath, [] { return std::make_unique<ScriptedConnection>(); });
  return registered;
}

// What a read handed out (of an image READ that failed, the bytes its page
// keeps); nothing when any other read failed.
using ReadData = std::optional<std::vector<BYTE>>;

ReadData transaction(DeviceListEntry& entry, fuzzing::ScriptedAnswers& in, bool read, BYTE pattern) {
  const WORD function = read ? static_cast<WORD>(0x1000 + in.byte()) : static_cast<WORD>(in.byte());
  const uint16_t length = in.word() % (kMaxFuzzLength + 1);
  // An exact-size buffer: a byte written past the length is past the buffer.
  std::vector<BYTE> buffer(length, pattern);
  BYTE block[dovrin::kCommandBlockSize];
  CUSB_Dovrin::BuildCommandBlock(block, function, 0, length);
  uint64_t delivered = 0;
  const BOOL ok = CUSB_Dovrin::MfpTransaction(&entry, block, buffer.data(), length, &delivered);
  require(delivered <= length);
  if (!read) return std::nullopt;
  if (ok) return buffer;
  if (function != dovrin::kFnImage) return std::nullopt;
  buffer.resize(CUSB_Dovrin::FailedReadKeeps(gErrorCode, static_cast<DWORD>(delivered)));
  return buffer;
}

ReadData inquiry(DeviceListEntry& entry, BYTE pattern) {
  std::vector<BYTE> reply(kInquirySize, pattern);
  if (!CUSB_Dovrin::InquiryCmd(&entry, reply.data(), static_cast<BYTE>(kInquirySize))) return std::nullopt;
  return reply;
}

ReadData nvram(DeviceListEntry& entry, const fuzzing::ScriptedAnswers& in, BYTE pattern) {
  const CUSB_Dovrin::Read device_read = CUSB_Dovrin::OpenDeviceRead(&entry);
  const CUSB_Dovrin::Read read = [&](WORD function, WORD parameter, void* buffer, uint64_t length) {
    // No read brings more than the input still holds: only that much is
    // filled (a stream announced at 16 MiB costs nothing), and a read that
    // succeeds with more made bytes up.
    const uint64_t can_come = std::min<uint64_t>(length, in.left());
    std::memset(buffer, pattern, can_come);
    const BOOL ok = device_read(function, parameter, buffer, length);
    require(!ok || length <= can_come);
    return ok;
  };
  DovrinBlock block;
  DovrinReadStep step = DovrinReadStep::size;
  if (!CUSB_Dovrin::ReadSizedBlock(read, dovrin::kFnReadNvram, block, step)) return std::nullopt;
  require(block.length == 0 || block.data != nullptr);
  if (const BYTE* serial = FindTagRecord(block.data.get(), block.length, dovrin::kNvramSerialNumber)) {
    require(serial >= block.data.get() &&
            serial + kTagHeaderSize + ReadTagHeader(serial).dwDataSize <= block.data.get() + block.length);
  }
  return std::vector<BYTE>(block.data.get(), block.data.get() + block.length);
}

// One run of the input's exchange, the read buffers filled with `pattern`.
ReadData exchange(const uint8_t* data, size_t size, BYTE pattern) {
  fuzzing::ScriptedAnswers in(data, size);
  const uint8_t mode = in.byte();
  DWORD error = 0;
  std::unique_ptr<platform::StillImageDevice> handle =
      platform::StillImageDevice::open(kPath, platform::StillImageDevice::Mode::normal, error);
  require(handle != nullptr);
  DeviceListEntry entry{};
  entry.Usb.hDevice = handle.get();
  std::srand(1);
  g_answers = &in;
  ReadData out;
  switch (mode % 4) {
    case 0: out = transaction(entry, in, true, pattern); break;
    case 1: transaction(entry, in, false, pattern); break;
    case 2: out = inquiry(entry, pattern); break;
    default: out = nvram(entry, in, pattern); break;
  }
  g_answers = nullptr;
  entry.Usb.hDevice = nullptr;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  device();
  const ReadData first = exchange(data, size, 0x00);
  const ReadData second = exchange(data, size, 0xFF);
  require(first.has_value() == second.has_value());
  require(!first || *first == *second);
  return 0;
}
