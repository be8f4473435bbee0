// The settings model on the MK900's supported settings and on small
// documents: the current settings, paths of nodes, gamma and matrix texts,
// the NVM values in the document and the sources the registry drops.
#include <gtest/gtest.h>

#include "lld/device_text.h"
#include "lld/lld_error.h"
#include "lld/scanner_configuration.h"
#include "lld_fixture.h"
#include "mk900/device_ids.h"
#include "platform/registry.h"
#include "settings_fixture.h"

namespace {

using namespace lld;
using lldtest::CountNodes;
using lldtest::SettingsTest;

std::u16string TextOf(const std::u16string& document, const char16_t* path) {
  MSXML6StoreSTL store;
  std::u16string text;
  if (!store.LoadFromString(document.c_str()) || !store.SeekRoot() || !store.GetValue(path, text)) return u"<none>";
  return text;
}

TEST(SupportedSettingsResource, IsTheSettingsDocumentWithoutDeclaration) {
  const std::u16string text = lldtest::LibrarySupportedSettings();
  EXPECT_EQ(text.rfind(u"<Scanner Name=\"Tarvo Pagemoor 900\">", 0), 0u);
  for (const char16_t* name : {u"Indicators", u"Buttons", u"DocumentSourceModes", u"DocumentSources"}) {
    EXPECT_NE(text.find(u"<" + std::u16string(name) + u" xmlns=\"\">"), std::u16string::npos);
  }
  // Defaults alone carry the default marks.
  EXPECT_EQ(CountNodes(text, u"//Value[@IsCurrent]"), CountNodes(text, u"//Value[@IsCurrent=\"true\"]"));
  EXPECT_EQ(CountNodes(text, u"//Value[@IsDefault=\"false\"]|//Item[@IsSetByDefault=\"false\"]"), 0);
  EXPECT_EQ(CountNodes(text, u"//*[@ModuleID]"), 28);
}

class SettingsModelTest : public SettingsTest {};

TEST_F(SettingsModelTest, CurrentSettingsHoldOnlyTheChosenThings) {
  PowerRanges& ranges = SharedConfiguration().ranges;
  ranges = {5, 60, 15, 0, 0, 0};
  InitModel();
  const std::u16string current = model_.Current();
  for (const char16_t* kept :
       {u"/Scanner/DocumentSourceModes", u"/Scanner/HardwareSettings", u"/Scanner/DocumentSourceSettingsMode",
        u"//Item[@ID=\"Flatbed\"]", u"//Item[@ID=\"Front10\"]", u"//Item[@ID=\"Mono10\"]//RedRed"}) {
    EXPECT_EQ(CountNodes(current, kept), 1) << platform::to_utf8(kept);
  }
  for (const char16_t* gone : {u"//Indicators", u"//Buttons", u"//Controls", u"//Limits", u"//Item[@ID=\"Gray10\"]",
                               u"//Item[@ID=\"Color10\"]"}) {
    EXPECT_EQ(CountNodes(current, gone), 0) << platform::to_utf8(gone);
  }
  EXPECT_EQ(CountNodes(current, u"//Enum[count(Value) != 1]"), 0);
  // The full document keeps everything.
  const std::u16string full = model_.Supported();
  EXPECT_EQ(CountNodes(full, u"//Limits"), 1);
  EXPECT_EQ(CountNodes(full, u"//Item"), 13);
}

TEST_F(SettingsModelTest, DocumentCarriesTheDevicesValues) {
  SharedConfiguration().ranges = {5, 60, 15, 0, 0, 0};
  InitModel();
  const std::u16string full = model_.Supported();
  const std::pair<const char16_t*, std::u16string> cases[] = {
      {u"//SleepTimeout/Range/Value", u"15"},
      {u"//SleepTimeout/Range/Value/@Minimum", u"5"},
      {u"//SleepTimeout/Range/Value/@Maximum", u"60"},
      {u"//HardwareSettings/ProductName", u"Tarvo Pagemoor 900"},
      {u"//HardwareSettings/VendorName", u"Tarvo Incorporated"},
      {u"//HardwareSettings/ModelID", platform::to_utf16(std::to_string(mk900::kProductId))},
      {u"//HardwareSettings/VendorID", platform::to_utf16(std::to_string(mk900::kVendorId))},
      {u"//HardwareSettings/ScannerModel", u"MK900"},
      {u"//HardwareSettings/SerialNumber", u"ab12"},
      {u"//HardwareSettings/FirmwareVersion", u"1.02"},
      {u"//HardwareSettings/DriverVersion", u"4, 2, 0, 9"},
      {u"//HardwareSettings/TWAINDSVersion", u"3, 1, 0, 7"},
      {u"//HardwareSettings/DateOfManufacture", u"2011 03 07"},
      {u"//HardwareSettings/DateOfFirstScan", u"2012 11 02"},
      {u"//HardwareSettings/DatOfFirstScan", u"2010 12 28"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(TextOf(full, path), want) << platform::to_utf8(path);
  EXPECT_EQ(CountNodes(full, u"//OffTimeout"), 0);
}

// Device bytes reach the document as Latin-1 text with what XML cannot hold
// replaced, and never more than the field's bytes.
TEST_F(SettingsModelTest, DeviceBytesStayWellFormedText) {
  const std::string serial = "A]]><x>\x01\xFF" + std::string(20, 'z');  // no NUL within the 24 bytes
  InitModel(lldtest::TestInquiry(), lldtest::TestNvm(serial));
  const std::u16string want = u"A]]><x>\xFFFD\u00FF" + std::u16string(15, u'z');
  EXPECT_EQ(TextOf(model_.Supported(), u"//SerialNumber"), want);
  EXPECT_EQ(TextOf(model_.Current(), u"//SerialNumber"), want);

  const char firmware[8] = {'1', '.', '\x80', '\x1F', '\t', 0, 'x', 'y'};
  EXPECT_EQ(DeviceText(firmware, sizeof(firmware)), u"1.\u0080\xFFFD\t");
}

// The documents a client reads are the texts they parse to, on the first
// open, on later opens (the resource parsed once is copied) and after a
// change; a serial of blanks is whitespace-only text, which a parse drops.
TEST_F(SettingsModelTest, DocumentsAreTheTextsTheyParseTo) {
  auto reparsed = [](const std::u16string& text) {
    MSXML6StoreSTL store;
    std::u16string out;
    return store.LoadFromString(text.c_str()) && store.GetDocumentXML(out) ? out : u"<none>";
  };
  SharedConfiguration().ranges = {5, 60, 15, 0, 0, 0};
  InitModel(lldtest::TestInquiry(), lldtest::TestNvm(std::string(24, ' ')));
  const std::u16string current = model_.Current();
  EXPECT_EQ(reparsed(current), current);
  EXPECT_EQ(CountNodes(current, u"//SerialNumber[not(node())]"), 1);

  lldtest::Model again;
  ASSERT_TRUE(again.Init(lldtest::TestInquiry(), lldtest::TestNvm(std::string(24, ' ')), u"3, 1, 0, 7", u"4, 2, 0, 9"));
  EXPECT_EQ(again.Supported(), model_.Supported());
  EXPECT_EQ(again.Current(), current);

  const std::u16string changed = lldtest::Edited(current, {{u"//SleepTimeout/Range/Value", u"", u"300"}});
  EXPECT_EQ(model_.SetCurrent(changed), LLD_E_VALUE_ADJUSTED);
  const std::u16string supported = model_.Supported();
  EXPECT_EQ(reparsed(supported), supported);
  EXPECT_EQ(TextOf(supported, u"//SleepTimeout/Range/Value"), u"60");
  EXPECT_EQ(reparsed(model_.Current()), model_.Current());
}

TEST(CDataSection, KeepsTheTextWhateverItHolds) {
  for (const char16_t* text : {u"", u"plain", u"a]]>b", u"]]>]]>", u"x]]]>y]]"}) {
    const std::u16string document = u"<t>" + CDataSection(text) + u"</t>";
    EXPECT_EQ(TextOf(document, u"/t"), text) << platform::to_utf8(document);
  }
}

TEST(XPathLiteral, QuotesEveryValueSafely) {
  EXPECT_EQ(XPathLiteral(u"Mono10"), u"\"Mono10\"");
  EXPECT_EQ(XPathLiteral(u"a\"b"), u"'a\"b'");
  EXPECT_EQ(XPathLiteral(u"a\"b'c\""), u"concat(\"a\",'\"',\"b'c\",'\"')");
}

// A node's path selects that node again, whatever its item's ID holds; below
// an item without ID it selects the same node of every such sibling.
TEST(GetNodePath, SelectsTheNodeAgain) {
  const std::u16string document =
      u"<Scanner><List>"
      u"<Item ID='x\"or\"1\"=\"1'><V/></Item><Item ID=\"it's &quot;q&quot;\"><V/></Item>"
      u"<Item ID=\"Mono10\"><V/></Item><Item><V/></Item><Item><V/></Item></List></Scanner>";
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadFromString(document.c_str()));
  std::vector<std::u16string> paths;
  for (bool found = store.Seek(u"//V"); found; found = store.SeekNextMatch()) paths.push_back(GetNodePath(store));
  ASSERT_EQ(paths.size(), 5u);
  EXPECT_EQ(paths[2], u"/Scanner/List/Item[@ID=\"Mono10\"]/V");
  const int selected[] = {1, 1, 1, 5, 5};
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(CountNodes(document, paths[i].c_str()), selected[i]) << platform::to_utf8(paths[i]);
  }
}

TEST_F(SettingsModelTest, RemovesWhatIsNotCurrent) {
  const std::u16string document =
      u"<Scanner>"
      u"<A><List><Item ID=\"a\" IsSet=\"true\"><B><Enum><Value>x</Value><Value IsCurrent=\"true\">y</Value>"
      u"<Value>z</Value></Enum></B><Empty/></Item><Item ID=\"b\"/></List></A>"
      u"<C><D><List><Item ID=\"c\"/><Item ID=\"d\"/></List></D></C>"
      u"<E><List><Item ID=\"e\" Usage=\"Setup\"/></List></E>"
      u"<F>text</F>"
      u"<G><H><Enum><Value>v</Value></Enum></H></G>"
      u"</Scanner>";
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadFromString(document.c_str()));
  ASSERT_TRUE(store.SeekRoot());
  ASSERT_TRUE(model_.RemoveNonCurrentItems(store));
  std::u16string reduced;
  ASSERT_TRUE(store.GetDocumentXML(reduced));
  EXPECT_EQ(CountNodes(reduced, u"//Item"), 2);
  EXPECT_EQ(CountNodes(reduced, u"//Item[@ID=\"a\"]//Value[.=\"y\"]"), 1);
  EXPECT_EQ(CountNodes(reduced, u"//Value"), 1);
  EXPECT_EQ(CountNodes(reduced, u"//Item[@ID=\"e\"]"), 1);
  EXPECT_EQ(CountNodes(reduced, u"//Empty"), 1);  // empty from the start
  EXPECT_EQ(CountNodes(reduced, u"/Scanner/F[.=\"text\"]"), 1);
  EXPECT_EQ(CountNodes(reduced, u"//C|//D|//G|//H"), 0);
  EXPECT_EQ(CountNodes(reduced, u"/Scanner/*"), 3);
}

