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

const PartnerLabel kLabel{kPartnerName, kPartnerModel};
constexpr char16_t kMk900Name[] = u"Tarvo Pagemoor 900";

std::u16string MergeOnce(CombinedDocuments& documents, const std::u16string& partner, const std::u16string& own,
                         bool rebuild = false) {
  const std::optional<std::u16string> merged = documents.Merge(partner, own, rebuild, kLabel);
  EXPECT_TRUE(merged.has_value());
  return merged.value_or(u"");
}

class CombinedDocumentTest : public ::testing::TestWithParam<Strings> {};

TEST_P(CombinedDocumentTest, BuildPresentsBothScannersAsOne) {
  const Strings feeders = GetParam();
  CombinedDocuments documents;
  const std::u16string combined = MergeOnce(documents, PartnerDocument(feeders), RealMk900Documents().supported);

  Strings sources = feeders;
  sources.push_back(u"Flatbed");
  EXPECT_EQ(Values(combined, u"/Scanner/DocumentSources/List/Item", u"ID"), sources);
  EXPECT_EQ(Values(combined, u"/Scanner", u"Name"), Strings{kMk900Name});
  EXPECT_EQ(Values(combined, u"/Scanner", u"CombinedName"), Strings{kPartnerName});
  EXPECT_EQ(Values(combined, u"/Scanner", u"CombinedModel"), Strings{kPartnerModel});
  for (const char16_t* mode : {u"DocumentSourceModes/Enum/Value[.=\"FixedMultiSource\"]",
                               u"DocumentSourceSettingsMode/Enum/Value[.=\"ClosestMatch\"]"}) {
    const std::u16string value = u"/Scanner/" + std::u16string(mode);
    EXPECT_EQ(Values(combined, value.c_str(), u"IsCurrent"), Strings{u"true"}) << platform::to_utf8(mode);
    EXPECT_EQ(Values(combined, value.c_str(), u"IsDefault"), Strings{u"true"});
  }
  EXPECT_EQ(Values(combined, u"/Scanner/*/Enum/Value[.=\"SingleSource\" or .=\"Independant\"]", u"IsCurrent"),
            (Strings{u"false", u"false"}));

  // Image-quality items carry the name of the scanner they come from: per
  // feeder Brightness, DynamicThresholdSensitivity and the grey stream's
  // three levels; the MK900's mono stream its dynamic Brightness.
  EXPECT_EQ(Count(combined, u"//*[@ScannerScope=\"Tarvo Sheetfeed 20\"]"), 5 * static_cast<int>(feeders.size()));
  EXPECT_EQ(Count(combined, u"//Item[@Type=\"Mono\"]//BlackLevel[@ScannerScope]"), 0);
  EXPECT_EQ(Count(combined,
                  u"//Item[@ID=\"Mono10\"]//Brightness[@DependsOnValue=\"Dynamic\"][@ScannerScope=\""
                  u"Tarvo Pagemoor 900\"]"),
            1);
  EXPECT_EQ(Count(combined, u"//Item[@ID=\"Mono10\"]//Brightness[not(@DependsOnValue)][@ScannerScope]"), 0);
  EXPECT_GT(Count(combined, u"//Item[@ID=\"Color10\"]//BlackLevel[@ScannerScope=\"Tarvo Pagemoor 900\"]"), 0);

  // The partner's list entries follow the MK900's; its extra element is
  // appended; its own HardwareSettings and modes are not taken.
  EXPECT_EQ(Values(combined, u"/Scanner/Indicators/List/Item", u"ID"), (Strings{u"Segment10", u"Led1"}));
  EXPECT_EQ(Values(combined, u"/Scanner/Buttons/List/Item", u"ID"), (Strings{u"Button20", u"Button30", u"Start1"}));
  EXPECT_EQ(Count(combined, u"/Scanner/Imprinter"), 1);
  EXPECT_EQ(Count(combined, u"//HardwareSettings"), 1);
  EXPECT_EQ(Count(combined, u"//HardwareSettings/Marker"), 0);
}

INSTANTIATE_TEST_SUITE_P(OneAndTwoFeeders, CombinedDocumentTest,
                         ::testing::Values(Strings{u"ADF"}, Strings{u"ADF", u"ADFDuplex"}));

