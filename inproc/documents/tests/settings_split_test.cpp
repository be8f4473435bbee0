// The split of a combined SET_CURRENT document into the MK900's part and
// the partner's part, the updates of the combined document's modes, the
// status merge and the button report choice.
#include <gtest/gtest.h>

#include <algorithm>

#include "documents_fixture.h"
#include "inproc/settings_merge.h"
#include "inproc/store_functions.h"
#include "platform/wide_string.h"

namespace {

using namespace documentstest;
using inproc::CombinedDocuments;
using Strings = std::vector<std::u16string>;

// The partner's name and model, passed to every Merge in these tests.
const inproc::PartnerLabel kLabel{kPartnerName, kPartnerModel};

// The combined document with exactly the sources `selected` marked set.
std::u16string Select(const std::u16string& combined, const Strings& selected) {
  // Every DocumentSource item is visited, so items not in `selected` get IsSet "false" even when
  // the merged document had them set.
  MSXML6StoreSTL store;
  EXPECT_TRUE(inproc::LoadDocument(store, combined));
  for (bool found = store.Seek(u"//Item[@Name=\"DocumentSource\"]"); found; found = store.SeekNextMatch()) {
    std::u16string id;
    store.GetAttribute(u"ID", id);
    const bool on = std::find(selected.begin(), selected.end(), id) != selected.end();
    store.SetAttribute(u"IsSet", on ? u"true" : u"false");
  }
  return inproc::RootXml(store);
}

// Only the number of feeders is used: one picks partner variant A, any other count picks B. That
// document is merged with the MK900's supported document without a rebuild, and a failed merge
// gives an empty string.
std::u16string Combined(const Strings& feeders) {
  CombinedDocuments documents;
  return documents
      .Merge(PartnerDocument(feeders.size() == 1 ? 'A' : 'B'), RealMk900Documents().supported, false, kLabel)
      .value_or(u"");
}

// Returns the single current value's text. When zero or several values are current it returns
// their count in angle brackets, for example "<2>", so a failed comparison shows how many there
// were.
std::u16string Current(const std::u16string& document, const char16_t* enum_path) {
  const std::u16string path = std::u16string(enum_path) + u"/Value[@IsCurrent=\"true\"]";
  const Strings values = Values(document, path.c_str());
  return values.size() == 1 ? values[0] : u"<" + platform::to_utf16(std::to_string(values.size())) + u">";
}

TEST(SettingsSplit, MK900GetsTheFlatbedAloneWithSingleSourceModes) {
  // For each selection, including none and the ADF alone, the MK900 part keeps only the flatbed.
  // The flatbed is set and exactly one source mode, SingleSource, is listed as both default and
  // current.
  for (const Strings& selected : {Strings{u"Flatbed", u"ADF"}, Strings{}, Strings{u"ADF"}}) {
    const std::optional<std::u16string> own =
        inproc::OwnSettingsFilter(Select(Combined({u"ADF", u"ADFDuplex"}), selected));
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(Values(*own, u"//Item[@Name=\"DocumentSource\"]", u"ID"), Strings{u"Flatbed"});
    EXPECT_EQ(Values(*own, u"//Item[@Name=\"DocumentSource\"]", u"IsSet"), Strings{u"true"});
    EXPECT_EQ(Values(*own, u"//DocumentSourceModes/Enum/Value"), Strings{u"SingleSource"});
    EXPECT_EQ(Values(*own, u"//DocumentSourceModes/Enum/Value", u"IsDefault"), Strings{u"true"});
    EXPECT_EQ(Current(*own, u"//DocumentSourceModes/Enum"), u"SingleSource");
    EXPECT_EQ(Values(*own, u"//DocumentSourceSettingsMode/Enum/Value"), Strings{u"Independant"});
    EXPECT_EQ(Count(*own, u"//HardwareSettings"), 1);
  }
  // Text that does not parse gives no MK900 part.
  EXPECT_FALSE(inproc::OwnSettingsFilter(u"<Scanner").has_value());
}

// flatbed_only is the expected flag for a selection in which only the flatbed is chosen, so that
// the partner is not sent its part.
struct PartnerCase {
  Strings feeders;  // the partner's sources
  Strings selected;
  bool flatbed_only;
  Strings set;  // the feeders set in the partner's part
  const char16_t* source_mode;
  const char16_t* settings_mode;
};

TEST(SettingsSplit, PartnerGetsItsFeedersAndTheModesItCanTake) {
  // The rows show that when none of the partner's feeders is selected, its first feeder (ADF) is
  // set. They also show that two feeders make FixedMultiSource and ClosestMatch current, while one
  // feeder makes SingleSource and Independant current.
  const PartnerCase cases[] = {
      {{u"ADF"}, {u"Flatbed", u"ADF"}, false, {u"ADF"}, u"SingleSource", u"Independant"},
      {{u"ADF"}, {u"Flatbed"}, true, {u"ADF"}, u"SingleSource", u"Independant"},
      {{u"ADF"}, {}, false, {u"ADF"}, u"SingleSource", u"Independant"},
      {{u"ADF", u"ADFDuplex"}, {u"ADFDuplex"}, false, {u"ADFDuplex"}, u"FixedMultiSource", u"ClosestMatch"},
      {{u"ADF", u"ADFDuplex"}, {}, false, {u"ADF"}, u"FixedMultiSource", u"ClosestMatch"},
  };
  for (const PartnerCase& c : cases) {
    // The trace value is feeders × 10 + selected, so the two-feeder, one-selection row shows 21.
    SCOPED_TRACE(c.feeders.size() * 10 + c.selected.size());
    const std::optional<inproc::PartnerSettings> part =
        inproc::PartnerSettingsFilter(Select(Combined(c.feeders), c.selected), static_cast<int>(c.feeders.size()));
    ASSERT_TRUE(part.has_value());
    EXPECT_EQ(part->flatbed_only, c.flatbed_only);
    EXPECT_EQ(Values(part->document, u"//Item[@Name=\"DocumentSource\"]", u"ID"), c.feeders);
    EXPECT_EQ(Values(part->document, u"//Item[@Name=\"DocumentSource\"][@IsSet=\"true\"]", u"ID"), c.set);
    // The partner's part never carries the MK900's HardwareSettings.
    EXPECT_EQ(Count(part->document, u"//HardwareSettings"), 0);
    EXPECT_EQ(Current(part->document, u"//DocumentSourceModes/Enum"), c.source_mode);
    EXPECT_EQ(Current(part->document, u"//DocumentSourceSettingsMode/Enum"), c.settings_mode);
  }
  // A partner with one source takes single-source modes only, even when the
  // caller's document lists more feeders.
  const std::optional<inproc::PartnerSettings> single =
      inproc::PartnerSettingsFilter(Select(Combined({u"ADF", u"ADFDuplex"}), {u"ADF"}), 1);
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(Values(single->document, u"//DocumentSourceModes/Enum/Value"), Strings{u"SingleSource"});
  EXPECT_EQ(Values(single->document, u"//DocumentSourceSettingsMode/Enum/Value"), Strings{u"Independant"});
  // An empty document gives no partner part.
  EXPECT_FALSE(inproc::PartnerSettingsFilter(u"", 1).has_value());
}

TEST(SettingsSplit, CombinedDocumentTakesTheCallersModes) {
  CombinedDocuments documents;
  const std::u16string combined =
      documents.Merge(PartnerDocument('B'), RealMk900Documents().supported, false, kLabel).value_or(u"");
  std::u16string settings = Select(combined, {u"ADF"});
  // Each pattern starts at the attribute value just before IsDefault. Replacing its four
  // characters "true" with "false" marks FixedMultiSource and ClosestMatch as not current in the
  // caller's settings.
  for (const char16_t* from :
       {u"true\" IsDefault=\"true\">FixedMultiSource", u"true\" IsDefault=\"true\">ClosestMatch"}) {
    const std::u16string::size_type at = settings.find(from);
    ASSERT_NE(at, std::u16string::npos);
    settings.replace(at, 4, u"false");
  }
  // The caller's modes are taken into the documents object, so the next Merge, here against the
  // current document, writes them back.
  documents.TakeSourceSettingsMode(settings);
  documents.TakeSourceModes(settings);
  const std::u16string merged =
      documents.Merge(PartnerDocument('B'), RealMk900Documents().current, false, kLabel).value_or(u"");
  // The source-modes element is the root's last child, and both changed values keep IsCurrent
  // "false" after the merge.
  EXPECT_EQ(Count(merged, u"/Scanner/*[last()][self::DocumentSourceModes]"), 1);
  EXPECT_EQ(Values(merged, u"/Scanner/*/Enum/Value[.=\"FixedMultiSource\" or .=\"ClosestMatch\"]", u"IsCurrent"),
            (Strings{u"false", u"false"}));
  // Taking the modes and merging again leaves one DocumentSourceModes element and one
  // settings-mode enumeration, not duplicates.
  EXPECT_EQ(Count(merged, u"//DocumentSourceModes"), 1);
  EXPECT_EQ(Count(merged, u"//DocumentSourceSettingsMode/Enum"), 1);
}

TEST(StatusMerge, PartnerStatusWinsOnlyOverLockedAndIdle) {
  struct Case {
    LONG own, partner, merged;
  };
  // Each row is own, partner, expected. With own 2, the partner's 4, 0 or 3 replaces it but its 1
  // does not. With own 4 or own 1 the own value stays, and the variant type stays VT_UI4
  // throughout.
  for (const Case& c : {Case{2, 4, 4}, Case{2, 1, 2}, Case{4, 0, 4}, Case{2, 0, 0}, Case{2, 3, 3}, Case{1, 4, 1}}) {
    VARIANT status{};
    status.vt = VT_UI4;
    status.lVal = c.own;
    inproc::MergeStatus(status, c.partner);
    EXPECT_EQ(status.lVal, c.merged) << c.own << "/" << c.partner;
    EXPECT_EQ(status.vt, VT_UI4);
  }
}

TEST(ButtonReport, ThePressedScannersReportIsChosen) {
  const std::u16string idle = u"<Buttons><Event Function=\"1\"/></Buttons>";
  const std::u16string own_press = u"<Buttons><Button ID=\"20\"><Event Function=\"1\">Short</Event></Button></Buttons>";
  const std::u16string partner_press = u"<Buttons><Button ID=\"1\"/></Buttons>";
  // The partner's report is chosen only when the own report has no Button and the partner's has
  // one. Both pressed, neither pressed, or an unparseable partner report give nothing.
  EXPECT_EQ(inproc::ChooseButtonReport(idle, partner_press), partner_press);
  EXPECT_EQ(inproc::ChooseButtonReport(own_press, partner_press), std::nullopt);
  EXPECT_EQ(inproc::ChooseButtonReport(idle, idle), std::nullopt);
  EXPECT_EQ(inproc::ChooseButtonReport(idle, u"<Buttons"), std::nullopt);
}

}  // namespace
