/*
 * Keeps icons, image lists and icon pictures in memory. Each icon or list lives in its own locked
 * handle table, and its handle is an odd counter value from that table. create_icon and
 * ImageList_AddMasked turn a bitmap into colour plus a transparency mask. ImageList_GetIcon copies
 * one list image into a new icon, and icon_pixels reads an icon back with its masked pixels
 * zeroed. OleCreatePictureIndirect wraps a live icon in a reference-counted IPicture that reports
 * its size in HIMETRIC and, when it owns the icon, destroys it on the last Release.
 */
#include "platform/picture.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

namespace platform {
namespace {

// An icon, or one image of a list: its colour and its mask (true where
// the image is transparent).
struct Image {
  LONG width = 0;
  LONG height = 0;
  // Both vectors hold width * height entries in rows from the top, and mask[i] belongs to
  // colour[i].
  std::vector<Rgba> colour;
  std::vector<bool> mask;
};

// Every image in `images` is cx by cy; a wider strip added to the list is cut into cx-wide pieces.
struct ImageList {
  int cx = 0;
  int cy = 0;
  std::vector<Image> images;
};

// Live objects by handle. Handles are odd numbers counting up from `first`:
// never an address, never given twice, and within 32 bits.
template <class T>
class HandleTable {
 public:
  explicit HandleTable(uintptr_t first) : next_(first) {}

  // Steps by two before storing, so the first handle is first + 2 (0x10003 for icons), and each
  // handle stays odd because `first` is odd.
  uintptr_t add(T item) {
    std::lock_guard lock(mutex_);
    next_ += 2;
    items_.emplace(next_, std::move(item));
    return next_;
  }

  // Runs `use` on the item under the table's lock; false for an unknown
  // handle.
  template <class Use>
  bool with(uintptr_t handle, Use use) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(handle);
    if (it == items_.end()) return false;
    // `use` runs with the mutex held, and std::mutex is not recursive, so `use` must not call back
    // into the same table.
    use(it->second);
    return true;
  }

  bool remove(uintptr_t handle) {
    std::lock_guard lock(mutex_);
    // A second remove of the same handle finds nothing and returns false.
    return items_.erase(handle) == 1;
  }

  size_t count() {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  std::mutex mutex_;
  uintptr_t next_;
  std::unordered_map<uintptr_t, T> items_;
};

HandleTable<Image>& icons() {
  // Initialised on first use, which C++ makes thread-safe; the icon and list tables count from
  // different starting values.
  static HandleTable<Image> table(0x10001);
  return table;
}

HandleTable<ImageList>& image_lists() {
  static HandleTable<ImageList> table(0x20001);
  return table;
}

// Reverses the cast that turned a table key into a handle in add_icon and ImageList_Create.
uintptr_t key(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }

HICON add_icon(Image image) { return reinterpret_cast<HICON>(icons().add(std::move(image))); }

bool same_colour(const Rgba& pixel, COLORREF colour) {
  // A COLORREF keeps red in its low byte, then green, then blue; the pixel's alpha is not
  // compared. For example, 0x0000FF00 matches any pixel with red 0, green 255 and blue 0.
  return pixel.red == (colour & 0xFF) && pixel.green == ((colour >> 8) & 0xFF) && pixel.blue == ((colour >> 16) & 0xFF);
}

// Pixels at 96 per inch in 0.01 mm, rounded to the nearest.
LONG himetric(LONG pixels) { return static_cast<LONG>((int64_t{pixels} * 2540 + 48) / 96); }

// The picture of an icon.
class IconPicture final : public IPicture {
 public:
  // The count starts at 1, and that reference goes to the caller of OleCreatePictureIndirect.
  IconPicture(HICON icon, bool own, LONG width, LONG height) : icon_(icon), own_(own), width_(width), height_(height) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_IPicture) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IPicture*>(this);
    // The returned pointer counts as a new reference, as COM requires.
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  // `left` is read before `delete this`, because members cannot be touched after the delete. An
  // owned icon is removed from the icon table first.
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      if (own_) DestroyIcon(icon_);
      delete this;
    }
    return left;
  }

  // The handle handed out is the icon's table key.
  HRESULT get_Handle(OLE_HANDLE* handle) override {
    if (!handle) return E_POINTER;
    *handle = static_cast<OLE_HANDLE>(key(icon_));
    return S_OK;
  }
  HRESULT get_Type(SHORT* type) override {
    if (!type) return E_POINTER;
    *type = PICTYPE_ICON;
    return S_OK;
  }
  // Width and height convert through himetric; for example, 32 pixels gives (32 * 2540 + 48) / 96
  // = 847.
  HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) override {
    if (!width) return E_POINTER;
    *width = himetric(width_);
    return S_OK;
  }
  HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) override {
    if (!height) return E_POINTER;
    *height = himetric(height_);
    return S_OK;
  }
  HRESULT get_hPal(OLE_HANDLE*) override { return E_NOTIMPL; }
  HRESULT Render(HDC, LONG, LONG, LONG, LONG, OLE_XPOS_HIMETRIC, OLE_YPOS_HIMETRIC, OLE_XSIZE_HIMETRIC,
                 OLE_YSIZE_HIMETRIC, LPCRECT) override {
    return E_NOTIMPL;
  }
  HRESULT set_hPal(OLE_HANDLE) override { return E_NOTIMPL; }
  HRESULT get_CurDC(HDC*) override { return E_NOTIMPL; }
  HRESULT SelectPicture(HDC, HDC*, OLE_HANDLE*) override { return E_NOTIMPL; }
  HRESULT get_KeepOriginalFormat(BOOL*) override { return E_NOTIMPL; }
  HRESULT put_KeepOriginalFormat(BOOL) override { return E_NOTIMPL; }
  HRESULT PictureChanged() override { return E_NOTIMPL; }
  HRESULT SaveAsFile(IStream*, BOOL, LONG*) override { return E_NOTIMPL; }
  HRESULT get_Attributes(DWORD*) override { return E_NOTIMPL; }

 private:
  // A private destructor means only Release can destroy the object.
  ~IconPicture() = default;

  // The count is atomic so that AddRef and Release may run on different threads.
  std::atomic<ULONG> references_{1};
  const HICON icon_;
  const bool own_;
  const LONG width_;
  const LONG height_;
};

}  // namespace

