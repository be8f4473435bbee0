/*
 * Reads the MK900's supported and current settings documents from the low-level driver over a
 * running emulator, and gives the settings tests helpers to load the partner's documents, change
 * text and query nodes by XPath. ReadFromEmulator installs against the emulator's interface path,
 * opens a handle, asks for both documents, then closes the handle. RealMk900Documents keeps that
 * result in a function-local static, so the emulator and its temporary root exist only during the
 * first call. Values and Count each parse the text into a fresh store, so every query sees the
 * document as given.
 */
#include "documents_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "common/xml_store.h"
#include "devsim/testing/device_test_support.h"
#include "inproc/store_functions.h"
#include "install.h"
#include "lld/control_codes.h"
#include "lld/lld_exports.h"
#include "lld/scanner_enum.h"
#include "platform/bstr.h"
#include "platform/event.h"
#include "platform/testing/temp_root.h"
#include "platform/wide_string.h"

namespace documentstest {

namespace {

// Sends a control code with no input and returns the reply text. A failing call records a test
// failure carrying the result text, and whatever the reply holds is still returned, possibly
// empty.
std::u16string Document(void* handle, DWORD code) {
  platform::Bstr out;
  platform::Bstr result;
  EXPECT_TRUE(Control(handle, code, nullptr, out.out(), nullptr, 0, nullptr, nullptr, result.out()))
      << platform::to_utf8(result.str());
  return out.str();
}

Mk900Documents ReadFromEmulator() {
  Mk900Documents documents;
  platform::testing::TempRoot root;
  devsim::testing::RunningEmulator emulator;
  EXPECT_TRUE(emulator.started());
  mk900install::Options options;
  options.interface_path = emulator.path();
  const mk900install::Result installed = mk900install::install(options);
  EXPECT_TRUE(installed.ok) << installed.error;
  const std::u16string path = platform::to_utf16(emulator.path());
  // The device-present event for the emulator's path is created before the open and is held until
  // this function returns.
  platform::Event present =
      platform::Event::create_protected(platform::to_utf8(DevicePresentEventName(path)), true, true);

  platform::Bstr in(path);
  platform::Bstr result;
  // The open code returns the handle as raw bytes; size passes the buffer's capacity of 8 bytes.
  BYTE handle_bytes[8] = {};
  size_t size = sizeof(handle_bytes);
  if (!Control(nullptr, lld::QRMHAL_CC_OPEN, in.get(), nullptr, nullptr, 0, handle_bytes, &size, result.out())) {
    ADD_FAILURE() << platform::to_utf8(result.str());
    // When the open fails, both documents stay empty and every later caller sees the empty pair.
    return documents;
  }
  void* handle = nullptr;
  // Only sizeof(void*) bytes of the buffer become the handle.
  std::memcpy(&handle, handle_bytes, sizeof(handle));
  documents.supported = Document(handle, lld::QRMHAL_CC_GET_SUPPORTED);
  documents.current = Document(handle, lld::QRMHAL_CC_GET_CURRENT);
  // The close result is not checked; both documents are already read.
  Control(handle, lld::LLD_CC_CLOSE, nullptr, nullptr, nullptr, 0, nullptr, nullptr, result.out());
  return documents;
}

}  // namespace

const Mk900Documents& RealMk900Documents() {
  // A function-local static is initialised once, even with concurrent callers, so the emulator
  // runs at most once per test process.
  static const Mk900Documents documents = ReadFromEmulator();
  return documents;
}

std::u16string PartnerDocument(char variant, const std::u16string& name) {
  // The variant letter is lowered for the file name, so 'B' reads variant_b.xml under
  // MK900_PARTNER_DOCUMENTS.
  const std::string file = std::string(MK900_PARTNER_DOCUMENTS) + "/variant_" + char(variant - 'A' + 'a') + ".xml";
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  MSXML6StoreSTL store;
  std::u16string document;
  EXPECT_TRUE(store.LoadFromString(platform::to_utf16(text.str()).c_str()) && store.SeekRoot()) << file;
  // An empty name removes the root's Name attribute instead of writing an empty value.
  if (name.empty()) {
    store.RemoveAttribute(u"Name");
  } else {
    store.SetAttribute(u"Name", name.c_str());
  }
  store.GetDocumentXML(document);
  return document;
}

std::u16string Replaced(std::u16string document, std::u16string_view from, std::u16string_view to) {
  // Only the first match is replaced; a missing `from` is a test failure and the document comes
  // back unchanged.
  const std::u16string::size_type at = document.find(from);
  EXPECT_NE(at, std::u16string::npos) << platform::to_utf8(from);
  if (at != std::u16string::npos) document.replace(at, from.size(), to);
  return document;
}

std::vector<std::u16string> Values(const std::u16string& document, const char16_t* xpath, const char16_t* attribute) {
  MSXML6StoreSTL store;
  std::vector<std::u16string> values;
  if (!store.LoadFromString(document.c_str())) return values;
  for (bool found = store.Seek(xpath); found; found = store.SeekNextMatch()) {
    std::u16string value;
    // An empty attribute name (its first unit is zero) reads each node's text instead of an
    // attribute.
    if (*attribute ? store.GetAttribute(attribute, value) : store.GetText(value)) values.push_back(value);
  }
  return values;
}

int Count(const std::u16string& document, const char16_t* xpath) {
  MSXML6StoreSTL store;
  // -1 marks text that does not load, so it cannot be confused with a query that matches zero
  // nodes.
  return inproc::LoadDocument(store, document) ? inproc::NodeCount(store, xpath) : -1;
}

}  // namespace documentstest
