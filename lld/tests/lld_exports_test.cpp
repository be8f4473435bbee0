// The exports Control and Read: the export table, the order of Control's
// checks with the exact Result documents, Read's argument checks, and the
// documents of the codes that need no device.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "common/diag_config.h"
#include "common/diag_config_server.h"
#include "common/diag_sink.h"
#include "lld/control_codes.h"
#include "lld/device_registry.h"
#include "lld/lld_documents.h"
#include "lld/lld_error.h"
#include "lld/xml_resources.h"
#include "lld_fixture.h"
#include "mk900/xml_namespaces.h"
#include "platform/device/device_connection.h"

namespace {

using lldtest::ExpectBuiltInSupportedSettings;
using lldtest::LldTest;
using lldtest::Reply;
using lldtest::ResultOf;
using namespace lld;

// Expected Result documents are built the way the library builds them, so assertions compare whole
// documents rather than codes alone. Code 0 comes with two texts: status and firmware-version
// replies carry one, while close, the namespace list, the device list and the built-in settings
// carry the other.
const std::u16string kInvalidParam = ResultOf(32773, u"An LLD function has received an invalid parameter.");
const std::u16string kInvalidHandle = ResultOf(32771, u"An invalid device handle has been passed to the LLD.");
const std::u16string kNotImplemented = ResultOf(32778, u"The requested function is not implemented in the LLD.");
const std::u16string kNoConnection = ResultOf(32768, u"Cannot connect to the scanner.");
const std::u16string kInUse = ResultOf(32776, u"The scanner is in use by another application.");
const std::u16string kNoErrorDevice = ResultOf(0, u"No Error");
const std::u16string kNoErrorNone = ResultOf(0, u"Unknown Error Code");

// Prepends the host part of the namespace URIs to a schema path.
std::u16string Uri(const char16_t* path) { return std::u16string(mk900::kXmlNamespaceHost) + path; }

// Every device code the service sends, with its flags.
const DWORD kAcceptedDeviceCodes[] = {0x80000005, 0x80000002, 0x90000001, 0x88000008, 0x80000010,
                                      0xA000000E, 0x90000018, 0xA0000011, 0xA000001D, 0xA0000009,
                                      0xA000000B, 0xA000000C, 0xC000000D, 0xB8000019, 0xA000001A,
                                      0xD0000017, 0xD0000016, 0xC800000A, 0xA000001B};
// Codes that are refused whatever their arguments: with an unregistered handle they get the
// invalid-handle document, and with an open handle they get not-implemented.
const DWORD kRefusedDeviceCodes[] = {0xD0000012, 0x8000001E, 0xA0000020, 0xB800001F, 0x80000021,
                                     0x90000022, 0x90000023, 0xE0000024, 0xC8000013};

// Lists the dynamic symbols the built library defines, using nm, and requires exactly the two
// exports; any other defined symbol makes the sets differ.
TEST(LldExportTable, ExportsControlAndReadOnly) {
  const std::string command = "nm -D --defined-only " + (platform::testing::build_lib_dir() / "libMK900LD.so").string();
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof(line), pipe)) {
    std::string text(line);
    // Strips the line ending; the symbol name is the last space-separated field of each nm line.
    text.erase(text.find_last_not_of("\r\n") + 1);
    names.insert(text.substr(text.rfind(' ') + 1));
  }
  // A nonzero exit status from nm fails the test here rather than surfacing later as an empty set.
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(names, (std::set<std::string>{"Control", "Read"}));
}

class ControlTest : public LldTest {};

