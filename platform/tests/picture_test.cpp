/*
 * Tests image lists, icons and picture objects by reading pixels back and counting live objects
 * before and after each step. An image list cuts a bitmap into fixed-size images, and the pixels
 * that match the mask colour become transparent. Icons taken from a list are separate objects, so
 * they outlive the list. A picture wraps an icon and reports its handle, its type and its size in
 * HIMETRIC units. The ownership flag passed at creation decides whether releasing the picture also
 * destroys the icon.
 */
#include "platform/picture.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kRed{200, 10, 20, 255};
constexpr Rgba kTransparent{};

// Two 2×2 images side by side: the first red with a white corner, the
// second white with a red corner and one near-white pixel.
Bitmap TwoImages() {
  // The pixels are row-major. Row 0 is red, white, white, red and row 1 is red, red, near-white,
  // white. Columns 0–1 make the first image and columns 2–3 make the second.
  Bitmap bitmap{4, 2, {}};
  bitmap.pixels = {kRed, kWhite, kWhite, kRed, kRed, kRed, Rgba{255, 255, 254, 255}, kWhite};
  return bitmap;
}

// Fails the test, but still returns the empty bitmap, when the handle's pixels cannot be read.
Bitmap PixelsOf(HICON icon) {
  Bitmap pixels;
  EXPECT_TRUE(icon_pixels(icon, pixels));
  return pixels;
}

TEST(ImageList, TheMaskColourIsDrawnTransparent) {
  // Baselines, so that the checks below count only the objects this test creates.
  const size_t icons = live_icons();
  const size_t lists = live_image_lists();
  HIMAGELIST list = ImageList_Create(2, 2, ILC_COLOR32 | ILC_MASK, 2, 2);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(live_image_lists(), lists + 1);
  // AddMasked returns the index of the first image it adds. The 4-pixel-wide bitmap holds two
  // 2-pixel images, so this call adds images 0 and 1 and the next call starts at 2.
  EXPECT_EQ(ImageList_AddMasked(list, TwoImages(), 0xFFFFFF), 0);
  EXPECT_EQ(ImageList_AddMasked(list, TwoImages(), 0xFFFFFF), 2) << "indices go on";

  // Each GetIcon makes a new icon, so the live count grows by two.
  HICON first = ImageList_GetIcon(list, 0, ILD_TRANSPARENT);
  HICON second = ImageList_GetIcon(list, 1, ILD_TRANSPARENT);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(live_icons(), icons + 2);
  // White (0xFFFFFF) becomes transparent. For example, the second image's near-white pixel
  // {255,255,254} is not an exact match, so it survives.
  EXPECT_EQ(PixelsOf(first).pixels, (std::vector<Rgba>{kRed, kTransparent, kRed, kRed}));
  EXPECT_EQ(PixelsOf(second).pixels, (std::vector<Rgba>{kTransparent, kRed, Rgba{255, 255, 254, 255}, kTransparent}));

  // After two adds the list holds four images, 0 to 3, so index 4 is out of range.
  EXPECT_EQ(ImageList_GetIcon(list, 4, ILD_TRANSPARENT), nullptr);
  EXPECT_EQ(ImageList_GetIcon(list, -1, ILD_NORMAL), nullptr);
  EXPECT_EQ(ImageList_AddMasked(list, Bitmap{1, 2, {kRed, kRed}}, 0xFFFFFF), -1) << "narrower than one image";

  // The icons are independent of the list.
  EXPECT_EQ(ImageList_Destroy(list), TRUE);
  EXPECT_EQ(live_image_lists(), lists);
  // A destroyed list handle is no longer valid, so a second destroy and a later add both fail.
  EXPECT_EQ(ImageList_Destroy(list), FALSE);
  EXPECT_EQ(ImageList_AddMasked(list, TwoImages(), 0xFFFFFF), -1);
  EXPECT_EQ(PixelsOf(first).width, 2);
  EXPECT_EQ(DestroyIcon(first), TRUE);
  EXPECT_EQ(DestroyIcon(second), TRUE);
  EXPECT_EQ(DestroyIcon(second), FALSE);
  Bitmap gone;
  EXPECT_FALSE(icon_pixels(second, gone));
  EXPECT_EQ(live_icons(), icons);
}

