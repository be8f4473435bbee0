// The combined settings document built from the MK900's real replies and
// partner documents with one or two feeder sources, checked by structure.
#include <gtest/gtest.h>

#include "documents_fixture.h"
#include "inproc/settings_merge.h"
#include "platform/wide_string.h"

namespace {

using namespace documentstest;
using inproc::CombinedDocuments;
using inproc::PartnerLabel;
using Strings = std::vector<std::u16string>;

// Every Merge here uses this label; its name is what KeepOnlyFor compares against.
const PartnerLabel kLabel{kPartnerName, kPartnerModel};
// The root Name of the MK900's real documents.
constexpr char16_t kMk900Name[] = u"Tarvo Pagemoor 900";

// Records a failure when Merge gives nothing and returns empty text, so the following checks fail
// instead of reading a missing value.
std::u16string MergeOnce(CombinedDocuments& documents, const std::u16string& partner, const std::u16string& own,
                         bool rebuild = false) {
  const std::optional<std::u16string> merged = documents.Merge(partner, own, rebuild, kLabel);
  EXPECT_TRUE(merged.has_value());
  return merged.value_or(u"");
}

// A partner document's letter and its feeder IDs in document order.
struct Variant {
  char variant;
  Strings feeders;
};

class CombinedDocumentTest : public ::testing::TestWithParam<Variant> {};

TEST_P(CombinedDocumentTest, BuildPresentsBothScannersAsOne) {
  const Variant& param = GetParam();
  CombinedDocuments documents;
  const std::u16string combined = MergeOnce(documents, PartnerDocument(param.variant), RealMk900Documents().supported);

  // The expected order is the partner's feeders, then the MK900's flatbed, as Build places them.
  Strings sources = param.feeders;
  sources.push_back(u"Flatbed");
  EXPECT_EQ(Values(combined, u"/Scanner/DocumentSources/List/Item", u"ID"), sources);
  EXPECT_EQ(Values(combined, u"/Scanner", u"Name"), Strings{kMk900Name});
  EXPECT_EQ(Values(combined, u"/Scanner", u"CombinedName"), Strings{kPartnerName});
  EXPECT_EQ(Values(combined, u"/Scanner", u"CombinedModel"), Strings{kPartnerModel});
  // Build's AddMode makes both multi-source values current and default.
  for (const char16_t* mode : {u"DocumentSourceModes/Enum/Value[.=\"FixedMultiSource\"]",
                               u"DocumentSourceSettingsMode/Enum/Value[.=\"ClosestMatch\"]"}) {
    const std::u16string value = u"/Scanner/" + std::u16string(mode);
    EXPECT_EQ(Values(combined, value.c_str(), u"IsCurrent"), Strings{u"true"}) << platform::to_utf8(mode);
    EXPECT_EQ(Values(combined, value.c_str(), u"IsDefault"), Strings{u"true"});
  }
  // The single-source values remain, one in each enumeration, with IsCurrent false.
  EXPECT_EQ(Values(combined, u"/Scanner/*/Enum/Value[.=\"SingleSource\" or .=\"Independant\"]", u"IsCurrent"),
            (Strings{u"false", u"false"}));

  // Each scanner's image-quality items carry its own name: the dynamic mono
  // items and the levels of the other streams, nothing else.
  for (const auto& [source, name] : {std::pair{u"ADF", kPartnerName}, std::pair{u"Flatbed", kMk900Name}}) {
    // Each check is scoped to one source item, so the two scanners' copies of like-named items
    // stay apart.
    const std::u16string item = u"//Item[@Name=\"DocumentSource\"][@ID=\"" + std::u16string(source) + u"\"]";
    const std::u16string mono =
        item +
        u"//Streams/List/Item[@Type=\"Mono\"]/ImageQuality/*[@ModuleID=\"6789B04B-49DC-4A13-A477-D3571C42284E\"]"
        u"[@DependsOnValue=\"Dynamic\" or self::DynamicThresholdSensitivity]";
    const std::u16string levels =
        item +
        u"//Streams/List/Item[@Type!=\"Mono\"]/ImageQuality/*[self::BlackLevel or self::WhiteLevel or "
        u"self::PredefinedWhiteLevels]";
    const std::u16string tagged = item + u"//*[@ScannerScope=\"" + name + u"\"]";
    SCOPED_TRACE(platform::to_utf8(source));
    // Each source has level items, so the checks below test something.
    EXPECT_GT(Count(combined, levels.c_str()), 0);
    // Every mono and level item is tagged, and the count of nodes tagged with this scanner's name
    // equals their sum, so no other node carries it.
    EXPECT_EQ(Count(combined, (mono + u"[@ScannerScope]").c_str()), Count(combined, mono.c_str()));
    EXPECT_EQ(Count(combined, (levels + u"[@ScannerScope]").c_str()), Count(combined, levels.c_str()));
    EXPECT_EQ(Count(combined, tagged.c_str()), Count(combined, mono.c_str()) + Count(combined, levels.c_str()));
    // No node in this source carries the other scanner's name.
    EXPECT_EQ(Count(combined, (item + u"//*[@ScannerScope][@ScannerScope!=\"" + name + u"\"]").c_str()), 0);
  }
  // A mono Brightness without DependsOnValue is left untagged, because kMonoItems require Dynamic.
  EXPECT_EQ(Count(combined, u"//Item[@ID=\"Mono10\"]//Brightness[not(@DependsOnValue)][@ScannerScope]"), 0);

  // The partner's list entries follow the MK900's; its extra element is
  // appended; its own HardwareSettings and modes are not taken.
  EXPECT_EQ(Values(combined, u"/Scanner/Indicators/List/Item", u"ID"), (Strings{u"Segment10", u"Light50"}));
  EXPECT_EQ(Values(combined, u"/Scanner/Buttons/List/Item", u"ID"), (Strings{u"Button20", u"Button30", u"Button40"}));
  EXPECT_EQ(Count(combined, u"/Scanner/*[last()][self::Imprinter]"), 1);
  EXPECT_EQ(Count(combined, u"//HardwareSettings"), 1);
  EXPECT_EQ(Count(combined, u"//HardwareSettings/SerialNumber[.=\"SF20-000001\"]"), 0);
  EXPECT_EQ(Count(combined, u"/Scanner/*/Enum/Value[.=\"SingleSource\"]"), 1);
}

// Test names end in the variant's letter, A or B.
INSTANTIATE_TEST_SUITE_P(Variants, CombinedDocumentTest,
                         ::testing::Values(Variant{'A', {u"ADF"}}, Variant{'B', {u"ADF", u"ADFDuplex"}}),
                         [](const auto& info) { return std::string(1, info.param.variant); });

// The partner document here gets a root without Name, so its ADF items stay untagged while the
// MK900's still carry its name.
TEST(CombinedDocuments, ARootWithoutNameIsNotTagged) {
  CombinedDocuments documents;
  const std::u16string combined = MergeOnce(documents, PartnerDocument('A', u""), RealMk900Documents().supported);
  EXPECT_EQ(Count(combined, u"//Item[@ID=\"ADF\"]//*[@ScannerScope]"), 0);
  EXPECT_GT(Count(combined, u"//*[@ScannerScope=\"Tarvo Pagemoor 900\"]"), 0);
}

// Later replies refresh the sources, the partner-only element and the
// MK900's hardware settings; modes, list entries and IsSet marks stay as
// built until a rebuild.
TEST(CombinedDocuments, LaterRepliesRefreshAndResetRebuilds) {
  const Mk900Documents& mk900 = RealMk900Documents();
  CombinedDocuments documents;
  MergeOnce(documents, PartnerDocument('A'), mk900.supported);

  // Fresh children mark nodes that only a refresh can bring into the combined document.
  const std::u16string own_reply = Replaced(mk900.current, u"<HardwareSettings>", u"<HardwareSettings><Fresh/>");
  std::u16string partner_reply = Replaced(PartnerDocument('A'), u"Priority=\"1\"", u"Priority=\"7\"");
  // The partner reply unsets ADF, which the combined document ignores because Refresh writes back
  // its own IsSet.
  partner_reply = Replaced(partner_reply, u"IsSet=\"true\"", u"IsSet=\"false\"");
  partner_reply = Replaced(partner_reply, u"<Imprinter>", u"<Imprinter><Fresh/>");
  const std::u16string refreshed = MergeOnce(documents, partner_reply, own_reply);

  // The whole ADF item is replaced, so its new Priority shows.
  EXPECT_EQ(Values(refreshed, u"//Item[@ID=\"ADF\"]", u"Priority"), Strings{u"7"});
  EXPECT_EQ(Values(refreshed, u"//Item[@ID=\"ADF\"]", u"IsSet"), Strings{u"true"});
  // Imprinter is refreshed from the partner because the MK900's kept document lacks it.
  EXPECT_EQ(Count(refreshed, u"/Scanner/Imprinter/Fresh"), 1);
  // HardwareSettings is refreshed from the MK900's reply.
  EXPECT_EQ(Count(refreshed, u"/Scanner/HardwareSettings/Fresh"), 1);
  EXPECT_EQ(Values(refreshed, u"/Scanner/DocumentSources/List/Item", u"ID"), (Strings{u"ADF", u"Flatbed"}));
  EXPECT_EQ(Values(refreshed, u"//DocumentSourceModes/Enum/Value[.=\"FixedMultiSource\"]", u"IsCurrent"),
            Strings{u"true"});
  EXPECT_EQ(Values(refreshed, u"/Scanner/Indicators/List/Item", u"ID"), (Strings{u"Segment10", u"Light50"}));

  // A rebuild starts from the kept first replies, then refreshes.
  const std::u16string rebuilt = MergeOnce(documents, partner_reply, own_reply, true);
  // ADF is set again because the rebuild takes the item from the kept first partner reply, and
  // Refresh writes that IsSet back.
  EXPECT_EQ(Values(rebuilt, u"//Item[@ID=\"ADF\"]", u"IsSet"), Strings{u"true"});
  EXPECT_EQ(Values(rebuilt, u"//Item[@ID=\"ADF\"]", u"Priority"), Strings{u"7"});
  EXPECT_EQ(Values(rebuilt, u"/Scanner/Indicators/List/Item", u"ID"), (Strings{u"Segment10", u"Light50"}));
  // The rebuild starts from the kept MK900 root, so the two source-mode values appear once each.
  EXPECT_EQ(Count(rebuilt, u"//DocumentSourceModes/Enum/Value"), 2);
}

// Documents made with one partner are dropped when another one is paired,
// so its sources appear; the same partner keeps them.
TEST(CombinedDocuments, AnotherPartnerStartsAfresh) {
  const std::u16string& own = RealMk900Documents().supported;
  CombinedDocuments documents;
  MergeOnce(documents, PartnerDocument('A'), own);
  // Same partner name: the stores built from document A are kept, so B's ADFDuplex does not
  // appear.
  documents.KeepOnlyFor(kPartnerName);
  EXPECT_EQ(Values(MergeOnce(documents, PartnerDocument('B'), own), u"/Scanner/DocumentSources/List/Item", u"ID"),
            (Strings{u"ADF", u"Flatbed"}));
  // Another name drops them, and document B's sources come through.
  documents.KeepOnlyFor(u"Another Feeder");
  EXPECT_EQ(Values(MergeOnce(documents, PartnerDocument('B'), own), u"/Scanner/DocumentSources/List/Item", u"ID"),
            (Strings{u"ADF", u"ADFDuplex", u"Flatbed"}));
}

TEST(CombinedDocuments, ReplyWithoutRootGivesNothing) {
  CombinedDocuments documents;
  // The own reply does not load: nothing is returned and the MK900's kept store has no root, yet
  // the partner's was kept and counts one feeder.
  EXPECT_FALSE(documents.Merge(PartnerDocument('A'), u"not xml", false, kLabel).has_value());
  EXPECT_EQ(documents.OwnCount(u"//Item"), std::nullopt);
  EXPECT_EQ(documents.PartnerCount(inproc::kFeederItems), 1);
}

}  // namespace