// Two calls that produce no Result document: one with no Result pointer at all, and reset
// hardware, which returns 32778 directly.
TEST_F(ControlTest, NullResultAndResetHardwareRunNothing) {
  BSTR out = nullptr;
  // With no Result pointer, Control returns FALSE and leaves the XML output untouched.
  EXPECT_EQ(Control(nullptr, LLD_CC_GET_NAMESPACES, nullptr, &out, nullptr, 0, nullptr, nullptr, nullptr), FALSE);
  EXPECT_EQ(out, nullptr);

  void* handle = Open();
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(Lock(handle, 0).ok);
  // A non-null sentinel shows that Control never writes the Result pointer for reset hardware.
  BSTR result = reinterpret_cast<BSTR>(0x1234);  // left as the caller passed it
  EXPECT_EQ(Control(handle, QRMHAL_CC_RESET_HARDWARE, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &result), 32778);
  EXPECT_EQ(result, reinterpret_cast<BSTR>(0x1234));
  // The same code comes back with a null handle, so reset hardware is answered before any handle
  // check.
  EXPECT_EQ(Control(nullptr, QRMHAL_CC_RESET_HARDWARE, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr), 32778);
}

// Device-less codes are called with a null handle. Each case drops one required argument or names
// a schema that cannot be served, and both outputs must stay untouched.
TEST_F(ControlTest, CodesWithoutDeviceCheckTheirArguments) {
  platform::Bstr scanner_uri(Uri(u"/xmlschemas/1.0/Scanner"));
  platform::Bstr document_uri(Uri(u"/xmlschemas/1.0/Document"));
  platform::Bstr other_uri(Uri(u"/xmlschemas/1.0/scanner"));
  platform::Bstr path(path_);
  BYTE buffer[8] = {};
  // Schema requests for the two known URIs fail with 32770, while a URI that differs only in case
  // is an invalid parameter, so the URI lookup is case-sensitive.
  const struct {
    const char* name;
    DWORD code;
    BSTR in;
    bool xml_out;
    size_t capacity;  // output capacity; 0 passes no output buffer
    std::u16string result;
  } cases[] = {
      {"unknown code", 0x00000099, nullptr, true, 8, kNotImplemented},
      {"unknown function with flags", 0x20000099, nullptr, true, 0, kNotImplemented},
      {"device list without XML out", QRMHAL_CC_GET_SCANNERS, nullptr, false, 0, kInvalidParam},
      {"namespaces without XML out", LLD_CC_GET_NAMESPACES, nullptr, false, 0, kInvalidParam},
      {"schema without XML in", LLD_CC_GET_SCHEMA, nullptr, true, 0, kInvalidParam},
      {"schema of Scanner", LLD_CC_GET_SCHEMA, scanner_uri.get(), true, 0,
       ResultOf(32770, u"The LLD has stopped responding or an unexpected error has occurred.")},
      {"schema of Document", LLD_CC_GET_SCHEMA, document_uri.get(), true, 0,
       ResultOf(32770, u"The LLD has stopped responding or an unexpected error has occurred.")},
      {"schema, case differs", LLD_CC_GET_SCHEMA, other_uri.get(), true, 0, kInvalidParam},
      {"open without a path", QRMHAL_CC_OPEN, nullptr, false, 8, kInvalidParam},
      {"open without a buffer", QRMHAL_CC_OPEN, path.get(), false, 0, kInvalidParam},
      {"open with 4 bytes", QRMHAL_CC_OPEN, path.get(), false, 4, kInvalidParam},
  };
  for (const auto& c : cases) {
    BSTR out = nullptr;
    size_t size = c.capacity;
    // The output buffer and its size pointer are passed only when capacity is nonzero, so the open
    // cases cover a missing buffer as well as a 4-byte one that is too small.
    const Reply reply = Call(nullptr, c.code, c.in, c.xml_out ? &out : nullptr, nullptr, 0,
                             c.capacity ? buffer : nullptr, c.capacity ? &size : nullptr);
    EXPECT_FALSE(reply.ok) << c.name;
    EXPECT_EQ(reply.result, c.result) << c.name;
    EXPECT_EQ(out, nullptr) << c.name;
    // The size must be unchanged after every failure, so a refused call never reports an output
    // length.
    EXPECT_EQ(size, c.capacity) << c.name;
  }
}

