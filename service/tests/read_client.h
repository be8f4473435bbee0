// A client's side of Read, made as a client makes it: a ring of raster
// blocks allocated with a fresh mapping and a metadata buffer, both through
// CoCreateInstance from the transfer library the install placed in the
// root, and the reading of what the service wrote into them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mk900/meta_buffer.h"
#include "mk900/qrmhal.h"
#include "mk900/raster_transfer.h"
#include "platform/com_ptr.h"

namespace servicetest {

// One filled block as the consumer reads it in place.
struct FilledBlock {
  std::vector<BYTE> data;
  LONG compression = 0, pixels = 0, interleave = 0, bytes_per_line = 0, page = 0, image = 0, side = 0, line_offset = 0,
       number_of_lines = 0, width = 0, length = 0, x_resolution = 0, bits_per_pixel = 0, error_code = 0, boundary = 0,
       ring_boundary = 0;
  // The rest of the descriptor's values.
  LONG alignment = 0, line_order = 0, pixel_order = 0, pixel_gender = 0, bit_order = 0, left = 0, top = 0,
       y_resolution = 0, lines_per_side = 0, side_order = 0;
  bool operator==(const FilledBlock&) const = default;
};

class ClientRing {
 public:
  // A ring of `count` blocks of `block_size` bytes; the test fails when it
  // cannot be made.
  ClientRing(ULONGLONG block_size, ULONG count);
  // Attaches as consumer to the ring of that name (one made by code 16).
  explicit ClientRing(const std::u16string& name);
  // A ring under `name` laid out as `layout`, a ring no Read has filled:
  // a buffer made under that name with a copy of the layout's buffer.
  ClientRing(const std::u16string& name, const ClientRing& layout);

  const std::u16string& name() const { return name_; }
  // Steps to the next filled block, reads it and frees it; false when no
  // block is filled (after waiting up to `wait_ms` for one).
  bool Take(FilledBlock& block, ULONG wait_ms = 0);
  // Every filled block, in order.
  std::vector<FilledBlock> TakeAll();

 private:
  // Attaches as consumer to `buffer`.
  void Attach(IVBuffer* buffer);

  platform::ComPtr<IRasterBlocks> ring_;
  platform::ComPtr<IRasterBlock> block_;
  std::u16string name_;
};

// What the metadata buffer holds after a Read.
struct MetaContents {
  MetaBufferHeader header{};
  std::u16string xml;
  std::vector<BYTE> background;
};

class ClientMeta {
 public:
  // A metadata buffer of `size` bytes under a fresh name, or under `name`.
  explicit ClientMeta(ULONGLONG size = kSize);
  explicit ClientMeta(std::u16string name, ULONGLONG size = kSize);
  const std::u16string& name() const { return name_; }
  MetaContents Read() const;
  // True while nothing was written (the header is all zero).
  bool Untouched() const;

 private:
  static constexpr ULONGLONG kSize = 0x100000;

  platform::ComPtr<IVBuffer> buffer_;
  std::u16string name_;
};

// Opens a new scanner object's device and locks it for `pid`.
platform::ComPtr<IQRMHAL> OpenLockedObject(LONG pid);

// A current-settings document that chooses the flatbed's `stream`
// ("Color10", "Gray10", "Mono10") at `dpi`.
std::u16string StreamSettings(const char16_t* stream, int dpi);

// The number of Result elements under the Operation document.
int CountResults(const std::u16string& operation);

}  // namespace servicetest