TEST(CombinedDocuments, ARootWithoutNameIsNotTagged) {
  CombinedDocuments documents;
  const std::u16string combined =
      MergeOnce(documents, PartnerDocument({u"ADF"}, u"1", u""), RealMk900Documents().supported);
  EXPECT_EQ(Count(combined, u"//DocumentSource//*[@ScannerScope]"), 0);
  EXPECT_GT(Count(combined, u"//*[@ScannerScope=\"Tarvo Pagemoor 900\"]"), 0);
}

// Later replies refresh the sources, the partner-only element and the
// MK900's hardware settings; modes, list entries and IsSet marks stay as
// built until a rebuild.
TEST(CombinedDocuments, LaterRepliesRefreshAndResetRebuilds) {
  const Mk900Documents& mk900 = RealMk900Documents();
  CombinedDocuments documents;
  MergeOnce(documents, PartnerDocument({u"ADF"}, u"1"), mk900.supported);

  std::u16string own_reply = mk900.current;
  const std::u16string::size_type at = own_reply.find(u"<HardwareSettings>");
  ASSERT_NE(at, std::u16string::npos);
  own_reply.insert(at + 18, u"<Fresh>yes</Fresh>");
  std::u16string partner_reply = PartnerDocument({u"ADF"}, u"2");
  const std::u16string::size_type set = partner_reply.find(u"IsSet=\"false\"");
  partner_reply.replace(set, 13, u"IsSet=\"true\"");
  const std::u16string refreshed = MergeOnce(documents, partner_reply, own_reply);

  EXPECT_EQ(Values(refreshed, u"//Item[@ID=\"ADF\"]", u"Priority"), Strings{u"2"});
  EXPECT_EQ(Values(refreshed, u"//Item[@ID=\"ADF\"]", u"IsSet"), Strings{u"false"});
  EXPECT_EQ(Values(refreshed, u"/Scanner/Imprinter/Text"), Strings{u"2"});
  EXPECT_EQ(Values(refreshed, u"//HardwareSettings/Fresh"), Strings{u"yes"});
  EXPECT_EQ(Values(refreshed, u"/Scanner/DocumentSources/List/Item", u"ID"), (Strings{u"ADF", u"Flatbed"}));
  EXPECT_EQ(Values(refreshed, u"//DocumentSourceModes/Enum/Value[.=\"FixedMultiSource\"]", u"IsCurrent"),
            Strings{u"true"});
  EXPECT_EQ(Values(refreshed, u"/Scanner/Indicators/List/Item", u"ID"), (Strings{u"Segment10", u"Led1"}));

  // A rebuild starts from the kept first replies: the first IsSet marks.
  const std::u16string rebuilt = MergeOnce(documents, partner_reply, own_reply, true);
  EXPECT_EQ(Values(rebuilt, u"//Item[@ID=\"ADF\"]", u"IsSet"), Strings{u"false"});
  EXPECT_EQ(Values(rebuilt, u"//Item[@ID=\"ADF\"]", u"Priority"), Strings{u"2"});
  EXPECT_EQ(Values(rebuilt, u"/Scanner/Indicators/List/Item", u"ID"), (Strings{u"Segment10", u"Led1"}));
}

// Documents made with one partner are dropped when another one is paired,
// so its sources appear; the same partner keeps them.
TEST(CombinedDocuments, AnotherPartnerStartsAfresh) {
  const std::u16string& own = RealMk900Documents().supported;
  CombinedDocuments documents;
  MergeOnce(documents, PartnerDocument({u"ADF"}), own);
  documents.KeepOnlyFor(kPartnerName);
  EXPECT_EQ(Values(MergeOnce(documents, PartnerDocument({u"ADF", u"ADFDuplex"}), own),
                   u"/Scanner/DocumentSources/List/Item", u"ID"),
            (Strings{u"ADF", u"Flatbed"}));
  documents.KeepOnlyFor(u"Another Feeder");
  EXPECT_EQ(Values(MergeOnce(documents, PartnerDocument({u"ADF", u"ADFDuplex"}), own),
                   u"/Scanner/DocumentSources/List/Item", u"ID"),
            (Strings{u"ADF", u"ADFDuplex", u"Flatbed"}));
}

TEST(CombinedDocuments, ReplyWithoutRootGivesNothing) {
  CombinedDocuments documents;
  EXPECT_FALSE(documents.Merge(PartnerDocument({u"ADF"}), u"not xml", false, kLabel).has_value());
  EXPECT_EQ(documents.OwnCount(u"//Item"), std::nullopt);
  EXPECT_EQ(documents.PartnerCount(inproc::kFeederItems), 1);
}

}  // namespace
