/*
 * Tests in-process COM activation in a fresh root. A copy of the test server is installed in a
 * folder and its path written as the class's InprocServer32 default value; creation, aggregation
 * refusal, unloading, refused paths and unserved classes or contexts are then checked through
 * CoCreateInstance, CoGetClassObject and CoFreeUnusedLibraries. Whether the library is loaded is
 * probed with dlopen and RTLD_NOLOAD. CLSIDFromString's parsing is checked on its own.
 */
#include <dlfcn.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "helpers/inproc_test_server.h"
#include "platform/com.h"
#include "platform/com_ptr.h"
#include "platform/registry.h"
#include "platform/system_root.h"
#include "platform/testing/temp_root.h"
#include "platform/thread.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class InprocActivationTest : public testing::RootTest {
 protected:
  // Each test runs in a single-threaded apartment; TearDown frees unused libraries before leaving
  // it.
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
  void TearDown() override {
    CoFreeUnusedLibraries();
    CoUninitialize();
  }

  // A copy of the test server in `folder`.
  static fs::path install(const fs::path& folder) {
    // Overwrites, so installing into the same folder twice works.
    fs::create_directories(folder);
    fs::copy_file(testing::build_lib_dir() / kInprocTestServerFile, folder / kInprocTestServerFile,
                  fs::copy_options::overwrite_existing);
    return folder / kInprocTestServerFile;
  }

  // Each call replaces the path written by the previous one, so a loop of cases registers one path
  // at a time.
  static void register_server(const std::string& path) {
    RegKey key;
    ASSERT_EQ(key.create(HKEY_CLASSES_ROOT, "CLSID\\" + format_guid(CLSID_InprocTestObject) + "\\InprocServer32"),
              ERROR_SUCCESS);
    ASSERT_EQ(key.set_string("", path), ERROR_SUCCESS);
  }

  static bool loaded(const fs::path& file) {
    // RTLD_NOLOAD returns a handle only if the library is already loaded, and that handle raises
    // its count, hence the dlclose.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
  }

  static HRESULT create(ComPtr<IInprocTestObject>& object, DWORD context = CLSCTX_ALL) {
    return CoCreateInstance(CLSID_InprocTestObject, nullptr, context, IID_IInprocTestObject, object.put_void());
  }
};

TEST_F(InprocActivationTest, CreatesTheRegisteredClassFromEachInstallFolderInEachInprocContext) {
  // Both the system folder and a folder under program files are accepted install places.
  for (const fs::path& folder : {SystemRoot::system_dir(), SystemRoot::program_files_dir() / "Vendor"}) {
    const fs::path file = install(folder);
    register_server(file.string());
    for (DWORD context : {CLSCTX_ALL, CLSCTX_INPROC_SERVER}) {
      SCOPED_TRACE(file.string() + " context " + std::to_string(context));
      ComPtr<IInprocTestObject> object;
      ASSERT_EQ(create(object, context), S_OK);
      LONG sum = 0;
      EXPECT_EQ(object->Add(2, 3, &sum), S_OK);
      EXPECT_EQ(sum, 5);
      EXPECT_TRUE(loaded(file));
    }
  }

  // The class object itself, which refuses aggregation.
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(
      CoGetClassObject(CLSID_InprocTestObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.put_void()),
      S_OK);
  ComPtr<IUnknown> outer;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, outer.put_void()), S_OK);
  ComPtr<IUnknown> aggregated;
  // With an outer unknown, CreateInstance is refused and the out pointer stays null.
  EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IUnknown, aggregated.put_void()), CLASS_E_NOAGGREGATION);
  EXPECT_FALSE(aggregated);
}

TEST_F(InprocActivationTest, UnloadsTheLibraryOnlyOnceItSaysItCanGo) {
  const fs::path file = install(SystemRoot::system_dir());
  register_server(file.string());
  ComPtr<IInprocTestObject> object;
  ASSERT_EQ(create(object), S_OK);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_InprocTestObject, CLSCTX_ALL, nullptr, IID_IClassFactory, factory.put_void()), S_OK);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);

  // The library stays loaded while an object lives or the server is locked, and unloads only after
  // both are gone.
  CoFreeUnusedLibraries();
  EXPECT_TRUE(loaded(file)) << "an object is alive";
  object.reset();
  CoFreeUnusedLibraries();
  EXPECT_TRUE(loaded(file)) << "the server is locked";
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  factory.reset();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(loaded(file));

  // The next activation loads it again.
  ASSERT_EQ(create(object), S_OK);
  EXPECT_TRUE(loaded(file));
}