// The current settings are copied without what is not current in one walk;
// the document is the one that copying everything, removing with
// RemoveNonCurrentItems, removing every "//Limits" match and normalising
// the text gave, byte for byte, on small documents and on the model's own.
TEST_F(SettingsModelTest, CurrentItemsAreWhatRemovingFromACopyLeft) {
  auto removed_from_copy = [&](const std::u16string& document) {
    MSXML6StoreSTL full, copy;
    std::u16string out;
    if (!full.LoadFromString(document.c_str()) || !full.SeekRoot() || !copy.LoadCopyOf(full) || !copy.SeekRoot() ||
        !model_.RemoveNonCurrentItems(copy)) {
      return std::u16string(u"<failed>");
    }
    while (copy.Seek(u"//Limits")) copy.RemoveNode();
    return copy.NormaliseText() && copy.GetDocumentXML(out) ? out : u"<failed>";
  };
  auto copied_current = [](const std::u16string& document) {
    MSXML6StoreSTL full, current;
    std::u16string out;
    return full.LoadFromString(document.c_str()) && full.SeekRoot() && CopyCurrentItems(full, current) &&
                   current.GetDocumentXML(out)
               ? out
               : u"<failed>";
  };
  InitModel();
  const std::u16string model_full = model_.Supported();
  const std::u16string cases[] = {
      // Items chosen, current, set up or not; what that leaves empty.
      u"<Scanner><A><List><Item ID=\"a\" IsSet=\"true\"><B><Enum><Value>x</Value><Value IsCurrent=\"true\">y"
      u"</Value></Enum></B><Empty/></Item><Item ID=\"b\"/></List></A><C><D><List><Item/><Item/></List></D></C>"
      u"<E><List><Item Usage=\"Setup\"/></List></E><F>text</F><G><H><Enum><Value>v</Value></Enum></H></G>"
      u"<I><List/></I></Scanner>",
      // Values with blanks around them; other values that do not count.
      u"<S><List><Item IsSet=\" true \"/><Item IsSet=\"True\"/><Item IsCurrent=\"true \" Usage=\"setup\"/>"
      u"</List></S>",
      // Text, comments and instructions below a list go; elsewhere they stay
      // and keep their element.
      u"<S><List>t<!--c--><?p x?><Item IsSet=\"true\">u<!--d--></Item></List><K><!--only--></K><L>w</L></S>",
      // Text that a removed list separated is joined.
      u"<S><M>a<List><Item/></List>b</M><N> <Enum><Value/></Enum> </N></S>",
      // An item named List is no list; a list below it is.
      u"<S><List><List IsSet=\"true\"><Item/><X><Enum><Value/></Enum></X></List><Enum/></List></S>",
      // Limits count for their parent before they go, at any depth.
      u"<S><X><Limits><List><Item/></List></Limits></X><Y><Limits><W>1</W></Limits></Y>"
      u"<Z><List><Item IsSet=\"true\"><Limits><Limits/></Limits></Item></List></Z></S>",
      // Names with a prefix or in a namespace.
      u"<S xmlns:p=\"urn:p\"><p:List><Item/></p:List><T xmlns=\"urn:t\"><Limits/><List><Item/></List></T>"
      u"<p:Limits/></S>",
      // White space kept where xml:space asks for it.
      u"<S xml:space=\"preserve\"><A> <List><Item/></List> </A></S>",
      // The document element is no list.
      u"<List><Item/><Item IsSet=\"true\"/></List>",
      model_full,
  };
  for (const std::u16string& document : cases) {
    const std::u16string expected = removed_from_copy(document);
    EXPECT_NE(expected, u"<failed>") << platform::to_utf8(document.substr(0, 200));
    EXPECT_EQ(copied_current(document), expected) << platform::to_utf8(document.substr(0, 200));
  }
  // A document element named Limits goes too: nothing is left.
  EXPECT_EQ(copied_current(u"<Limits><A/></Limits>"), u"<failed>");
  EXPECT_EQ(removed_from_copy(u"<Limits><A/></Limits>"), u"<failed>");
  // The model's current settings, after the reset and after a change.
  EXPECT_EQ(model_.Current(), removed_from_copy(model_full));
  const std::u16string changed = lldtest::Edited(
      model_full, {{u"//Item[@ID=\"Mono10\"]", u"IsSet", nullptr}, {u"//Item[@ID=\"Color10\"]", u"IsSet", u"true"}});
  const DWORD result = model_.SetCurrent(changed);
  ASSERT_TRUE(result == 0 || result == LLD_E_VALUE_ADJUSTED) << result;
  EXPECT_EQ(model_.Current(), removed_from_copy(model_.Supported()));
}