// The open is refused in both passes. The fixture's present event is reset first, and in the
// second pass it is replaced by a default-constructed Event.
TEST_F(ControlTest, OpenNeedsTheDevicePresentEvent) {
  for (bool exists : {true, false}) {
    present_.reset();
    if (!exists) present_ = platform::Event();
    platform::Bstr path(path_);
    BYTE buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    size_t size = sizeof(buffer);
    const Reply reply = Call(nullptr, QRMHAL_CC_OPEN, path.get(), nullptr, nullptr, 0, buffer, &size);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.result, kNoConnection);
    EXPECT_EQ(size, 0u);
    // Failure zeroes the whole output buffer, which was prefilled with 1 to 8, and sets the size
    // to 0, so no stale bytes can be read as a handle.
    EXPECT_EQ(std::vector<BYTE>(buffer, buffer + 8), std::vector<BYTE>(8, 0));
  }
}

// Both a null pointer and the address of a local int, which Open never returned, count as
// unregistered handles for every device code.
TEST_F(ControlTest, DeviceCodesNeedARegisteredHandle) {
  int never_opened = 0;
  for (void* handle : {static_cast<void*>(nullptr), static_cast<void*>(&never_opened)}) {
    for (DWORD code : kAcceptedDeviceCodes) {
      BSTR out = nullptr;
      const Reply reply = Call(handle, code, nullptr, &out);
      // Without a device the supported settings come from the library's own
      // document.
      if (code == QRMHAL_CC_GET_SUPPORTED) {
        EXPECT_TRUE(reply.ok);
        EXPECT_EQ(reply.result, kNoErrorNone);
        ExpectBuiltInSupportedSettings(out);
        continue;
      }
      EXPECT_FALSE(reply.ok) << std::hex << code;
      EXPECT_EQ(reply.result, kInvalidHandle) << std::hex << code;
      EXPECT_EQ(out, nullptr);
    }
    // Refused codes also get invalid-handle here, while with a valid handle they get
    // not-implemented, so the handle check runs first.
    for (DWORD code : kRefusedDeviceCodes) EXPECT_EQ(Call(handle, code).result, kInvalidHandle) << std::hex << code;
  }
}

// For each accepted code, each flag bit it carries is tested on its own: every other argument is
// valid and only the one that flag needs is missing, and each such call must yield
// invalid-parameter.
TEST_F(ControlTest, DeviceCodesCheckTheirFlagsInOrder) {
  void* handle = Open();
  ASSERT_NE(handle, nullptr);
  platform::Bstr xml(u"<x/>");
  BYTE in[8] = {};
  BYTE out_buffer[8] = {};
  for (DWORD code : kAcceptedDeviceCodes) {
    for (DWORD flag : {LLD_CC_XML_IN, LLD_CC_XML_OUT, LLD_CC_BUF_IN, LLD_CC_BUF_OUT}) {
      // Flags that the code does not carry are skipped, so a code is only tested for the arguments
      // it declares.
      if (!(code & flag)) continue;
      // Every argument present but the one this flag asks for.
      BSTR out = nullptr;
      // An output capacity of 0 stands in for the missing output buffer when BUF_OUT is the flag
      // under test; every other flag gets the full 8 bytes.
      size_t size = flag == LLD_CC_BUF_OUT ? 0 : sizeof(out_buffer);
      const Reply reply =
          Call(handle, code, flag == LLD_CC_XML_IN ? nullptr : xml.get(), flag == LLD_CC_XML_OUT ? nullptr : &out, in,
               flag == LLD_CC_BUF_IN ? 0 : sizeof(in), out_buffer, &size);
      EXPECT_FALSE(reply.ok) << std::hex << code << " " << flag;
      EXPECT_EQ(reply.result, kInvalidParam) << std::hex << code << " " << flag;
    }
  }
  // With every argument supplied, the refused codes still get not-implemented, so their refusal
  // does not depend on the arguments.
  for (DWORD code : kRefusedDeviceCodes) {
    BSTR out = nullptr;
    size_t size = sizeof(out_buffer);
    const Reply reply = Call(handle, code, xml.get(), &out, in, sizeof(in), out_buffer, &size);
    EXPECT_FALSE(reply.ok) << std::hex << code;
    EXPECT_EQ(reply.result, kNotImplemented) << std::hex << code;
  }
  // The device stays usable after every refusal.
  DWORD status = 0xFF;
  size_t size = sizeof(status);
  const Reply reply =
      Call(handle, QRMHAL_CC_STATUS, nullptr, nullptr, nullptr, 0, reinterpret_cast<BYTE*>(&status), &size);
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.result, kNoErrorDevice);
  // The status value is 1 and exactly 4 bytes are reported written.
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(size, 4u);
}

