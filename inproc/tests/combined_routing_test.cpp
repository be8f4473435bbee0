// The in-process client paired with the sheet-feeder partner stand-in,
// against the running service over the emulator: the open with a partner,
// the routing of control codes, locks and named buffers to the MK900, the
// partner or both, the partner's description and the documents across a
// close.
#include <gtest/gtest.h>

#include <string>

#include "common/xml_store.h"
#include "inproc/testing/partner_stand_in.h"
#include "inproc_fixture.h"
#include "platform/com_ptr.h"
#include "platform/device/still_image_registry.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/wide_string.h"
#include "service/testing/running_service_fixture.h"

namespace {

using partnertest::PartnerOptions;
using partnertest::PartnerStandIn;
namespace fp = feeder_partner;

constexpr char kOwnInstance[] = "0000";
constexpr LONG kPartnerQuestion = QRMHAL_CC_INFO | 0x40000000;
constexpr char16_t kPartnerSensor[] =
    u"/Scanner/DocumentSources/List/Item[@ID=\"ADF\"]/Sensors/List/Item[@ID=\"Paper\"]";

// The locks name this process: the service reaps the objects of an owner
// that is not a live process.
LONG Self() { return static_cast<LONG>(platform::current_process_id()); }

std::string InstanceKey(const std::string& instance) {
  return std::string(platform::kStillImageClassKey) + "\\" + instance;
}

std::u16string ReadValue(const std::string& instance, const char* name) {
  platform::RegKey key;
  std::u16string value;
  if (key.open(HKEY_LOCAL_MACHINE, InstanceKey(instance)) == ERROR_SUCCESS) key.get_string(name, value);
  return value;
}

std::u16string OpenRequest(const std::u16string& service_class, const std::u16string& attributes = u"") {
  return u"<HAL_CLSID" + attributes + u">\r\n\t" + service_class + u"\r\n</HAL_CLSID>";
}

struct Reply {
  HRESULT hr = E_UNEXPECTED;
  platform::Bstr text;
};

Reply Call(IQRMHAL* client, LONG code, const std::u16string& in = u"", VARIANT* out = nullptr) {
  Reply reply;
  platform::Bstr input(in);
  VARIANT buf_in;
  VARIANT buf_out;
  VariantInit(&buf_in);
  VariantInit(&buf_out);
  // A value output, as the sensor and button polls need one.
  buf_out.vt = VT_I4;
  buf_out.lVal = 0;
  reply.hr = client->Control(code, in.empty() ? nullptr : input.get(), reply.text.out(), &buf_in, out ? out : &buf_out);
  VariantClear(&buf_out);
  return reply;
}

// An output VARIANT for the partner's IDispatch.
VARIANT DispatchOut() {
  VARIANT out;
  VariantInit(&out);
  out.vt = VT_DISPATCH;
  out.pdispVal = nullptr;
  return out;
}

int Count(const platform::Bstr& document, const char16_t* xpath) {
  MSXML6StoreSTL store;
  const std::u16string text(document.view());
  int count = 0;
  if (store.LoadFromString(text.c_str()) && store.Seek(xpath)) {
    do ++count;
    while (store.SeekNextMatch());
  }
  store.Close();
  return count;
}

class CombinedRoutingTest : public servicetest::RunningServiceTest {
 protected:
  void SetUp() override {
    RunningServiceTest::SetUp();
    if (HasFatalFailure()) return;
    own_class_ = ReadValue(kOwnInstance, "HAL_CLSID");
    ASSERT_FALSE(own_class_.empty());
  }

  // A new client opened with `attributes` on the open request's root.
  platform::ComPtr<IQRMHAL> OpenClient(const std::u16string& attributes = u"") {
    platform::ComPtr<IQRMHAL> client = inproctest::NewClient();
    EXPECT_EQ(Call(client.get(), QRMHAL_CC_OPEN, OpenRequest(own_class_, attributes)).hr, S_OK);
    return client;
  }

  static bool Combined(IQRMHAL* client) {
    VARIANT out = DispatchOut();
    const Reply reply = Call(client, kPartnerQuestion, u"", &out);
    VariantClear(&out);
    return reply.hr == S_OK;
  }

