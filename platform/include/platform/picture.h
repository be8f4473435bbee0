// Pictures as the graphics calls give them, kept in memory: icons (32-bit
// colour with a transparency mask), image lists of equal-sized masked
// images, and picture objects (IPicture) that hand an icon to a COM caller.
//
// - Bitmaps are plain pixel records (platform::Bitmap). A module that keeps
//   a picture among its resources decodes it itself and hands the pixels
//   over, where LoadBitmap or LoadImage would give a handle.
// - Icons and image lists are known by handles from the process's tables:
//   an unknown or destroyed handle fails instead of reaching memory, and a
//   handle is never given twice. Handles fit in 32 bits, as OLE_HANDLE
//   carries them. The tables belong to this library, which is never
//   unloaded, so an icon outlives the module that made it until someone
//   destroys it.
// - Picture objects live here too: a picture handed out by a plug-in stays
//   valid after the plug-in is unloaded.
// - Every call may come from any thread.
//
// Names of the Windows calls stay in the global namespace, as the system's
// code uses them.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/com_interfaces.h"
#include "platform/types.h"

// 0x00BBGGRR
using COLORREF = DWORD;

struct HICON__;
using HICON = HICON__*;
struct _IMAGELIST;
using HIMAGELIST = _IMAGELIST*;

namespace platform {

// One pixel: 8-bit red, green, blue and alpha (255 opaque, 0 transparent).
struct Rgba {
  BYTE red = 0;
  BYTE green = 0;
  BYTE blue = 0;
  BYTE alpha = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// An image in memory: `width` × `height` pixels, rows top-down.
struct Bitmap {
  LONG width = 0;
  LONG height = 0;
  std::vector<Rgba> pixels;

  Rgba at(LONG x, LONG y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + x]; }
};

// A new icon of the image's size: pixels with alpha 0 are transparent (the
// icon's mask), the others keep their colour and alpha, as a 32-bit icon
// image carries them. Null for an empty image or one whose pixel count does
// not match its size.
HICON create_icon(const Bitmap& image);

// The icon's pixels as it is drawn: masked pixels transparent (all four
// values 0), the others as the icon holds them. False for an unknown icon.
bool icon_pixels(HICON icon, Bitmap& out);

// Live icons and image lists of the process, for tests.
size_t live_icons();
size_t live_image_lists();

}  // namespace platform

// TRUE, or FALSE for an unknown icon.
BOOL DestroyIcon(HICON icon);

// ImageList_Create flags: a mask per image; 32-bit colour (the only depth
// kept here).
inline constexpr UINT ILC_MASK = 0x0001;
inline constexpr UINT ILC_COLOR32 = 0x0020;
// ImageList_GetIcon flags: the icon carries the image's mask either way.
inline constexpr UINT ILD_NORMAL = 0x0000;
inline constexpr UINT ILD_TRANSPARENT = 0x0001;

// A new, empty list of `cx` × `cy` images. `initial` and `grow` are
// allocation hints. Null for a size below 1, a negative hint or flags
// other than ILC_MASK and ILC_COLOR32.
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
// Adds the images side by side in `image` (its width / cx of them, from
// its top `cy` rows): pixels of colour `mask` (alpha not compared) become
// transparent, the others opaque. The index of the first new image; -1 for
// an unknown list or an image smaller than one list image.
int ImageList_AddMasked(HIMAGELIST list, const platform::Bitmap& image, COLORREF mask);
// A new icon of image `index`, with its mask; null for an unknown list, an
// index out of range or other flags.
HICON ImageList_GetIcon(HIMAGELIST list, int index, UINT flags);
// TRUE, or FALSE for an unknown list.
BOOL ImageList_Destroy(HIMAGELIST list);

// The picture object.
using OLE_HANDLE = UINT;
using OLE_XPOS_HIMETRIC = LONG;
using OLE_YPOS_HIMETRIC = LONG;
using OLE_XSIZE_HIMETRIC = LONG;
using OLE_YSIZE_HIMETRIC = LONG;
struct HDC__;
using HDC = HDC__*;
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPCRECT = const RECT*;
// Streams are only named: no picture is saved here.
class IStream;

inline constexpr SHORT PICTYPE_ICON = 3;

inline constexpr IID IID_IPicture{0x7BF80980, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};

// In the standard slot order. A picture of an icon answers get_Handle (the
// icon), get_Type (PICTYPE_ICON) and get_Width and get_Height (its size in
// 0.01 mm at 96 pixels per inch); the rest answer E_NOTIMPL.
class IPicture : public IUnknown {
 public:
  virtual HRESULT get_Handle(OLE_HANDLE* handle) = 0;
  virtual HRESULT get_hPal(OLE_HANDLE* palette) = 0;
  virtual HRESULT get_Type(SHORT* type) = 0;
  virtual HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) = 0;
  virtual HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) = 0;
  virtual HRESULT Render(HDC dc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC x_source,
                         OLE_YPOS_HIMETRIC y_source, OLE_XSIZE_HIMETRIC cx_source, OLE_YSIZE_HIMETRIC cy_source,
                         LPCRECT bounds) = 0;
  virtual HRESULT set_hPal(OLE_HANDLE palette) = 0;
  virtual HRESULT get_CurDC(HDC* dc) = 0;
  virtual HRESULT SelectPicture(HDC dc_in, HDC* dc_out, OLE_HANDLE* bitmap_out) = 0;
  virtual HRESULT get_KeepOriginalFormat(BOOL* keep) = 0;
  virtual HRESULT put_KeepOriginalFormat(BOOL keep) = 0;
  virtual HRESULT PictureChanged() = 0;
  virtual HRESULT SaveAsFile(IStream* stream, BOOL save_copy, LONG* size) = 0;
  virtual HRESULT get_Attributes(DWORD* attributes) = 0;

 protected:
  ~IPicture() = default;
};

// What OleCreatePictureIndirect makes a picture of: only icons here.
struct PICTDESC {
  UINT cbSizeofstruct;
  UINT picType;
  union {
    struct {
      HICON hicon;
    } icon;
  };
};

// A new picture of `desc`'s icon, with the face `riid` (IUnknown or
// IPicture). With `own` TRUE the picture destroys the icon when its last
// reference goes; otherwise the icon stays the caller's. E_POINTER for a
// null `ppv`; E_INVALIDARG for a null or mis-sized description, another
// picture type or an unknown icon; E_NOINTERFACE for another face.
HRESULT OleCreatePictureIndirect(PICTDESC* desc, REFIID riid, BOOL own, void** ppv);

namespace platform {

// The icon of a handle as a picture's get_Handle gives it.
inline HICON icon_of(OLE_HANDLE handle) { return reinterpret_cast<HICON>(static_cast<uintptr_t>(handle)); }

}  // namespace platform
