// What the client's tests share: the class made as its class object makes
// it (linked into the test program), the open request a host sends, a
// control call with texts, and the fixture of the installed, running
// service with the in-process client installed beside it.
#pragma once

#include <string>

#include "mk900/qrm_module.h"
#include "mk900/qrmhal.h"
#include "platform/com_ptr.h"
#include "service/testing/running_service_fixture.h"

namespace inproctest {

// A new object of the class with the face `Face` (IID `iid`).
template <class Face>
platform::ComPtr<Face> NewClient(REFIID iid);
platform::ComPtr<IQRMHAL> NewClient();

// The open request for the service's class of instance digit 0, as a host
// sends the device-class key's HAL_CLSID.
std::u16string OpenRequest();

struct ControlResult {
  HRESULT hr = E_FAIL;
  std::u16string text;  // the output text ("" for none)
};
// Control with an input text (null for "") and empty VARIANTs.
ControlResult CallControl(IQRMHAL& client, LONG word, const char16_t* xml_in = nullptr);

class InProcServiceTest : public servicetest::RunningServiceTest {
 protected:
  void SetUp() override;
};

}  // namespace inproctest
