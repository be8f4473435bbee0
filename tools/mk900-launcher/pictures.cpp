/*
 * Writes a hardware module's three presentation pictures as PNG files. Each picture is asked for
 * by index, and its icon handle is read into RGBA pixels and then destroyed. The pixels are fed
 * through the scan tool's page encoder into a PNG writer marked at screen resolution. The first
 * failure stops the loop, leaving any files already written, with an error naming the folder,
 * picture or file.
 */
#include "pictures.h"

#include <algorithm>

#include "output_file.h"
#include "page_encoder.h"
#include "platform/com_ptr.h"
#include "platform/picture.h"
#include "png_writer.h"

namespace launcherhost {
namespace {

constexpr ULONG kPictureCount = 3;
// The pictures are small: one band, one thread.
constexpr size_t kPictureWorkers = 1;
constexpr uint32_t kScreenDpi = 96;

bool write_png(const platform::Bitmap& image, const std::filesystem::path& file, std::string& error) {
  const auto width = static_cast<uint32_t>(image.width);
  const auto height = static_cast<uint32_t>(image.height);
  std::unique_ptr<scantool::PngWriter> png =
      scantool::PngWriter::create(file, width, height, scantool::PixelFormat::rgba32, kScreenDpi, error);
  if (!png) return false;
  scantool::PageEncoder encoder(*png, height, kPictureWorkers);
  const std::span<uint8_t> band = encoder.free_block();
  // The whole image must fit one block of the encoder at 4 bytes a pixel (32 x 32 pixels need 4096
  // bytes); a larger image fails rather than being split.
  if (band.size() < image.pixels.size() * 4) {
    error = encoder.failure();
    return false;
  }
  size_t at = 0;
  for (const platform::Rgba& pixel : image.pixels) {
    band[at++] = pixel.red;
    band[at++] = pixel.green;
    band[at++] = pixel.blue;
    band[at++] = pixel.alpha;
  }
  // One submit carries every row. finish waits for the encoder, and only then does the PNG writer
  // close the file.
  encoder.submit(at);
  if (!encoder.finish()) {
    error = encoder.failure();
    return false;
  }
  return png->finish(error);
}

}  // namespace

bool write_pictures(IHardwareInterface& module, const std::string& short_name, const std::filesystem::path& folder,
                    std::string& error) {
  // Slashes and backslashes become underscores so each file stays directly inside `folder`; an
  // empty short name becomes "module".
  std::string name = short_name.empty() ? "module" : short_name;
  std::replace(name.begin(), name.end(), '/', '_');
  std::replace(name.begin(), name.end(), '\\', '_');
  if (!scantool::make_output_folder(folder, error)) {
    error = "cannot write pictures into " + folder.string() + ": " + error;
    return false;
  }
  for (ULONG index = 0; index < kPictureCount; ++index) {
    const std::string what = "picture " + std::to_string(index) + " of " + name;
    platform::ComPtr<IPicture> picture;
    OLE_HANDLE handle = 0;
    platform::Bitmap pixels;
    if (module.GetPresentation(index, picture.put()) != S_OK || !picture || picture->get_Handle(&handle) != S_OK) {
      error = "cannot read " + what;
      return false;
    }
    // The icon is the caller's, not the picture's.
    const bool read = platform::icon_pixels(platform::icon_of(handle), pixels) && !pixels.pixels.empty();
    // The icon is destroyed whether or not its pixels could be read.
    DestroyIcon(platform::icon_of(handle));
    if (!read) {
      error = "cannot read " + what;
      return false;
    }
    if (!write_png(pixels, folder / (name + "-" + std::to_string(index) + ".png"), error)) return false;
  }
  return true;
}

}  // namespace launcherhost
