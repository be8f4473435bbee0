/*
 * Implements the shared test helpers. Every Control call goes through Call, which collects the
 * Result document as text. Open, Close and Lock are thin wrappers around Call that pass their
 * arguments in the layouts the library takes. Open records each handle so that TearDown closes
 * whatever a test left open, and Close removes a handle from that record before calling.
 * LldDiagTest writes a diagnostics configuration, serves it through a registered factory, and on
 * teardown closes the devices before it stops the sink and clears the factory.
 */
#include "lld_fixture.h"

#include <algorithm>
#include <cstring>

#include "common/diag_sink.h"
#include "common/xml_store.h"
#include "lld/control_codes.h"
#include "lld/lld_error.h"

namespace lldtest {

// Counts matches by calling Seek once and then SeekNextMatch until it fails, so a path with no
// match gives 0 while a document that does not load gives -1.
int CountNodes(const std::u16string& document, const char16_t* path) {
  MSXML6StoreSTL store;
  if (!store.LoadFromString(document.c_str())) return -1;
  int count = 0;
  for (bool found = store.Seek(path); found; found = store.SeekNextMatch()) ++count;
  return count;
}

void ExpectBuiltInSupportedSettings(BSTR document) {
  // Attaching hands the caller's string to a Bstr, so it is freed on every exit, including the
  // early return of a failed ASSERT.
  const platform::Bstr owned = [&] {
    platform::Bstr bstr;
    bstr.attach(document);
    return bstr;
  }();
  ASSERT_FALSE(owned.is_null());
  const std::u16string text = owned.str();
  EXPECT_EQ(CountNodes(text, u"/Scanner[@Name=\"Tarvo Pagemoor 900\"]"), 1);
  // These node counts, together with the scanner name, are what identify the built-in document;
  // any change to that document's structure changes them.
  EXPECT_EQ(CountNodes(text, u"//Range"), 61);
  EXPECT_EQ(CountNodes(text, u"//Enum"), 49);
  EXPECT_EQ(CountNodes(text, u"//Item"), 13);
  EXPECT_EQ(CountNodes(text, u"//List"), 8);
}

std::u16string ResultOf(DWORD code, const char16_t* text) { return lld::ResultDocument(code, text); }

void LldTest::TearDown() {
  for (void* handle : opened_) Close(handle);
}

Reply LldTest::Call(void* handle, DWORD code, BSTR in, BSTR* out, BYTE* pIn, size_t size_in, BYTE* pOut,
                    size_t* out_size) {
  platform::Bstr result;
  Reply reply;
  // A Result pointer is always passed, so every call made through the fixture asks the library for
  // a Result document.
  reply.ok = Control(handle, code, in, out, pIn, size_in, pOut, out_size, result.out());
  reply.result = result.str();
  return reply;
}

void* LldTest::Open(const std::u16string& path) {
  platform::Bstr in(path);
  // The handle comes back as raw bytes in an 8-byte output buffer and is then copied into a
  // pointer.
  BYTE handle[8] = {};
  size_t size = sizeof(handle);
  if (!Call(nullptr, lld::QRMHAL_CC_OPEN, in.get(), nullptr, nullptr, 0, handle, &size).ok) return nullptr;
  void* opened = nullptr;
  std::memcpy(&opened, handle, sizeof(opened));
  opened_.push_back(opened);
  return opened;
}

Reply LldTest::Close(void* handle) {
  // The handle is dropped from the record before the call, so TearDown never closes it a second
  // time, even when this close fails.
  opened_.erase(std::remove(opened_.begin(), opened_.end(), handle), opened_.end());
  return Call(handle, lld::LLD_CC_CLOSE);
}

Reply LldTest::Lock(void* handle, DWORD wait_ms) {
  return Call(handle, lld::LLD_CC_LOCK, nullptr, nullptr, reinterpret_cast<BYTE*>(&wait_ms), sizeof(wait_ms));
}

void LldDiagTest::UseDiagConfiguration(const diag_server::Configuration& config) {
  ASSERT_TRUE(diag_server::write_configuration(diag_server::default_configuration_file(), config));
  server_ = diag_server::ConfigServer::create(diag_server::default_configuration_file());
  RegisterDiagClassFactory(CLSID_ZelDiagConfig, [this]() -> std::shared_ptr<IDiagConfig> { return server_; });
}

void LldDiagTest::TearDown() {
  // Devices are closed before the sink is stopped, because the sink keeps running while any device
  // is open.
  LldTest::TearDown();
  StopDiagSink();
  RegisterDiagClassFactory(CLSID_ZelDiagConfig, nullptr);
}

}  // namespace lldtest