TEST_F(InprocActivationTest, RefusesRegistrationsOutsideTheInstallFoldersAndFilesThatDoNotLoad) {
  const fs::path root = SystemRoot::root();
  const fs::path system = SystemRoot::system_dir();
  // Real libraries in folders any sharing user may write, or outside the root.
  for (const fs::path& folder : {root / "elsewhere", SystemRoot::common_app_data_dir(), SystemRoot::temp_dir()}) {
    install(folder);
  }
  // A file in the system folder that is text, not a library.
  std::ofstream(system / "not_a_library.so") << "text";
  const std::string file = kInprocTestServerFile;
  struct Case {
    std::string path;
    HRESULT expected;
  };
  // Relative paths, paths with "." or "..", a folder, and folders outside the install places are
  // refused as not registered, even when they would resolve into the system folder. The library
  // was not copied into the system folder in this test, so its path there fails to load, like the
  // text file.
  const Case cases[] = {
      {(root / "elsewhere" / file).string(), REGDB_E_CLASSNOTREG},
      {(SystemRoot::common_app_data_dir() / file).string(), REGDB_E_CLASSNOTREG},
      {(SystemRoot::temp_dir() / file).string(), REGDB_E_CLASSNOTREG},
      {(system / ".." / ".." / "elsewhere" / file).string(), REGDB_E_CLASSNOTREG},
      {(system / "." / file).string(), REGDB_E_CLASSNOTREG},
      {"Windows/System32/" + file, REGDB_E_CLASSNOTREG},
      {SystemRoot::windows_dir().string(), REGDB_E_CLASSNOTREG},
      {(system / file).string(), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      {(system / "not_a_library.so").string(), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    register_server(c.path);
    ::testing::internal::CaptureStderr();
    ComPtr<IInprocTestObject> object;
    EXPECT_EQ(create(object), c.expected);
    EXPECT_FALSE(object);
    // Each refusal is written to standard error with the path and the class id.
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.path), std::string::npos) << log;
    EXPECT_NE(log.find(format_guid(CLSID_InprocTestObject)), std::string::npos) << log;
  }
  // None of the refused copies was loaded.
  for (const fs::path& folder : {root / "elsewhere", SystemRoot::common_app_data_dir(), SystemRoot::temp_dir()}) {
    EXPECT_FALSE(loaded(folder / file)) << folder;
  }
}

TEST_F(InprocActivationTest, AnswersForClassesAndContextsItCannotServe) {
  register_server(install(SystemRoot::system_dir()).string());
  ComPtr<IInprocTestObject> object;
  // The class is registered only as in-process, so a local-server context finds nothing.
  EXPECT_EQ(create(object, CLSCTX_LOCAL_SERVER), REGDB_E_CLASSNOTREG);
  const CLSID unregistered{0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(CoCreateInstance(unregistered, nullptr, CLSCTX_ALL, IID_IUnknown, object.put_void()), REGDB_E_CLASSNOTREG);
  // The object does not implement IClassFactory, so CoCreateInstance answers E_NOINTERFACE and
  // leaves the pointer null.
  EXPECT_EQ(CoCreateInstance(CLSID_InprocTestObject, nullptr, CLSCTX_ALL, IID_IClassFactory, object.put_void()),
            E_NOINTERFACE);
  EXPECT_FALSE(object);

  // A thread that has not joined an apartment activates nothing.
  Thread outsider;
  HRESULT outside = S_OK;
  // This thread never calls CoInitializeEx.
  ASSERT_TRUE(outsider.start([&] {
    ComPtr<IInprocTestObject> o;
    outside = create(o);
    return DWORD{0};
  }));
  outsider.join();
  EXPECT_EQ(outside, CO_E_NOTINITIALIZED);
}

TEST(ClsidFromStringTest, ParsesBracedGuidsOnly) {
  CLSID clsid{};
  // Lower-case hex digits are accepted.
  EXPECT_EQ(CLSIDFromString(u"{6e0c2b7a-5D51-4C8E-9E47-2F9B0C3A7D11}", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_InprocTestObject);
  // Missing braces, a short last group, a trailing space, a non-GUID name and the empty string are
  // all rejected.
  for (const char16_t* bad : {u"6E0C2B7A-5D51-4C8E-9E47-2F9B0C3A7D11", u"{6E0C2B7A-5D51-4C8E-9E47-2F9B0C3A7D1}",
                              u"{6E0C2B7A-5D51-4C8E-9E47-2F9B0C3A7D11} ", u"MK900.Scanner", u""}) {
    EXPECT_EQ(CLSIDFromString(bad, &clsid), CO_E_CLASSSTRING);
  }
  // A null string gives S_OK and an all-zero CLSID, unlike the empty string.
  EXPECT_EQ(CLSIDFromString(nullptr, &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID{});
  EXPECT_EQ(CLSIDFromString(u"{6E0C2B7A-5D51-4C8E-9E47-2F9B0C3A7D11}", nullptr), E_INVALIDARG);
}

}  // namespace
}  // namespace platform
