// The service module's instance and device-key reads, and the program's COM
// classes, in the test's process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/testing/temp_root.h"
#include "platform/wide_string.h"
#include "service/mk900_service_module.h"
#include "service/object_map.h"
#include "service/qrmhal_mk900_class.h"
#include "service_fixture.h"

namespace {

using platform::RegKey;

// The class key's entry 0003 matches the "_0003_" in the program paths the tests pass.
constexpr char kDeviceKey0003[] =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0003";

// Raw data of a string value in the registry's Windows layout.
std::vector<BYTE> utf16_bytes(std::u16string_view text) {
  std::u16string data(text);
  // The size counts one more char16_t than the text, so the bytes end with the terminating zero
  // that REG_SZ data carries.
  std::vector<BYTE> bytes((data.size() + 1) * sizeof(char16_t));
  std::memcpy(bytes.data(), data.c_str(), bytes.size());
  return bytes;
}

class ServiceModuleTest : public platform::testing::RootTest {
 protected:
  RegKey DeviceKey() {
    RegKey key;
    // EXPECT rather than ASSERT, since gtest's ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_EQ(key.create(HKEY_LOCAL_MACHINE, kDeviceKey0003), ERROR_SUCCESS);
    return key;
  }
};

TEST_F(ServiceModuleTest, InstanceSelectsItsRowReadsTheDeviceKeyAndKeepsOneCreator) {
  RegKey key = DeviceKey();
  key.set_string("FriendlyName", "Tarvo Pagemoor 900");
  key.set_string("FIRMWARE_UPDATER", "QRMFWUpd.exe");
  key.set_string("SymbolicName", "\\\\?\\usb#vid_f4a1&pid_f900#HVN90001234#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");

  CQRMHALMK900ServiceModule module;
  // InitServiceInstance returns 0 on success and reads the device key written just above, so those
  // values must exist before the call.
  ASSERT_EQ(module.InitServiceInstance(u"/root/Windows/MK900HS_0003_7.exe"), 0);
  EXPECT_EQ(module.m_szServiceName, u"MK900HS_0003_7");
  EXPECT_EQ(module.m_nInstanceDigit, 7);
  EXPECT_EQ(module.m_strInstanceNumber, u"7");
  EXPECT_EQ(module.GetAppId(), u"{01D43482-EF36-432c-A3E4-B8380CD49258}");
  EXPECT_EQ(module.m_strHalClsid, u"{F371AEE8-7A88-40a8-8DFE-B6B2F2A95F6F}");
  // format_guid prints uppercase hex, while m_strHalClsid keeps the table's mixed case.
  EXPECT_EQ(platform::format_guid(module.m_clsidHal), "{F371AEE8-7A88-40A8-8DFE-B6B2F2A95F6F}");
  EXPECT_EQ(platform::to_utf8(module.m_strDeviceKey), kDeviceKey0003);
  EXPECT_EQ(module.m_strModule, u"/root/Windows/MK900HS_0003_7.exe");
  EXPECT_EQ(module.m_strFriendlyName, u"Tarvo Pagemoor 900");
  EXPECT_EQ(module.m_strFirmwareUpdater, u"QRMFWUpd.exe");
  EXPECT_EQ(module.SymbolicName().substr(0, 8), u"\\\\?\\usb#");

  // Only the selected class can still be created.
  int creators = 0;
  // Counts the ObjectMap entries that can still create an object: after InitServiceInstance only
  // the entry whose class id is m_clsidHal keeps a creator.
  for (const ObjectMapEntry& entry : ObjectMap()) {
    if (entry.pfnCreateInstance) {
      ++creators;
      EXPECT_EQ(*entry.pclsid, module.m_clsidHal);
    }
  }
  EXPECT_EQ(creators, 1);
}

TEST_F(ServiceModuleTest, PathsWithoutAnInstanceOrTooLongFail) {
  CQRMHALMK900ServiceModule module;
  EXPECT_EQ(module.InitServiceInstance(u"/root/Windows/MK900HS_0003_X.exe"), -1);
  EXPECT_EQ(module.InitServiceInstance(u"/root/Windows/MK900HS.exe"), -1);
  // 1 + 250 + 1 + 18 = 270 characters, more than 260, so the call fails even though the file name
  // itself is valid.
  const std::u16string deep = u"/" + std::u16string(250, u'd') + u"/MK900HS_0003_7.exe";
  ASSERT_GT(deep.size(), 260u);
  EXPECT_EQ(module.InitServiceInstance(deep), -1);
  // The failed calls leave the digit at -1.
  EXPECT_EQ(module.m_nInstanceDigit, -1);
}

TEST_F(ServiceModuleTest, DeviceKeyStringsMustBeTerminatedStringsThatFit) {
  RegKey key = DeviceKey();
  struct Case {
    const char* name;
    DWORD type;
    std::vector<BYTE> data;
    HRESULT expected;
    std::u16string value;  // what the out string holds afterwards
  };
  // Each lookup starts from this value, so a failing read must leave it untouched.
  const std::u16string kept = u"unchanged";
  const Case cases[] = {
      {"plain", REG_SZ, utf16_bytes(u"Tarvo"), S_OK, u"Tarvo"},
      {"expand", REG_EXPAND_SZ, utf16_bytes(u"%SystemRoot%"), S_OK, u"%SystemRoot%"},
      {"empty", REG_SZ, {}, S_OK, u""},
      {"dword", REG_DWORD, {1, 0, 0, 0}, E_FAIL, kept},
      {"fits", REG_SZ, utf16_bytes(std::u16string(259, u'x')), S_OK, std::u16string(259, u'x')},
      {"too long", REG_SZ, utf16_bytes(std::u16string(260, u'x')), E_FAIL, kept},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(key.set_value(c.name, c.type, c.data.data(), static_cast<DWORD>(c.data.size())), ERROR_SUCCESS) << c.name;
  }
  CQRMHALMK900ServiceModule module;
  // Digit 0 with instance 0003 opens the same device key that holds the values set above.
  ASSERT_EQ(module.InitServiceInstance(u"/root/Windows/MK900HS_0003_0.exe"), 0);
  for (const Case& c : cases) {
    std::u16string value = kept;
    EXPECT_EQ(module.GetDeviceKeyString(platform::to_utf16(c.name).c_str(), value), c.expected) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
  std::u16string value = kept;
  EXPECT_EQ(module.GetDeviceKeyString(u"missing", value), E_FAIL);
  EXPECT_EQ(value, kept);

  // Without an instance there is no key to read.
  CQRMHALMK900ServiceModule no_instance;
  // "03" is no whole instance, so initialisation succeeds but there is no device key to read.
  ASSERT_EQ(no_instance.InitServiceInstance(u"/root/Windows/MK900HS_03_0.exe"), 0);
  EXPECT_EQ(no_instance.GetDeviceKeyString(u"plain", value), E_FAIL);
}

// A sink of the scanner's events, or of nothing when `answers` is false.
class EventSink final : public IUnknown {
 public:
  explicit EventSink(bool answers) : answers_(answers) {}
  // IUnknown is always answered, and the events interface only when the sink was made to answer.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || (answers_ && riid == DIID_IQRMHALEvents)) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  // The count starts at 1 for the stack object and Release never deletes, so a test can read the
  // references the connection point holds.
  ULONG Release() override { return --references_; }
  ULONG references() const { return references_; }

 private:
  bool answers_;
  ULONG references_ = 1;
};

using ServiceClassTest = servicetest::FaultLldTest;

TEST_F(ServiceClassTest, ObjectsServeTheScannerWithOneEventConnectionPoint) {
  IQRMHAL* object = nullptr;
  ASSERT_EQ(CQRMHALMK900Class<3>::CreateInstance(nullptr, IID_IQRMHAL, reinterpret_cast<void**>(&object)), S_OK);
  EXPECT_EQ(module_.live().size(), 1u);
  IConnectionPointContainer* container = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
  IConnectionPoint* point = nullptr;
  // Only the events interface has a connection point.
  EXPECT_EQ(container->FindConnectionPoint(IID_IQRMHAL, &point), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(container->FindConnectionPoint(DIID_IQRMHALEvents, &point), S_OK);
  IID events{};
  EXPECT_EQ(point->GetConnectionInterface(&events), S_OK);
  EXPECT_EQ(events, DIID_IQRMHALEvents);
  IConnectionPointContainer* back = nullptr;
  ASSERT_EQ(point->GetConnectionPointContainer(&back), S_OK);
  EXPECT_EQ(back, container);
  back->Release();

  EventSink sink(true);
  EventSink stranger(false);
  DWORD cookie = 7;
  // A sink without the events interface is refused and the cookie is set to 0.
  EXPECT_EQ(point->Advise(&stranger, &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(sink.references(), 2u);
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  EXPECT_EQ(sink.references(), 1u);
  // Once unadvised, the same cookie is no longer known.
  EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);

  // A sink still advised when the object goes is let go with it.
  ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
  point->Release();
  container->Release();
  object->Release();
  // Releasing the object drops the reference the still-advised sink gave it, back to 1.
  EXPECT_EQ(sink.references(), 1u);
  EXPECT_TRUE(module_.live().empty());
}

TEST_F(ServiceClassTest, ObjectsAreNotAggregated) {
  EventSink outer(false);
  void* object = reinterpret_cast<void*>(1);
  // An outer unknown is refused, the out pointer is set to null from its value of 1, and no object
  // stays alive.
  EXPECT_EQ(CQRMHALMK900Class<0>::CreateInstance(&outer, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
  EXPECT_TRUE(module_.live().empty());
}

}  // namespace
