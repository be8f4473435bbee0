// A test root with the fake command driver in its system folder and the
// MK900 unit marked present, for tests that call the library's exports in
// this process.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "binding_fixture.h"
#include "common/diag_config_server.h"
#include "lld/lld_exports.h"
#include "platform/bstr.h"

namespace lldtest {

// The reply of one Control call.
struct Reply {
  BOOL ok = FALSE;
  std::u16string result;
};

// The Result document of a code as the library writes it.
std::u16string ResultOf(DWORD code, const char16_t* text);

// Number of nodes `path` selects in `document`; -1 when it does not parse.
int CountNodes(const std::u16string& document, const char16_t* path);
// Checks that `document` is the library's supported settings as built in
// and frees it.
void ExpectBuiltInSupportedSettings(BSTR document);

class LldTest : public platform::testing::RootTest {
 protected:
  void SetUp() override { InstallDriver("libfake_mk900_complete.so"); }
  void TearDown() override;

  // Control with the given arguments; the Result document is taken over.
  Reply Call(void* handle, DWORD code, BSTR in = nullptr, BSTR* out = nullptr, BYTE* pIn = nullptr, size_t size_in = 0,
             BYTE* pOut = nullptr, size_t* out_size = nullptr);
  // Opens `path` and returns the handle (null on failure); the handle is
  // closed at the end of the test unless the test closed it.
  void* Open(const std::u16string& path);
  void* Open() { return Open(path_); }
  Reply Close(void* handle);
  // Locks with the 4-byte input {wait}.
  Reply Lock(void* handle, DWORD wait_ms);

  std::u16string path_ = platform::to_utf16(mk900::interface_path(mk900::kSerialUnit1));
  platform::Event present_ = MarkPresent(path_);
  std::vector<void*> opened_;
};

// With the diagnostics configuration server in place, so that the sink
// starts with the first device opened.
class LldDiagTest : public LldTest {
 protected:
  // Writes `config` as the server's configuration and installs the server.
  void UseDiagConfiguration(const diag_server::Configuration& config);
  void TearDown() override;

  std::shared_ptr<diag_server::ConfigServer> server_;
};

}  // namespace lldtest
