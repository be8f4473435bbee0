// The hardware class as a COM object: its faces and aggregation, the
// operations' answers to null pointers, the pictures, the defaults and the
// last error.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "mk900_scanner.h"
#include "platform/com.h"
#include "platform/com_ptr.h"
#include "platform/picture.h"
#include "platform/testing/outer_unknown.h"
#include "platform/testing/temp_root.h"
#include "ql4hal_module.h"
#include "resources.h"

namespace {

// Creation goes straight through the class's CreateInstance with no outer object. A failure is
// only recorded as a test failure, not an abort, so the pointer returned can then be empty.
platform::ComPtr<IHardwareInterface> NewScanner() {
  platform::ComPtr<IHardwareInterface> scanner;
  EXPECT_EQ(CMK900_Scanner::CreateInstance(nullptr, IID_IHardwareInterface, scanner.put_void()), S_OK);
  return scanner;
}

class PluginObject : public platform::testing::RootTest {};

TEST_F(PluginObject, AnswersItsOneFaceAsTheObjectAndAggregates) {
  // The lock count is read first so the checks after creation and after release are relative: with
  // 3 before, it is 4 while the object lives and 3 again after the reset.
  const long locks = QL4HALModule().GetLockCount();
  platform::ComPtr<IHardwareInterface> scanner = NewScanner();
  EXPECT_EQ(QL4HALModule().GetLockCount(), locks + 1);
  // The downcast leaves the address unchanged, so IHardwareInterface sits at the start of
  // CMK900_Scanner.
  EXPECT_EQ(static_cast<void*>(scanner.get()), static_cast<void*>(static_cast<CMK900_Scanner*>(scanner.get())));
  // IUnknown and IHardwareInterface both answer with the very same pointer, so the object has one
  // face and identity checks through IUnknown hold.
  for (const IID* iid : {&IID_IUnknown, &IID_IHardwareInterface}) {
    platform::ComPtr<IUnknown> face;
    EXPECT_EQ(scanner->QueryInterface(*iid, face.put_void()), S_OK);
    EXPECT_EQ(face.get(), static_cast<IUnknown*>(scanner.get()));
  }
  // Each interface the object lacks must fail with E_NOINTERFACE and leave the out pointer null.
  for (const IID* iid : {&IID_IDispatch, &IID_IClassFactory, &IID_IPicture}) {
    platform::ComPtr<IUnknown> face;
    EXPECT_EQ(scanner->QueryInterface(*iid, face.put_void()), E_NOINTERFACE);
    EXPECT_FALSE(face);
  }
  // Releasing the last reference destroys the object, which gives its module lock back.
  scanner.reset();
  EXPECT_EQ(QL4HALModule().GetLockCount(), locks);

  // Aggregated: the face counts in the outer object and leads back to it.
  platform::testing::OuterUnknown outer;
  platform::ComPtr<IUnknown> none;
  // Under COM aggregation rules an aggregated object may hand out only IUnknown at creation, so
  // asking for IHardwareInterface with an outer object is refused.
  EXPECT_EQ(CMK900_Scanner::CreateInstance(&outer, IID_IHardwareInterface, none.put_void()), CLASS_E_NOAGGREGATION);
  // The inner object's own IUnknown is kept in the outer's inner_, and the outer forwards its
  // QueryInterface for IHardwareInterface to it.
  ASSERT_EQ(CMK900_Scanner::CreateInstance(&outer, IID_IUnknown, outer.inner_.put_void()), S_OK);
  ASSERT_EQ(outer.QueryInterface(IID_IHardwareInterface, scanner.put_void()), S_OK);
  // The face handed out counts its reference in the outer object, not the inner: the count rises
  // to 2 here and falls back to 1 once the face is released.
  EXPECT_EQ(outer.references_, 2u);
  platform::ComPtr<IUnknown> back;
  EXPECT_EQ(scanner->QueryInterface(IID_IUnknown, back.put_void()), S_OK);
  // Asking the inner face for IUnknown delegates to the outer, so the aggregate shows a single
  // identity.
  EXPECT_EQ(back.get(), static_cast<IUnknown*>(&outer));
  back.reset();
  scanner.reset();
  EXPECT_EQ(outer.references_, 1u);
  // Releasing the inner's own IUnknown destroys it and restores the lock count.
  outer.inner_.reset();
  EXPECT_EQ(QL4HALModule().GetLockCount(), locks);
}

TEST_F(PluginObject, OperationsRefuseNullPointersAndTheIsisOnesAreNotImplemented) {
  platform::ComPtr<IHardwareInterface> scanner = NewScanner();
  // A plain reference lets each lambda in the table call the interface directly.
  IHardwareInterface& s = *scanner.get();
  LONG number = 0;
  BSTR text = nullptr;
  // Each case pairs a call with its expected HRESULT. The operation's name is streamed into the
  // failure message, so a mismatch names its call.
  struct Case {
    const char* operation;
    std::function<HRESULT()> call;
    HRESULT expected;
  } cases[] = {
      {"HasISISSupport", [&] { return s.get_HasISISSupport(&number); }, E_NOTIMPL},
      {"HasISISSupport null", [&] { return s.get_HasISISSupport(nullptr); }, E_NOTIMPL},
      {"ISISDriverName", [&] { return s.get_ISISDriverName(&text); }, E_NOTIMPL},
      {"ISISDriverName null", [&] { return s.get_ISISDriverName(nullptr); }, E_NOTIMPL},
      {"FriendlyName", [&] { return s.get_FriendlyName(nullptr); }, E_POINTER},
      {"EventCount", [&] { return s.get_EventCount(nullptr); }, E_POINTER},
      {"EventNames", [&] { return s.get_EventNames(nullptr); }, E_POINTER},
      {"SupportedResolutions", [&] { return s.get_SupportedResolutions(nullptr); }, E_POINTER},
      {"GetPresentation", [&] { return s.GetPresentation(0, nullptr); }, E_POINTER},
      {"GetPresentation above 2", [&] { return s.GetPresentation(3, nullptr); }, E_INVALIDARG},
      {"GetInterface", [&] { return s.GetInterface(nullptr); }, E_POINTER},
      {"GetDefaults", [&] { return s.GetDefaults(nullptr); }, E_POINTER},
      {"ScanCommand", [&] { return s.ScanCommand(QLSCAN_GETMINWIDTH, nullptr, nullptr); }, E_POINTER},
      {"Scan", [&] { return s.Scan(QLSCAN_CONFIG, nullptr, 0, nullptr, nullptr); }, E_POINTER},
      {"GetLastError error", [&] { return s.GetLastError(nullptr, &text); }, E_POINTER},
      {"GetLastError message", [&] { return s.GetLastError(&number, nullptr); }, E_POINTER},
      {"HasMFButton", [&] { return s.get_HasMFButton(nullptr); }, E_POINTER},
      {"SupportedImageCaps", [&] { return s.get_SupportedImageCaps(nullptr); }, E_POINTER},
      {"ShortName", [&] { return s.get_ShortName(nullptr); }, E_POINTER},
      {"GetDevicePoperties", [&] { return s.GetDevicePoperties(nullptr); }, E_POINTER},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.operation;
  // Only the two ISISDriverName calls got a real pointer, and neither wrote a string into it.
  EXPECT_EQ(text, nullptr);

  // IsInstalled takes no status at all.
  EXPECT_EQ(s.IsInstalled(nullptr), S_OK);

  // The id is zeroed before each call, so each of the two operations is shown to write the class
  // id itself.
  GUID id{};
  EXPECT_EQ(s.GetInterface(&id), S_OK);
  EXPECT_EQ(id, CLSID_Scanner_MK900);
  id = GUID{};
  EXPECT_EQ(s.GetDevicePoperties(&id), S_OK);
  EXPECT_EQ(id, CLSID_Scanner_MK900);

  // The MK900's minimum sizes.
  _QLSCANINFO record = MK900DefaultRecord();
  _QLSTATUS status = QLHARDWARE_STATUS_FAIL;
  for (const _QLSCANCOMMAND command : {QLSCAN_GETMINWIDTH, QLSCAN_GETMINHEIGHT}) {
    // Value is preset to -1 so that 15 proves the command wrote it. The minimum width and the
    // minimum height are both 15.
    record.Value = -1;
    EXPECT_EQ(s.ScanCommand(command, &record, &status), S_OK);
    EXPECT_EQ(record.Value, 15);
    EXPECT_EQ(status, QLHARDWARE_STATUS_OK);
  }
}

// The pixels of a picture's icon.
platform::Bitmap PictureIcon(IPicture& picture) {
  // The picture's handle is an icon handle, and icon_of turns it back into an icon whose pixels
  // are read.
  OLE_HANDLE handle = 0;
  EXPECT_EQ(picture.get_Handle(&handle), S_OK);
  platform::Bitmap pixels;
  EXPECT_TRUE(platform::icon_pixels(platform::icon_of(handle), pixels));
  return pixels;
}

// Half `index` of the bitmap, white drawn transparent.
platform::Bitmap BitmapHalf(const platform::Bitmap& bitmap, int index) {
  // A half is 36 by 36 and index picks its columns. Index 1 reads x from 36 to 71 of the 72-wide
  // bitmap, and the pixels are pushed row by row.
  platform::Bitmap half{36, 36, {}};
  for (LONG y = 0; y < 36; ++y) {
    for (LONG x = 0; x < 36; ++x) {
      const platform::Rgba pixel = bitmap.at(index * 36 + x, y);
      const bool white = pixel.red == 255 && pixel.green == 255 && pixel.blue == 255;
      half.pixels.push_back(white ? platform::Rgba{} : pixel);
    }
  }
  return half;
}

TEST_F(PluginObject, PresentationsAreTheBitmapsHalvesAndTheIcon) {
  platform::ComPtr<IHardwareInterface> scanner = NewScanner();
  platform::Bitmap bitmap;
  // The bitmap holds both halves side by side, hence the width of 72.
  ASSERT_TRUE(LoadBitmapResource(IDB_SCANNER, bitmap));
  ASSERT_EQ(bitmap.width, 72);
  HICON icon = LoadIconResource(IDI_SCANNER, 48);
  ASSERT_NE(icon, nullptr);
  platform::Bitmap icon_48;
  ASSERT_TRUE(platform::icon_pixels(icon, icon_48));
  // The reference icon is destroyed once its pixels are copied, so it does not disturb the live
  // icon counts below.
  DestroyIcon(icon);

  // Image lists are counted before the loop, so that a presentation which leaves one behind is
  // caught.
  const size_t lists = platform::live_image_lists();
  // Indexes 0 and 1 give the bitmap's halves and 2 the 48-pixel icon. An index above 2 is refused
  // with E_INVALIDARG.
  for (ULONG index = 0; index <= 2; ++index) {
    SCOPED_TRACE(index);
    const size_t icons = platform::live_icons();
    platform::ComPtr<IPicture> picture;
    ASSERT_EQ(scanner->GetPresentation(index, picture.put()), S_OK);
    const platform::Bitmap pixels = PictureIcon(*picture.get());
    const platform::Bitmap expected = index < 2 ? BitmapHalf(bitmap, static_cast<int>(index)) : icon_48;
    EXPECT_EQ(pixels.width, expected.width);
    EXPECT_EQ(pixels.pixels, expected.pixels);
    // The handle is taken before the picture is released, because the test destroys the icon
    // itself afterwards.
    OLE_HANDLE handle = 0;
    picture->get_Handle(&handle);
    picture.reset();
    // The icon outlives its picture: it is the caller's.
    EXPECT_EQ(platform::live_icons(), icons + 1);
    EXPECT_EQ(platform::live_image_lists(), lists);
    // DestroyIcon succeeds only on a live handle, so this proves the icon survived its picture.
    EXPECT_EQ(DestroyIcon(platform::icon_of(handle)), TRUE);
  }
  // Transparent where the bitmap is white, so a half is no plain copy.
  EXPECT_EQ(BitmapHalf(bitmap, 0).pixels.front(), platform::Rgba{});
}

TEST_F(PluginObject, EachDefaultsCallGivesAFreshBlock) {
  platform::ComPtr<IHardwareInterface> scanner = NewScanner();
  _QLSCANINFO* first = nullptr;
  _QLSCANINFO* second = nullptr;
  ASSERT_EQ(scanner->GetDefaults(&first), S_OK);
  ASSERT_EQ(scanner->GetDefaults(&second), S_OK);
  // Two calls give two distinct blocks with identical contents.
  EXPECT_NE(first, second);
  EXPECT_EQ(std::memcmp(first, second, sizeof(_QLSCANINFO)), 0);
  // Changing the first block leaves a later block unchanged, so the defaults do not come from a
  // block already handed out.
  first->Xresolution = 600;
  first->Window.xExtent = 1;
  _QLSCANINFO* third = nullptr;
  ASSERT_EQ(scanner->GetDefaults(&third), S_OK);
  EXPECT_EQ(std::memcmp(third, second, sizeof(_QLSCANINFO)), 0);
  // The caller owns each block and frees it with CoTaskMemFree.
  for (_QLSCANINFO* block : {first, second, third}) CoTaskMemFree(block);
}

// The last status follows each command and each read that failed; the
// message stays null.
TEST_F(PluginObject, TheLastErrorFollowsCommandsAndFailedReads) {
  platform::ComPtr<IHardwareInterface> scanner = NewScanner();
  _QLSCANINFO record = MK900DefaultRecord();
  _QLSTATUS status = QLHARDWARE_STATUS_OK;
  // Preset to -1 so that the value read back proves GetLastError wrote it.
  LONG error = -1;
  BSTR message = nullptr;
  auto last_error = [&] {
    EXPECT_EQ(scanner->GetLastError(&error, &message), S_OK);
    EXPECT_EQ(message, nullptr);
    return error;
  };
  EXPECT_EQ(last_error(), QLHARDWARE_STATUS_OK);
  // No engine yet: the feeder's status fails.
  EXPECT_EQ(scanner->ScanCommand(QLSCAN_GETADFSTATUS, &record, &status), S_OK);
  EXPECT_EQ(status, QLHARDWARE_STATUS_FAIL);
  EXPECT_EQ(last_error(), QLHARDWARE_STATUS_FAIL);
  // CALIBRATE succeeds without an engine and sets the last error back to OK.
  EXPECT_EQ(scanner->ScanCommand(QLSCAN_CALIBRATE, &record, &status), S_OK);
  EXPECT_EQ(last_error(), QLHARDWARE_STATUS_OK);
  BYTE buffer[16];
  LONG written = -1;
  // Scan returns the failure status itself as its HRESULT, and it writes 0 into written.
  EXPECT_EQ(scanner->Scan(QLSCAN_SCAN, &record, sizeof buffer, buffer, &written),
            static_cast<HRESULT>(QLHARDWARE_STATUS_FAIL));
  EXPECT_EQ(written, 0);
  EXPECT_EQ(last_error(), QLHARDWARE_STATUS_FAIL);
}

}  // namespace