HICON create_icon(const Bitmap& image) {
  // The bitmap needs a positive size and exactly width * height pixels; for example, 2 by 3 needs
  // 6.
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height)) {
    return nullptr;
  }
  Image icon{image.width, image.height, image.pixels, std::vector<bool>(image.pixels.size())};
  // Only pixels with alpha 0 are masked; all other pixels keep their colour and alpha.
  for (size_t i = 0; i < icon.colour.size(); ++i) icon.mask[i] = icon.colour[i].alpha == 0;
  return add_icon(std::move(icon));
}

// Returns false and leaves `out` untouched for an unknown handle; masked pixels come back as
// Rgba{}.
bool icon_pixels(HICON icon, Bitmap& out) {
  return icons().with(key(icon), [&](const Image& image) {
    out.width = image.width;
    out.height = image.height;
    out.pixels = image.colour;
    for (size_t i = 0; i < out.pixels.size(); ++i) {
      if (image.mask[i]) out.pixels[i] = Rgba{};
    }
  });
}

size_t live_icons() { return icons().count(); }
size_t live_image_lists() { return image_lists().count(); }

}  // namespace platform

using platform::Bitmap;
using platform::Image;
using platform::ImageList;
using platform::Rgba;

// Returns TRUE only for a handle that is still live.
BOOL DestroyIcon(HICON icon) { return platform::icons().remove(platform::key(icon)) ? TRUE : FALSE; }

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow) {
  // Only ILC_MASK and ILC_COLOR32 are accepted as flags, and initial and grow must not be
  // negative.
  if (cx < 1 || cy < 1 || initial < 0 || grow < 0 || (flags & ~(ILC_MASK | ILC_COLOR32)) != 0) return nullptr;
  return reinterpret_cast<HIMAGELIST>(platform::image_lists().add(ImageList{cx, cy, {}}));
}

int ImageList_AddMasked(HIMAGELIST list, const Bitmap& image, COLORREF mask) {
  // Stays -1 when the list is unknown or the bitmap is smaller than one image or has a wrong pixel
  // count.
  int first = -1;
  platform::image_lists().with(platform::key(list), [&](ImageList& images) {
    if (image.width < images.cx || image.height < images.cy ||
        image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height)) {
      return;
    }
    // The index that the first new image will have.
    first = static_cast<int>(images.images.size());
    // For cx 16, a 48-wide bitmap gives three images at left 0, 16 and 32, while a 40-wide one
    // gives two and drops its last 8 columns. Rows below cy are ignored.
    for (LONG left = 0; left + images.cx <= image.width; left += images.cx) {
      Image added{images.cx, images.cy, {}, {}};
      for (LONG y = 0; y < images.cy; ++y) {
        for (LONG x = left; x < left + images.cx; ++x) {
          Rgba pixel = image.at(x, y);
          const bool masked = platform::same_colour(pixel, mask);
          // A masked pixel is black in the image, as the list keeps it.
          added.colour.push_back(masked ? Rgba{} : Rgba{pixel.red, pixel.green, pixel.blue, 255});
          // Pixels that are not masked are forced to alpha 255.
          added.mask.push_back(masked);
        }
      }
      images.images.push_back(std::move(added));
    }
  });
  return first;
}

HICON ImageList_GetIcon(HIMAGELIST list, int index, UINT flags) {
  // Flags may only be 0 or ILD_TRANSPARENT.
  if ((flags & ~ILD_TRANSPARENT) != 0) return nullptr;
  Image icon;
  const bool found = platform::image_lists().with(platform::key(list), [&](const ImageList& images) {
    // An index out of range leaves `icon` at width 0, which makes the call return nullptr. The
    // copy is added only after the list's lock is released, so the two tables' locks are never
    // held together.
    if (index >= 0 && static_cast<size_t>(index) < images.images.size()) icon = images.images[index];
  });
  return found && icon.width > 0 ? platform::add_icon(std::move(icon)) : nullptr;
}

BOOL ImageList_Destroy(HIMAGELIST list) { return platform::image_lists().remove(platform::key(list)) ? TRUE : FALSE; }

HRESULT OleCreatePictureIndirect(PICTDESC* desc, REFIID riid, BOOL own, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // The checks run in order, so a null ppv is reported before a bad descriptor, an unknown icon,
  // or an unsupported interface.
  if (!desc || desc->cbSizeofstruct != sizeof(PICTDESC) || desc->picType != static_cast<UINT>(PICTYPE_ICON)) {
    return E_INVALIDARG;
  }
  LONG width = 0;
  LONG height = 0;
  if (!platform::icons().with(platform::key(desc->icon.hicon), [&](const Image& image) {
        width = image.width;
        height = image.height;
      })) {
    return E_INVALIDARG;
  }
  if (riid != IID_IUnknown && riid != IID_IPicture) return E_NOINTERFACE;
  // No AddRef is needed, because the initial count of 1 becomes the caller's reference. On the
  // earlier failures, the icon is left alive even when `own` is set.
  auto* picture = new (std::nothrow) platform::IconPicture(desc->icon.hicon, own != FALSE, width, height);
  if (!picture) return E_OUTOFMEMORY;
  *ppv = static_cast<IPicture*>(picture);
  return S_OK;
}