  std::u16string own_class_;
};

TEST_F(CombinedRoutingTest, OpenPairsOnlyWithACompletePartnerThatOpens) {
  struct Case {
    const char* name;
    std::vector<std::string> omit;
    std::string fail;
    std::u16string attributes;
    std::string combine_with;  // empty: the partner's name
    bool combined;
    DWORD ui_type = REG_SZ;  // CONFIG_UI's registry type
  };
  const Case cases[] = {
      {"paired", {}, "", u"", "", true},
      {"not combining", {}, "", u" DoNotCombine=\"1\"", "", false},
      {"combining by 0", {}, "", u" DoNotCombine=\"0\"", "", true},
      {"no CONFIG_UI", {"CONFIG_UI"}, "", u"", "", false},
      {"CONFIG_UI as binary data", {}, "", u"", "", true, REG_BINARY},
      {"names no key", {}, "", u"", "Nobody's Feeder", false},
      {"open fails", {}, "open=0x80004005", u"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PartnerOptions options;
    options.omit = c.omit;
    const PartnerStandIn partner = PartnerStandIn::install(options);
    if (!c.fail.empty()) partner.set(fp::kFailValue, c.fail);
    if (c.ui_type != REG_SZ) {
      // The identity is read whatever the values' registry types are.
      platform::RegKey key;
      ASSERT_EQ(key.open(HKEY_LOCAL_MACHINE, InstanceKey(options.instance), KEY_ALL_ACCESS), ERROR_SUCCESS);
      const std::u16string text = platform::to_utf16(options.config_ui);
      key.set_value("CONFIG_UI", c.ui_type, reinterpret_cast<const BYTE*>(text.c_str()),
                    static_cast<DWORD>((text.size() + 1) * 2));
    }
    if (!c.combine_with.empty()) {
      platform::RegKey key;
      ASSERT_EQ(key.open(HKEY_LOCAL_MACHINE, InstanceKey(kOwnInstance), KEY_ALL_ACCESS), ERROR_SUCCESS);
      key.set_string("CombineWith", c.combine_with);
    }
    const platform::ComPtr<IQRMHAL> client = OpenClient(c.attributes);
    EXPECT_EQ(Combined(client.get()), c.combined);
    if (c.combined) {
      const auto opens = partner.control_calls(QRMHAL_CC_OPEN);
      ASSERT_EQ(opens.size(), 1u);
      EXPECT_EQ(opens[0].input, "<HAL_CLSID>\r\n\t" + options.service_class + "\r\n</HAL_CLSID>");
    }
    EXPECT_EQ(Call(client.get(), QRMHAL_CC_CLOSE).hr, S_OK);
    partner.set(fp::kFailValue, "");
  }
}

// Each row: a control word, with or without a partner; the result, whether
// the partner was asked, and what the reply holds.
TEST_F(CombinedRoutingTest, ControlWordsGoToTheOwnScannerThePartnerOrBoth) {
  const PartnerStandIn partner = PartnerStandIn::install();
  partner.set(fp::kSheetsValue, 1);
  struct Row {
    const char* name;
    LONG word;
    std::u16string in;
    bool with_partner;
    HRESULT hr;
    bool partner_asked;
    const char16_t* reply_selects;  // an XPath the reply selects, or null
  };
  const Row rows[] = {
      {"sensor: partner only", QRMHAL_CC_POLL_SENSOR, kPartnerSensor, true, S_OK, true, nullptr},
      {"sensor alone: the MK900", QRMHAL_CC_POLL_SENSOR, kPartnerSensor, false, QRMHAL_LLD_FAILED, false, nullptr},
      {"control: partner only", QRMHAL_CC_CONTROL, u"/Scanner/Feeder", true, S_OK, true, nullptr},
      {"info: the MK900 only", QRMHAL_CC_INFO, u"", true, S_OK, false, u"/QRMScanner/ProductName"},
      {"scanners: the partner's reply", QRMHAL_CC_GET_SCANNERS, u"", true, S_OK, true,
       u"/HALIDList[@ScannerModel='SF20']"},
      {"scanners alone", QRMHAL_CC_GET_SCANNERS, u"", false, S_OK, false, u"/HALIDList[@ScannerModel='MK900']"},
      {"cancel: the partner too", QRMHAL_CC_CANCEL_OPERATION, u"", true, S_OK, true, nullptr},
      {"button poll, partner's item", QRMHAL_CC_POLL_BUTTON, u"/Scanner/Buttons/List/Item[@ID='Button40']", true, S_OK,
       true, nullptr},
      {"button poll, own item only", QRMHAL_CC_POLL_BUTTON, u"/Scanner/Buttons/List/Item[@ID='Button20']", true,
       QRMHAL_LLD_FAILED, false, nullptr},
      {"button poll, neither's item", QRMHAL_CC_POLL_BUTTON, u"/Scanner/Buttons/List/Item[@ID='Button99']", true, S_OK,
       false, nullptr},
      {"non-standard word: both", static_cast<LONG>(0x80000025), u"", true, S_OK, true, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const platform::ComPtr<IQRMHAL> client = OpenClient(row.with_partner ? u"" : u" DoNotCombine=\"1\"");
    ASSERT_EQ(Combined(client.get()), row.with_partner);
    // The settings merge makes the documents the button poll is routed by.
    ASSERT_EQ(Call(client.get(), QRMHAL_CC_GET_SUPPORTED).hr, S_OK);
    partner.clear_calls();
    const Reply reply = Call(client.get(), row.word, row.in);
    EXPECT_EQ(reply.hr, row.hr);
    EXPECT_EQ(partner.control_calls(QRMHALCode(row.word)).size(), row.partner_asked ? 1u : 0u);
    if (row.reply_selects) {
      EXPECT_EQ(Count(reply.text, row.reply_selects), 1) << platform::to_utf8(reply.text.view());
    }
    Call(client.get(), QRMHAL_CC_CLOSE);
  }
}

TEST_F(CombinedRoutingTest, StatusAndButtonsComeFromBothScanners) {
  const PartnerStandIn partner = PartnerStandIn::install();
  const platform::ComPtr<IQRMHAL> client = OpenClient();
  LONG status = 0;
  ASSERT_EQ(client->LockScanner(Self(), &status, 1000), S_OK);
  // Locked and idle (2) meets a partner that reads (4): the partner's.
  partner.set(fp::kStatusValue, 4);
  VARIANT out;
  VariantInit(&out);
  out.vt = VT_UI4;
  EXPECT_EQ(Call(client.get(), QRMHAL_CC_STATUS, u"", &out).hr, S_OK);
  EXPECT_EQ(out.vt, VT_UI4);
  EXPECT_EQ(out.ulVal, 4u);
  partner.set(fp::kStatusValue, 1);
  out.ulVal = 0;
  EXPECT_EQ(Call(client.get(), QRMHAL_CC_STATUS, u"", &out).hr, S_OK);
  EXPECT_EQ(out.ulVal, 2u);

  // Only the partner has a press: its report.
  partner.set(fp::kButtonValue, 40);
  const Reply buttons = Call(client.get(), QRMHAL_CC_POLL_BUTTONS);
  EXPECT_EQ(buttons.hr, S_OK);
  EXPECT_EQ(Count(buttons.text, u"/Buttons/Button[@ID='40']"), 1) << platform::to_utf8(buttons.text.view());
  EXPECT_EQ(client->UnlockScanner(&status), S_OK);
  EXPECT_EQ(Call(client.get(), QRMHAL_CC_CLOSE).hr, S_OK);
}

TEST_F(CombinedRoutingTest, CloseReleasesThePartner) {
  const PartnerStandIn partner = PartnerStandIn::install();
  const platform::ComPtr<IQRMHAL> client = OpenClient();
  ASSERT_TRUE(Combined(client.get()));
  EXPECT_EQ(Call(client.get(), QRMHAL_CC_CLOSE).hr, S_OK);
  EXPECT_EQ(partner.control_calls(QRMHAL_CC_CLOSE).size(), 1u);
  EXPECT_FALSE(Combined(client.get()));
  VARIANT out = DispatchOut();
  EXPECT_EQ(Call(client.get(), kPartnerQuestion, u"", &out).hr, E_NOTIMPL);
}

// A partner that does not lock leaves neither scanner locked; the caller
// gets the partner's answer and status.
TEST_F(CombinedRoutingTest, LockAndUnlockReachBothScanners) {
  const PartnerStandIn partner = PartnerStandIn::install();
  const platform::ComPtr<IQRMHAL> client = OpenClient();
  LONG status = -1;
  ASSERT_EQ(client->LockScanner(Self(), &status, 1000), S_OK);
  EXPECT_EQ(client->UnlockScanner(&status), S_OK);

  partner.set(fp::kFailValue, "lock=170");
  partner.set(fp::kLockStatusValue, 7);
  EXPECT_EQ(client->LockScanner(Self(), &status, 1000), QRMHAL_BUSY);
  EXPECT_EQ(status, 7);
  // The MK900 was unlocked again: unlocking finds it not locked.
  EXPECT_EQ(client->UnlockScanner(&status), E_FAIL);

  // The MK900's unlock succeeds: the partner's failure is the answer.
  partner.set(fp::kFailValue, "unlock=0x80004004");
  ASSERT_EQ(client->LockScanner(Self(), &status, 1000), S_OK);
  EXPECT_EQ(client->UnlockScanner(&status), E_ABORT);
  EXPECT_EQ(partner.calls().back().operation, "UnlockScanner");
  Call(client.get(), QRMHAL_CC_CLOSE);
}

// Before any Configure the partner serves the named buffers and Read.
TEST_F(CombinedRoutingTest, BuffersAndReadGoToThePartnerBeforeAConfigure) {
  const PartnerStandIn partner = PartnerStandIn::install();
  const platform::ComPtr<IQRMHAL> client = OpenClient();
  platform::ComPtr<IQRMMemMgr> memory;
  ASSERT_EQ(client->QueryInterface(IID_IQRMMemMgr, memory.put_void()), S_OK);
  platform::Bstr name(u"Ring.1");
  EXPECT_EQ(memory->CreateMMFile(name.get(), 4096), S_OK);
  EXPECT_EQ(memory->ReleaseMMFile(name.get()), S_OK);
  LONG status = 0;
  ASSERT_EQ(client->LockScanner(Self(), &status, 1000), S_OK);
  platform::Bstr meta(u"None");
  EXPECT_EQ(client->Read(name.get(), meta.get(), 3), S_OK);
  EXPECT_EQ(client->UnlockScanner(&status), S_OK);
  std::vector<std::string> operations;
  for (const auto& call : partner.calls()) operations.push_back(call.operation);
  EXPECT_NE(std::find(operations.begin(), operations.end(), "CreateMMFile"), operations.end());
  EXPECT_NE(std::find(operations.begin(), operations.end(), "ReleaseMMFile"), operations.end());
  EXPECT_NE(std::find(operations.begin(), operations.end(), "Read"), operations.end());
  Call(client.get(), QRMHAL_CC_CLOSE);
}

// A Configure that chooses the flatbed makes the MK900 own the scan: Read,
// the named buffers and the cancel reach it, and the partner still gets
// the cancel.
TEST_F(CombinedRoutingTest, AfterAFlatbedConfigureTheMK900ServesTheScan) {
  const PartnerStandIn partner = PartnerStandIn::install();
  const platform::ComPtr<IQRMHAL> client = OpenClient();
  const Reply supported = Call(client.get(), QRMHAL_CC_GET_SUPPORTED);
  ASSERT_EQ(supported.hr, S_OK);
  // The feeder's item unselected: the flatbed alone.
  std::u16string settings(supported.text.view());
  const std::u16string_view feeder = u"ID=\"ADF\" Type=\"ADF\" IsSet=\"true\"";
  const size_t at = settings.find(feeder);
  ASSERT_NE(at, std::u16string::npos);
  settings.replace(at, feeder.size(), u"ID=\"ADF\" Type=\"ADF\" IsSet=\"false\"");
  platform::ComPtr<IQRMModule> module;
  ASSERT_EQ(client->QueryInterface(IID_IQRMModule, module.put_void()), S_OK);
  platform::Bstr configured(settings);
  ASSERT_EQ(module->Configure(0, nullptr, 0, nullptr, configured.get()), S_OK);

  partner.clear_calls();
  platform::ComPtr<IQRMMemMgr> memory;
  ASSERT_EQ(client->QueryInterface(IID_IQRMMemMgr, memory.put_void()), S_OK);
  // The service has no mapping of that name: its answer shows that the
  // MK900 was asked.
  platform::Bstr name(u"Ring.2");
  EXPECT_EQ(memory->CreateMMFile(name.get(), 4096), QRMHAL_E_BUFFER_NOT_FOUND);
  EXPECT_EQ(memory->ReleaseMMFile(name.get()), QRMHAL_E_BUFFER_NOT_FOUND);
  EXPECT_EQ(Call(client.get(), QRMHAL_CC_CANCEL_OPERATION).hr, S_OK);
  std::vector<std::string> operations;
  for (const auto& call : partner.calls()) operations.push_back(call.operation);
  EXPECT_EQ(operations, std::vector<std::string>{"Control"});
  EXPECT_EQ(partner.control_calls(QRMHAL_CC_CANCEL_OPERATION).size(), 1u);
  Call(client.get(), QRMHAL_CC_CLOSE);
}

TEST_F(CombinedRoutingTest, CombinedScannerDescribesThePartnerAsXml) {
  PartnerOptions options;
  options.friendly_name = "Feeder & Co <2>";
  const PartnerStandIn partner = PartnerStandIn::install(options);
  const platform::ComPtr<IQRMHAL> client = OpenClient();

  VARIANT out = DispatchOut();
  const Reply reply = Call(client.get(), kPartnerQuestion, u"", &out);
  ASSERT_EQ(reply.hr, S_OK);
  EXPECT_EQ(reply.text.view(),
            u"<CombinedScanner>\n<Name>Feeder &amp; Co &lt;2&gt;</Name>\n<Model>SF20</Model>\n<IP_HAL_GUID>" +
                platform::to_utf16(platform::format_guid(fp::CLSID_FeederPartner)) + u"</IP_HAL_GUID>\n<HAL_GUID>" +
                platform::to_utf16(options.service_class) + u"</HAL_GUID>\n<HAL_PATH>" +
                u"\\\\?\\usb#vid_f4a2&amp;pid_0020#sf20000001#{6bdd1fc6-810f-11d0-bec7-08002be2092f}</"
                u"HAL_PATH>\n<CONFIG_UI>libSF20QP.so</CONFIG_UI>\n" +
                u"</CombinedScanner>");
  MSXML6StoreSTL store;
  const std::u16string text(reply.text.view());
  std::u16string name;
  ASSERT_TRUE(store.LoadFromString(text.c_str()));
  EXPECT_TRUE(store.Seek(u"/CombinedScanner/Name") && store.GetText(name));
  EXPECT_EQ(name, u"Feeder & Co <2>");
  store.Close();
  // The partner's IDispatch, with a reference for the caller.
  ASSERT_NE(out.pdispVal, nullptr);
  VariantClear(&out);

  struct Bad {
    VARTYPE vt;
    bool text;
  };
  for (const Bad bad : {Bad{VT_EMPTY, true}, Bad{VT_I4, true}, Bad{VT_DISPATCH, false}}) {
    VARIANT in;
    VariantInit(&in);
    out = DispatchOut();
    out.vt = bad.vt;
    platform::Bstr text_out;
    EXPECT_EQ(client->Control(kPartnerQuestion, nullptr, bad.text ? text_out.out() : nullptr, &in, &out), E_INVALIDARG);
  }
  Call(client.get(), QRMHAL_CC_CLOSE);
}

// A new partner of another name after a close: the settings are merged
// against its own document, not against the one the documents were first
// made with.
TEST_F(CombinedRoutingTest, ANewPartnerAfterACloseGetsDocumentsOfItsOwn) {
  const PartnerStandIn first = PartnerStandIn::install();
  PartnerOptions second_options;
  second_options.instance = "0002";
  second_options.friendly_name = "Tarvo Sheetfeed 40";
  second_options.service_class = "{5E1D0B3A-6C2F-4F7B-9A11-0C4E2B7D9F40}";
  second_options.variant = 'B';
  second_options.combine_from = "";
  const PartnerStandIn second = PartnerStandIn::install(second_options);

  const platform::ComPtr<IQRMHAL> client = OpenClient();
  const Reply before = Call(client.get(), QRMHAL_CC_GET_SUPPORTED);
  ASSERT_EQ(before.hr, S_OK);
  EXPECT_EQ(Count(before.text, u"/.//DocumentSources/List/Item[@ID='ADFDuplex']"), 0);
  EXPECT_EQ(Call(client.get(), QRMHAL_CC_CLOSE).hr, S_OK);

  second.pair_with(kOwnInstance);
  ASSERT_EQ(Call(client.get(), QRMHAL_CC_OPEN, OpenRequest(own_class_)).hr, S_OK);
  const Reply after = Call(client.get(), QRMHAL_CC_GET_SUPPORTED);
  ASSERT_EQ(after.hr, S_OK);
  EXPECT_EQ(Count(after.text, u"/.//DocumentSources/List/Item[@ID='ADFDuplex']"), 1);
  EXPECT_EQ(Count(after.text, u"/Scanner[@CombinedName='Tarvo Sheetfeed 40']"), 1);
  Call(client.get(), QRMHAL_CC_CLOSE);
}

}  // namespace