// A settings change works on a copy without the module settings, which are
// not copied; the document is the one that copying everything and removing
// every "/.//*[@ModuleID]" match gave.
TEST_F(SettingsModelTest, CopyWithoutModuleItemsIsWhatRemovingFromACopyLeft) {
  auto removed_from_copy = [](const std::u16string& document) -> std::u16string {
    MSXML6StoreSTL full, copy;
    std::u16string out;
    if (!full.LoadFromString(document.c_str()) || !full.SeekRoot() || !copy.LoadCopyOf(full)) return u"<failed>";
    for (bool found = copy.Seek(u"/.//*[@ModuleID]"); found; found = copy.SeekNextMatch()) copy.RemoveNode();
    return copy.NormaliseText() && copy.GetDocumentXML(out) ? out : u"<failed>";
  };
  auto copied = [](const std::u16string& document) {
    MSXML6StoreSTL full, copy;
    std::u16string out;
    return full.LoadFromString(document.c_str()) && full.SeekRoot() && CopyWithoutModuleItems(full, copy) &&
                   copy.NormaliseText() && copy.GetDocumentXML(out)
               ? out
               : u"<failed>";
  };
  InitModel();
  const std::u16string cases[] = {
      u"<S><A ModuleID=\"1\"><B ModuleID=\"2\"/></A><C>x<D ModuleID=\" \">y</D>z</C><E><F ModuleID=\"\"/></E></S>",
      u"<S xmlns:p=\"urn:p\"><A p:ModuleID=\"1\"/><p:B ModuleID=\"2\"/><C moduleid=\"3\"/></S>",
      u"<S ModuleID=\"0\"><A/></S>",
      model_.Supported(),
  };
  for (const std::u16string& document : cases) {
    EXPECT_EQ(copied(document), removed_from_copy(document)) << platform::to_utf8(document.substr(0, 200));
  }
  EXPECT_GT(lldtest::CountNodes(model_.Supported(), u"//*[@ModuleID]"), 0);
}

