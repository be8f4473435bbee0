// Decodes a byte stream as a sequence of frames, as both ends of the
// emulator socket do, and checks every frame as a request and as a reply.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/device/emulator_protocol.h"

using namespace platform::emulator;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> rest(data, size);
  while (rest.size() >= kHeaderSize) {
    std::optional<FrameHeader> header = decode_header(rest.first<kHeaderSize>());
    if (!header) break;
    rest = rest.subspan(kHeaderSize);
    if (rest.size() < header->length) break;  // truncated
    Frame frame{*header, std::vector<BYTE>(rest.begin(), rest.begin() + header->length)};
    rest = rest.subspan(header->length);
    if (auto request = decode_request(frame)) {
      if (auto* write = std::get_if<WriteRequest>(&*request)) {
        volatile BYTE sink = write->data.back();  // the view must lie inside the frame
        (void)sink;
      }
      if (auto* scsi = std::get_if<ScsiRequest>(&*request)) {
        volatile BYTE sink = scsi->cdb.back();  // the views must lie inside the frame
        if (!scsi->data_out.empty()) sink = scsi->data_out.back();
        (void)sink;
      }
    }
    for (FrameType type : {FrameType::write, FrameType::read, FrameType::descriptor, FrameType::wait,
                           FrameType::release, FrameType::control, FrameType::scsi}) {
      reply_fits(frame, type, header->arg);
    }
    if (auto reply = decode_scsi_reply(frame.payload); reply && !reply->data_in.empty()) {
      volatile BYTE sink = reply->data_in.back();
      (void)sink;
    }
  }
  return 0;
}