TEST(ImageList, RefusesWhatItCannotHold) {
  // The cases are a zero width, a flag bit the list does not accept, and a negative initial count.
  EXPECT_EQ(ImageList_Create(0, 36, ILC_COLOR32 | ILC_MASK, 2, 2), nullptr);
  EXPECT_EQ(ImageList_Create(36, 36, ILC_COLOR32 | 0x100, 2, 2), nullptr);
  EXPECT_EQ(ImageList_Create(36, 36, ILC_COLOR32, -1, 2), nullptr);
  EXPECT_EQ(create_icon(Bitmap{}), nullptr);
  // Two by two needs four pixels, and only one is given.
  EXPECT_EQ(create_icon(Bitmap{2, 2, {kRed}}), nullptr);
}

TEST(Picture, AnIconsPictureTellsItsHandleTypeAndSize) {
  const size_t icons = live_icons();
  // 36×48 red with one fully transparent pixel, so the readback must keep that pixel's alpha.
  Bitmap image{36, 48, std::vector<Rgba>(36 * 48, kRed)};
  image.pixels[0] = kTransparent;
  HICON icon = create_icon(image);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(PixelsOf(icon).pixels, image.pixels) << "alpha 0 is the mask";

  PICTDESC desc{sizeof(PICTDESC), static_cast<UINT>(PICTYPE_ICON), {}};
  desc.icon.hicon = icon;
  IPicture* picture = nullptr;
  ASSERT_EQ(OleCreatePictureIndirect(&desc, IID_IPicture, FALSE, reinterpret_cast<void**>(&picture)), S_OK);
  OLE_HANDLE handle = 0;
  SHORT type = 0;
  OLE_XSIZE_HIMETRIC width = 0;
  OLE_YSIZE_HIMETRIC height = 0;
  EXPECT_EQ(picture->get_Handle(&handle), S_OK);
  EXPECT_EQ(icon_of(handle), icon);
  EXPECT_EQ(picture->get_Type(&type), S_OK);
  EXPECT_EQ(type, PICTYPE_ICON);
  EXPECT_EQ(picture->get_Width(&width), S_OK);
  EXPECT_EQ(picture->get_Height(&height), S_OK);
  // 36 px / 96 dpi = 0.375 in, and 0.375 × 2540 = 952.5, which rounds to 953. The height is 48 /
  // 96 = 0.5 in, which gives 1270.
  EXPECT_EQ(width, 953) << "36 pixels at 96 per inch";
  EXPECT_EQ(height, 1270);
  EXPECT_EQ(picture->get_Width(nullptr), E_POINTER);
  EXPECT_EQ(picture->get_hPal(&handle), E_NOTIMPL);
  EXPECT_EQ(picture->SaveAsFile(nullptr, FALSE, nullptr), E_NOTIMPL);
  IUnknown* unknown = nullptr;
  EXPECT_EQ(picture->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  // The IUnknown pointer is the picture object itself.
  EXPECT_EQ(unknown, static_cast<IUnknown*>(picture));
  unknown->Release();

  // Not owned: the icon stays the caller's after the picture goes.
  EXPECT_EQ(picture->Release(), 0u);
  EXPECT_EQ(live_icons(), icons + 1);

  // Owned: it goes with the picture.
  ASSERT_EQ(OleCreatePictureIndirect(&desc, IID_IUnknown, TRUE, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(unknown->Release(), 0u);
  EXPECT_EQ(live_icons(), icons);

  // desc still holds the handle that the owning picture just destroyed. The out pointer is also
  // set to null on failure.
  EXPECT_EQ(OleCreatePictureIndirect(&desc, IID_IPicture, FALSE, reinterpret_cast<void**>(&picture)), E_INVALIDARG)
      << "a destroyed icon";
  EXPECT_EQ(picture, nullptr);
  EXPECT_EQ(OleCreatePictureIndirect(&desc, IID_IPicture, FALSE, nullptr), E_POINTER);
  EXPECT_EQ(OleCreatePictureIndirect(nullptr, IID_IPicture, FALSE, reinterpret_cast<void**>(&picture)), E_INVALIDARG);
}

}  // namespace
}  // namespace platform