TEST_F(SettingsModelTest, ParsesGammaAndMatrixTexts) {
  std::u16string identity;
  for (int i = 0; i < 256; ++i) {
    char token[8];
    std::snprintf(token, sizeof(token), "0x%02X", i);
    identity += platform::to_utf16(token) + (i % 16 == 15 ? u"\r\n    " : u" ");
  }
  BYTE table[512];
  ASSERT_TRUE(model_.ParseGamma(identity, table));
  for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], i);
  for (int i = 256; i < 512; ++i) ASSERT_EQ(table[i], 0);

  std::u16string one_short = identity;
  one_short.replace(one_short.find(u"0x01"), 4, u"0x1");
  std::u16string shifted = one_short;
  shifted.replace(shifted.find(u"0x09"), 4, u"0x009");
  const std::u16string cases[] = {one_short, shifted, identity.substr(0, 1278), u"0x00"};
  for (const std::u16string& text : cases) {
    BYTE kept[512];
    std::fill(std::begin(kept), std::end(kept), 0xAA);
    EXPECT_FALSE(model_.ParseGamma(text, kept));
    EXPECT_EQ(std::count(std::begin(kept), std::end(kept), 0xAA), 512);
  }

  ColorMatrix matrix{};
  ASSERT_TRUE(model_.ParseMatrix(u"0x400 0x000 0x000 0x000 0x400 0x000 0x000 0x000 0x400", matrix));
  EXPECT_EQ(matrix, (ColorMatrix{1024, 0, 0, 0, 1024, 0, 0, 0, 1024}));
  ASSERT_TRUE(model_.ParseMatrix(u"0x12B 0x24B 0x072 0x12B 0x24B 0x072 0x12B 0x24B 0x072", matrix));
  EXPECT_EQ(matrix[1], 0x24B);
  EXPECT_FALSE(model_.ParseMatrix(u"0x400 0x000 0x000 0x000 0x400 0x000 0x000 0x000 0x4", matrix));
  EXPECT_EQ(matrix[1], 0x24B);
}

