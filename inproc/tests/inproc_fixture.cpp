/*
 * Gives the client's tests their shared helpers. NewClient makes objects straight through the
 * class's CreateInstance, OpenRequest builds the open text from instance table entry 0, and
 * CallControl wraps Control with BSTR texts and empty VARIANTs. The service fixture adds the
 * in-process library when the install has not placed it.
 */
#include "inproc_fixture.h"

#include <filesystem>

#include "install.h"
#include "mk900_inproc.h"
#include "pipeline_session.h"
#include "platform/bstr.h"
#include "platform/system_root.h"
#include "platform/testing/server_library.h"
#include "service/service_instance.h"

namespace inproctest {

// A failed creation only records a non-fatal failure; the caller still gets the pointer back.
template <class Face>
platform::ComPtr<Face> NewClient(REFIID iid) {
  platform::ComPtr<Face> client;
  EXPECT_EQ(CQRMHALMK900InProc::CreateInstance(nullptr, iid, client.put_void()), S_OK);
  return client;
}
// These are explicit instantiations for the faces other test files ask for, since the template's
// body lives only in this file.
template platform::ComPtr<IQRMModule> NewClient(REFIID);
template platform::ComPtr<IQRMMemMgr> NewClient(REFIID);
template platform::ComPtr<IQRMUIModule> NewClient(REFIID);

platform::ComPtr<IQRMHAL> NewClient() { return NewClient<IQRMHAL>(IID_IQRMHAL); }

std::u16string OpenRequest() { return scantool::open_request(std::u16string(mk900service::kInstanceTable[0].clsid)); }

ControlResult CallControl(IQRMHAL& client, LONG word, const char16_t* xml_in) {
  platform::Bstr in(xml_in);
  platform::Bstr out;
  VARIANT buf_in;
  VARIANT buf_out;
  VariantInit(&buf_in);
  VariantInit(&buf_out);
  ControlResult result;
  result.hr = client.Control(word, in.get(), out.out(), &buf_in, &buf_out);
  result.text = out.str();
  VariantClear(&buf_out);
  return result;
}

void InProcServiceTest::SetUp() {
  RunningServiceTest::SetUp();
  if (HasFatalFailure()) return;
  // The install places and registers the client with the service; an
  // install that does not yet gets it here, as it will.
  if (!std::filesystem::exists(platform::SystemRoot::system_dir() / kInProcLibraryFile)) {
    platform::testing::install_server_library(kInProcLibraryFile);
  }
}

}  // namespace inproctest
