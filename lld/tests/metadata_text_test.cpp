// The metadata text: the template rendered once with its block values open
// gives, for any block values, the very document the XML store writes when
// the values are put into the template's tree.
#include "lld/metadata_text.h"

#include <gtest/gtest.h>

#include "common/xml_store.h"
#include "lld/xml_resources.h"
#include "platform/bstr.h"

namespace {

using namespace lld;

// The template's document with `values` written into it by the store; the
// settings' values are written as well, one of them needing escapes.
std::u16string Rendered(const BlockValues& values) {
  BSTR loaded = nullptr;
  EXPECT_TRUE(GetXMLfromResources(LibraryResources(), &loaded, IDR_XML_METADATA));
  platform::Bstr text;
  text.attach(loaded);
  MSXML6StoreSTL store;
  EXPECT_TRUE(store.LoadFromString(text.get()));
  store.SeekRoot();
  EXPECT_TRUE(store.SetValue(u"/Result/Address/Stream", u"A&B<C>\"D\""));
  for (size_t i = 0; i < kBlockValueCount; ++i) EXPECT_TRUE(store.SetValue(kBlockValues[i].path, values[i].c_str()));
  std::u16string document;
  EXPECT_TRUE(store.GetDocumentXML(document));
  return document;
}

// Every block value open ("0") and written.
class MetadataTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    open_.fill(u"0");
    written_.fill(true);
  }

  BlockValues open_;
  std::array<bool, kBlockValueCount> written_;
  MetadataText text_;
};

TEST_F(MetadataTextTest, FilledTextIsTheDocumentTheStoreWrites) {
  ASSERT_TRUE(text_.Split(Rendered(open_), written_));

  BlockValues values;
  for (size_t i = 0; i < kBlockValueCount; ++i) values[i] = std::u16string(i % 3, u'7') + u"10" + u"Word"[i % 4];
  values[kBlockSide] = u"Back";
  EXPECT_EQ(text_.Fill(values), Rendered(values));
  EXPECT_EQ(text_.Fill(open_), Rendered(open_));
}

TEST_F(MetadataTextTest, EachOpenValueMustStandOnceAsZero) {
  // A value that is not "0" is not found.
  BlockValues other = open_;
  other[kBlockWidth] = u"5";
  EXPECT_FALSE(text_.Split(Rendered(other), written_));
  // A value not written is not looked for, and the rendered text keeps it.
  written_[kBlockWidth] = false;
  EXPECT_TRUE(text_.Split(Rendered(other), written_));
  EXPECT_EQ(text_.Fill(open_), Rendered(other));
}

}  // namespace
