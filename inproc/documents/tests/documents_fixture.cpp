#include "documents_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/xml_store.h"
#include "devsim/testing/device_test_support.h"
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
  platform::Event present = platform::Event::create(platform::to_utf8(DevicePresentEventName(path)), true, true);

  platform::Bstr in(path);
  platform::Bstr result;
  BYTE handle_bytes[8] = {};
  size_t size = sizeof(handle_bytes);
  if (!Control(nullptr, lld::QRMHAL_CC_OPEN, in.get(), nullptr, nullptr, 0, handle_bytes, &size, result.out())) {
    ADD_FAILURE() << platform::to_utf8(result.str());
    return documents;
  }
  void* handle = nullptr;
  std::memcpy(&handle, handle_bytes, sizeof(handle));
  documents.supported = Document(handle, lld::QRMHAL_CC_GET_SUPPORTED);
  documents.current = Document(handle, lld::QRMHAL_CC_GET_CURRENT);
  Control(handle, lld::LLD_CC_CLOSE, nullptr, nullptr, nullptr, 0, nullptr, nullptr, result.out());
  return documents;
}

std::u16string FeederItem(const std::u16string& id, const std::u16string& marker) {
  return u"<Item Name=\"DocumentSource\" ID=\"" + id + u"\" Type=\"ADF\" IsSet=\"false\" Priority=\"" + marker +
         u"\">"
         u"<Sensors><List><Item Name=\"Sensor\" Type=\"Media\" ID=\"Paper\"/></List></Sensors>"
         u"<AutoFeed><IsEnabled><Enum><Value IsCurrent=\"true\">On</Value><Value IsCurrent=\"false\">Off</Value>"
         u"</Enum></IsEnabled></AutoFeed>"
         u"<ImageSources><List><Item Name=\"ImageSource\" ID=\"Front\" Type=\"Front\"><Streams><List>"
         u"<Item Name=\"Stream\" ID=\"Mono\" Type=\"Mono\"><ImageQuality>"
         u"<Brightness ModuleID=\"6789B04B-49DC-4A13-A477-D3571C42284E\" DependsOnValue=\"Dynamic\"/>"
         u"<DynamicThresholdSensitivity ModuleID=\"6789B04B-49DC-4A13-A477-D3571C42284E\"/>"
         u"<BlackLevel/></ImageQuality></Item>"
         u"<Item Name=\"Stream\" ID=\"Gray\" Type=\"Gray\"><ImageQuality><BlackLevel/><WhiteLevel/>"
         u"<PredefinedWhiteLevels/></ImageQuality></Item>"
         u"</List></Streams></Item></List></ImageSources></Item>";
}

}  // namespace

const Mk900Documents& RealMk900Documents() {
  static const Mk900Documents documents = ReadFromEmulator();
  return documents;
}

std::u16string PartnerDocument(const std::vector<std::u16string>& feeders, const std::u16string& marker,
                               const std::u16string& name) {
  const bool multi = feeders.size() > 1;
  std::u16string items;
  for (const std::u16string& id : feeders) items += FeederItem(id, marker);
  std::u16string modes = u"<Value IsCurrent=\"true\" IsDefault=\"true\">SingleSource</Value>";
  std::u16string settings_modes = u"<Value IsCurrent=\"true\" IsDefault=\"true\">Independant</Value>";
  if (multi) {
    modes += u"<Value IsCurrent=\"false\" IsDefault=\"false\">FixedMultiSource</Value>";
    settings_modes += u"<Value IsCurrent=\"false\" IsDefault=\"false\">ClosestMatch</Value>";
  }
  const std::u16string root = name.empty() ? u"<Scanner>" : u"<Scanner Name=\"" + name + u"\">";
  return root +
         u"<Indicators><List><Item Name=\"Indicator\" ID=\"Led1\" Type=\"Led\"/></List></Indicators>"
         u"<Buttons><List><Item Name=\"Button\" ID=\"Start1\" Type=\"Simplex\"/></List></Buttons>"
         u"<DocumentSourceModes><Enum>" +
         modes +
         u"</Enum></DocumentSourceModes>"
         u"<HardwareSettings><Model>SF20</Model><Marker>" +
         marker +
         u"</Marker></HardwareSettings>"
         u"<DocumentSourceSettingsMode><Enum>" +
         settings_modes + u"</Enum></DocumentSourceSettingsMode><DocumentSources><List>" + items +
         u"</List></DocumentSources><Imprinter><Text>" + marker + u"</Text></Imprinter></Scanner>";
}

std::vector<std::u16string> Values(const std::u16string& document, const char16_t* xpath, const char16_t* attribute) {
  MSXML6StoreSTL store;
  std::vector<std::u16string> values;
  if (!store.LoadFromString(document.c_str())) return values;
  for (bool found = store.Seek(xpath); found; found = store.SeekNextMatch()) {
    std::u16string value;
    if (*attribute ? store.GetAttribute(attribute, value) : store.GetText(value)) values.push_back(value);
  }
  return values;
}

int Count(const std::u16string& document, const char16_t* xpath) {
  MSXML6StoreSTL store;
  if (!store.LoadFromString(document.c_str())) return -1;
  int count = 0;
  for (bool found = store.Seek(xpath); found; found = store.SeekNextMatch()) ++count;
  return count;
}

}  // namespace documentstest