// The supported settings with a sheet feeder beside the flatbed and a mode
// for both.
std::u16string TwoSourceSettings() {
  std::u16string text = lldtest::LibrarySupportedSettings();
  const size_t start = text.find(u"<Item Name=\"DocumentSource\"");
  const size_t end = text.find(u"</DocumentSources>");
  std::u16string feeder = text.substr(start, text.rfind(u"</List>", end) - start);
  feeder.replace(feeder.find(u"ID=\"Flatbed\" Type=\"Flatbed\""), 27, u"ID=\"Feeder\" Type=\"ADF\"");
  text.insert(text.rfind(u"</List>", end), feeder);
  const std::u16string single = u"<Value IsCurrent=\"true\" IsDefault=\"true\">SingleSource</Value>";
  text.replace(text.find(single), single.size(),
               u"<Value>SingleSource</Value><Value IsCurrent=\"true\" IsDefault=\"true\">FixedMultiSource</Value>");
  return text;
}

TEST_F(SettingsModelTest, RegistryDropsASourceOnlyWhenThereAreTwo) {
  platform::RegKey key;
  ASSERT_EQ(key.create(HKEY_LOCAL_MACHINE, "Software\\Halvorn\\MK900"), ERROR_SUCCESS);
  // One source: nothing is dropped.
  ASSERT_EQ(key.set_dword("DisableButtons", 0x8001), ERROR_SUCCESS);
  InitModel();
  EXPECT_EQ(CountNodes(model_.Supported(), u"//Item[@Name=\"DocumentSource\"]"), 1);

  lldtest::SupportedSettingsOverride two(TwoSourceSettings());
  struct Case {
    DWORD flags;
    const char16_t* left;
  };
  for (const Case& c : {Case{0x8000, u"Flatbed"}, Case{0x4000, u"Feeder"}, Case{0xC000, u"Flatbed"}}) {
    ASSERT_EQ(key.set_dword("DisableButtons", c.flags), ERROR_SUCCESS);
    ASSERT_TRUE(model_.Reset()) << c.flags;
    const std::u16string full = model_.Supported();
    EXPECT_EQ(CountNodes(full, u"//Item[@Name=\"DocumentSource\"]"), 1) << c.flags;
    EXPECT_EQ(CountNodes(full, (u"//Item[@ID=\"" + std::u16string(c.left) + u"\"]").c_str()), 1) << c.flags;
    EXPECT_EQ(CountNodes(full, u"//DocumentSourceModes//Value"), 1) << c.flags;
    EXPECT_EQ(CountNodes(full, u"//Value[.=\"SingleSource\"][@IsCurrent=\"true\"][@IsDefault=\"true\"]"), 1);
    EXPECT_FALSE(model_.FlatbedAndFeeder());
  }
}

// Both sources set: the flatbed's window first, the feeder's second, centred
// on the feeder's width.
TEST_F(SettingsModelTest, ConvertsTwoSources) {
  lldtest::SupportedSettingsOverride two(TwoSourceSettings());
  InitModel();
  EXPECT_TRUE(model_.FlatbedAndFeeder());
  ASSERT_TRUE(model_.SecondSourceConverted());
  EXPECT_EQ(model_.GetSourceID(), u"Flatbed");
  EXPECT_EQ(+model_.GetWindowDescription().Param.Left, 0);
  EXPECT_EQ(+model_.GetWindowDescription().Param.ScanMethod, kScanMethodFlatbed);
  model_.SelectSecondSource(true);
  EXPECT_EQ(model_.GetSourceID(), u"Feeder");
  // (11900 - 8500) / 2 thousandths at 200 dpi: 340 pixels, 510 in 1/300 inch.
  EXPECT_EQ(+model_.GetWindowDescription().Param.Left, 510);
  EXPECT_EQ(+model_.GetWindowDescription().Param.ScanMethod, kScanMethodFeederFront);
}

}  // namespace