TEST_F(ControlTest, BusyHandleIsRefusedAndCloseForgetsIt) {
  void* handle = Open();
  ASSERT_NE(handle, nullptr);
  // Another call of this process is running on the device.
  CScannerLLD* device = nullptr;
  // Holding the device object through LockScannerClass makes the handle look busy to the calls
  // below.
  ASSERT_EQ(LockScannerClass(handle, &device), 0u);
  for (DWORD code : {LLD_CC_CLOSE, QRMHAL_CC_GET_FIRMWARE_VERSION}) {
    BSTR out = nullptr;
    EXPECT_EQ(Call(handle, code, nullptr, &out).result, kInUse) << std::hex << code;
  }
  // The supported settings come from the library's own document instead.
  BSTR supported = nullptr;
  EXPECT_TRUE(Call(handle, QRMHAL_CC_GET_SUPPORTED, nullptr, &supported).ok);
  ExpectBuiltInSupportedSettings(supported);
  // Once the device is released, the same handle works again, so the in-use refusals left no state
  // behind.
  ASSERT_EQ(UnlockScannerClass(device), 0u);

  BSTR version = nullptr;
  EXPECT_EQ(Call(handle, QRMHAL_CC_GET_FIRMWARE_VERSION, nullptr, &version).result, kNoErrorDevice);
  SysFreeString(version);
  const Reply closed = Close(handle);
  // Close answers with the second success text; afterwards the handle is no longer registered, so
  // a second close and a lock both get invalid-handle.
  EXPECT_TRUE(closed.ok);
  EXPECT_EQ(closed.result, kNoErrorNone);
  EXPECT_EQ(Close(handle).result, kInvalidHandle);
  EXPECT_EQ(Lock(handle, 0).result, kInvalidHandle);
}

class ReadTest : public LldTest {};

// The cases show the order of the checks: a null handle is reported first; otherwise missing or
// zero pointer and size arguments are reported before an unregistered handle is noticed.
TEST_F(ReadTest, ChecksItsArgumentsInOrder) {
  int unregistered = 0;
  BYTE buffer[16];
  DWORD boundary = 0;
  const struct {
    const char* name;
    void* handle;
    BYTE* buffer;
    bool size_pointer;
    size_t size;
    bool meta;
    DWORD* boundary;
    DWORD code;  // 0: no reply at all
  } cases[] = {
      {"null handle", nullptr, buffer, true, 16, true, &boundary, 32771},
      {"null buffer", &unregistered, nullptr, true, 16, true, &boundary, 32773},
      {"null size", &unregistered, buffer, false, 16, true, &boundary, 32773},
      {"size 0", &unregistered, buffer, true, 0, true, &boundary, 32773},
      {"null boundary", &unregistered, buffer, true, 16, true, nullptr, 32773},
      {"unregistered handle", &unregistered, buffer, true, 16, true, &boundary, 32771},
      {"null metadata", &unregistered, buffer, true, 16, false, &boundary, 0},
      // An earlier failure with nowhere to reply: nothing is written.
      {"null handle, null metadata", nullptr, buffer, true, 16, false, &boundary, 0},
      {"size 0, null metadata", &unregistered, buffer, true, 0, false, &boundary, 0},
  };
  for (const auto& c : cases) {
    size_t size = c.size;
    platform::Bstr meta;
    // With no metadata pointer, Read has nowhere to put a reply, so those cases only check that it
    // returns FALSE.
    const BOOL ok =
        Read(c.handle, c.buffer, c.size_pointer ? &size : nullptr, c.meta ? meta.out() : nullptr, c.boundary);
    EXPECT_FALSE(ok) << c.name;
    if (c.code == 0) continue;
    // The metadata must be exactly the error document that GetLastError yields for the code
    // without a device.
    EXPECT_EQ(meta.str(), lld::GetLastError(nullptr, c.code)) << c.name;
  }
}

