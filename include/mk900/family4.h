// The command framing of device family 4 (the multifunction units) where it
// differs from the MK900's: the sizes its commands carry and the image READ's
// length field. The driver's family-4 transport and the emulator's family-4
// unit both read these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mk900::family4 {

// INQUIRY: one exchange of this many bytes.
inline constexpr uint8_t kInquiryLength = 96;
// SET WINDOW: an 8-byte header (the descriptor length at bytes 6-7) and the
// first kWindowDescriptorSent bytes of the window descriptor.
inline constexpr uint16_t kWindowDataSize = 70;
inline constexpr uint16_t kWindowDescriptorSent = 62;
inline constexpr size_t kWindowHeaderSize = 8;
// The descriptor's vendor-specific block length (descriptor byte 41).
inline constexpr uint8_t kWindowVendorLength = 20;
// SCAN: the transfer length in byte 4.
inline constexpr uint8_t kScanTransferLength = 1;
// REQUEST SENSE: the bytes asked for.
inline constexpr uint8_t kSenseLength = 22;
// READ(10) of image data (data type 0): a 32-bit length in bytes 6-9; every
// other data type keeps the 24-bit length in bytes 6-8 and 0 in byte 9.
inline constexpr uint8_t kImageDataType = 0;
// The host fetches an image READ's data in bulk reads of at most this size.
inline constexpr uint32_t kImageReadChunk = 61440;

// The NVM of the family: 2048 bytes, written and read by address.
inline constexpr uint32_t kNvmSize = 2048;
// The engine model: its units' INQUIRY product text begins with this name
// (compared without regard to case); their new NVM has bytes of their own.
inline constexpr std::string_view kEngineModelName = "PXE400";
// The device whose new NVM has bytes of its own, and the two devices whose
// NVM flag is raised around the writes of edge values and gamma samples.
inline constexpr uint16_t kSpecificNvmProductId = 0x2401;
inline constexpr uint16_t kNvmFlagProductIds[] = {0x2401, 0x2402};
inline constexpr uint16_t kNvmFlagAddress = 1300;

// The key that opens the application list (SEND 0xC1, qualifier 2): four
// lower-case letters, a fixed value of the family's protocol.
inline constexpr std::string_view kAppListKey = "pxal";

}  // namespace mk900::family4