class DocumentsTest : public LldTest {};

// The list is compared character for character, so any change to the blanks between its elements
// fails the test.
TEST_F(DocumentsTest, NamespaceListIsOneLineWithItsBlanks) {
  platform::Bstr out;
  const Reply reply = Call(nullptr, LLD_CC_GET_NAMESPACES, nullptr, out.out());
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.result, kNoErrorNone);
  EXPECT_EQ(out.str(),
            u"<NamespaceList>         <Namespace>http://www.halvorn.com/xmlschemas/1.0/Scanner</Namespace>"
            u"         <Namespace>http://www.halvorn.com/xmlschemas/1.0/QRMTypes</Namespace>"
            u"         <Namespace>http://www.halvorn.com/xmlschemas/1.0/Transform</Namespace>"
            u"         <Namespace>http://www.halvorn.com/xmlschemas/1.0/Document</Namespace>"
            u"       </NamespaceList>");
}

// With nothing attached, the list holds only its opening and closing tags. Then three in-process
// devices are attached and only the two unit paths are listed, numbered 0 and 1 in attachment
// order, while the third path is left out.
TEST_F(DocumentsTest, DeviceListNamesTheAttachedUnitsInOrder) {
  platform::Bstr none;
  const Reply empty = Call(nullptr, QRMHAL_CC_GET_SCANNERS, nullptr, none.out());
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.result, kNoErrorNone);
  EXPECT_EQ(none.str(), u"<DeviceList ScannerModel=\"MK900\">\r\n</DeviceList>");

  const std::string unit1 = mk900::interface_path(mk900::kSerialUnit1);
  const std::string unit2 = mk900::interface_path(mk900::kSerialUnit2);
  const std::string other = "\\\\?\\usb#vid_1234&pid_5678#x#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  // The devices are kept in `devices`, so they stay in place during the listing call.
  std::vector<std::unique_ptr<platform::InProcessDevice>> devices;
  for (const std::string& path : {unit1, other, unit2}) {
    devices.push_back(std::make_unique<platform::InProcessDevice>(path, [] { return nullptr; }));
  }
  platform::Bstr out;
  EXPECT_TRUE(Call(nullptr, QRMHAL_CC_GET_SCANNERS, nullptr, out.out()).ok);
  EXPECT_EQ(platform::to_utf8(out.view()), "<DeviceList ScannerModel=\"MK900\">\r\n\t<DeviceID ID=\"0\"><![CDATA[" +
                                               unit1 + "]]></DeviceID>\r\n\t<DeviceID ID=\"1\"><![CDATA[" + unit2 +
                                               "]]></DeviceID>\r\n</DeviceList>");
}

class DiagSinkLifeTest : public lldtest::LldDiagTest {
 protected:
  // An empty configuration is installed; SinkRuns reports whether the module's log holder
  // currently holds a sink.
  void SetUp() override {
    LldDiagTest::SetUp();
    UseDiagConfiguration({});
  }
  static bool SinkRuns() { return GetModuleLogHolder()->Get() != nullptr; }
};

// The sink starts with the first open, runs while any handle is open, stops when the last handle
// closes, and starts again on the next open; TearDown closes that final handle.
TEST_F(DiagSinkLifeTest, RunsWhileAnyDeviceIsOpen) {
  EXPECT_FALSE(SinkRuns());
  void* first = Open();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(SinkRuns());
  void* second = Open();
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(Close(first).ok);
  EXPECT_TRUE(SinkRuns());
  EXPECT_TRUE(Close(second).ok);
  EXPECT_FALSE(SinkRuns());
  ASSERT_NE(Open(), nullptr);
  EXPECT_TRUE(SinkRuns());
}

}  // namespace
