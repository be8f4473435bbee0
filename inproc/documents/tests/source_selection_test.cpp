// The reading of a Configure's settings for the choice of the scanner that
// scans, and the store functions the merge is built on.
#include <gtest/gtest.h>

#include <algorithm>

#include "documents_fixture.h"
#include "inproc/source_selection.h"
#include "inproc/store_functions.h"

namespace {

using namespace documentstest;
using Strings = std::vector<std::u16string>;

// Settings with the partner's two feeders and the flatbed; `selected` are
// set, and the feeders' auto-feed enumeration holds `auto_feed`.
std::u16string Settings(const Strings& selected, const std::u16string& auto_feed) {
  // The items are ADF, ADFDuplex and Flatbed in that order. Each feeder gets a double-feed sensor,
  // a Paper media sensor and an AutoFeed enumeration holding `auto_feed`; the flatbed gets
  // neither.
  std::u16string items;
  for (const char16_t* id : {u"ADF", u"ADFDuplex", u"Flatbed"}) {
    const bool on = std::find(selected.begin(), selected.end(), id) != selected.end();
    const bool flatbed = std::u16string_view(id) == u"Flatbed";
    items += u"<Item Name=\"DocumentSource\" ID=\"" + std::u16string(id) + u"\" Type=\"" +
             (flatbed ? u"Flatbed" : u"ADF") + u"\" IsSet=\"" + (on ? u"true" : u"false") + u"\">";
    if (!flatbed) {
      items +=
          u"<Sensors><List><Item Name=\"Sensor\" Type=\"DFD\" ID=\"Double\"/><Item Name=\"Sensor\" "
          u"Type=\"Media\" ID=\"Paper\"/></List></Sensors><AutoFeed><IsEnabled><Enum>" +
          auto_feed + u"</Enum></IsEnabled></AutoFeed>";
    }
    items += u"</Item>";
  }
  return u"<Scanner Name=\"x\"><DocumentSources><List>" + items + u"</List></DocumentSources></Scanner>";
}

// kOn lists On without marking it current; kOnOff marks On current and adds Off. The row that uses
// kOnOff expects no auto feed.
constexpr char16_t kOn[] = u"<Value>On</Value>";
constexpr char16_t kOnOff[] = u"<Value IsCurrent=\"true\">On</Value><Value>Off</Value>";

// paper is what the sensor callback returns for every poll; own, both and feed are the expected
// selection flags.
struct Case {
  Strings selected;
  bool paper;
  const char16_t* auto_feed;
  bool own, both, feed;
};

TEST(SourceSelection, FlatbedScansWhenChosenAloneOrWhenTheFeederIsEmpty) {
  // Read together, the rows show that the flatbed scans (own true) when it is selected alone, or
  // when a feeder is selected and reports no paper. both is true only when the flatbed and the two
  // feeders are selected. An empty selection gives no flags at all.
  const Case cases[] = {
      {{u"Flatbed"}, true, kOn, true, false, false},
      {{u"ADF"}, true, kOn, false, false, true},
      {{u"ADF"}, false, kOn, true, false, true},
      {{}, true, kOn, false, false, false},
      {{u"Flatbed", u"ADF"}, true, kOn, false, false, true},
      {{u"Flatbed", u"ADF", u"ADFDuplex"}, true, kOn, false, true, true},
      {{u"Flatbed", u"ADF", u"ADFDuplex"}, true, kOnOff, false, true, false},
      {{u"Flatbed", u"ADF", u"ADFDuplex"}, false, kOn, true, true, true},
      {{u"ADF", u"ADFDuplex"}, true, kOn, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.selected.size() << " paper " << c.paper);
    Strings polled;
    const inproc::SourceSelection selection =
        inproc::SelectSources(Settings(c.selected, c.auto_feed), 2, [&](const std::u16string& path) {
          polled.push_back(path);
          return c.paper;
        });
    EXPECT_EQ(selection.own_owns_source, c.own);
    EXPECT_EQ(selection.both_sources, c.both);
    EXPECT_EQ(selection.auto_feed, c.feed);
    Strings expected;
    // The expected polls are the Paper sensor of each selected feeder, in selection order; the
    // flatbed is never polled.
    for (const std::u16string& id : c.selected) {
      if (id != u"Flatbed") {
        expected.push_back(u"/Scanner/DocumentSources/List/Item[@ID=\"" + id + u"\"]/Sensors/List/Item[@ID=\"Paper\"]");
      }
    }
    EXPECT_EQ(polled, expected);
  }
  // A document that does not parse must poll no sensor and leaves own_owns_source false.
  const inproc::SourceSelection unreadable = inproc::SelectSources(u"<Scanner", 1, [](const std::u16string&) {
    ADD_FAILURE() << "no sensor to poll";
    return true;
  });
  EXPECT_FALSE(unreadable.own_owns_source);
}

TEST(SourceSelection, NoDocumentsIsErrorCodeSeven) {
  // Only an ErrorCode of exactly 7 under Operation/Result counts. 70, a Result without the
  // Operation root, and empty text are all false.
  EXPECT_TRUE(inproc::ReportsNoDocuments(u"<Operation><Result><ErrorCode>7</ErrorCode></Result></Operation>"));
  EXPECT_FALSE(inproc::ReportsNoDocuments(u"<Operation><Result><ErrorCode>70</ErrorCode></Result></Operation>"));
  EXPECT_FALSE(inproc::ReportsNoDocuments(u"<Result><ErrorCode>7</ErrorCode></Result>"));
  EXPECT_FALSE(inproc::ReportsNoDocuments(u""));
}

// Node paths name every step's ID and Type and the node's DependsOnValue, in
// that order, and find the node again; the cursor stays where it was.
TEST(StoreFunctions, NodePathFindsTheNodeAgain) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(inproc::LoadDocument(store, Settings({u"ADF"}, kOn)));
  ASSERT_TRUE(store.Seek(u"//Item[@ID=\"ADFDuplex\"]//Item[@Type=\"Media\"]"));
  EXPECT_EQ(inproc::NodePath(store),
            u"/Scanner/DocumentSources/List/Item[@ID=\"ADFDuplex\"][@Type=\"ADF\"]/Sensors/List"
            u"/Item[@ID=\"Paper\"][@Type=\"Media\"][not(@DependsOnValue)]");
  std::u16string id;
  EXPECT_TRUE(store.GetAttribute(u"ID", id));
  EXPECT_EQ(id, u"Paper");

  // Here DependsOnValue comes before Type in the source, yet the path still names ID, Type, then
  // DependsOnValue. A present DependsOnValue is written with its value, where an absent one gives
  // not(@DependsOnValue).
  ASSERT_TRUE(inproc::LoadDocument(store, u"<A><B ID=\"1\" DependsOnValue=\"Dynamic\" Type=\"t\"/></A>"));
  ASSERT_TRUE(store.Seek(u"/A/B"));
  const std::u16string path = inproc::NodePath(store);
  EXPECT_EQ(path, u"/A/B[@ID=\"1\"][@Type=\"t\"][@DependsOnValue=\"Dynamic\"]");
  // The built path selects exactly this node.
  EXPECT_EQ(inproc::NodeCount(store, path.c_str()), 1);
}

TEST(StoreFunctions, ChildCopyAppendsEveryChildInOrder) {
  MSXML6StoreSTL source;
  MSXML6StoreSTL target;
  ASSERT_TRUE(inproc::LoadDocument(source, u"<L><I ID=\"a\"/><I ID=\"b\"><X/></I><I ID=\"c\"/></L>"));
  ASSERT_TRUE(inproc::LoadDocument(target, u"<R><L><I ID=\"z\"/></L></R>"));
  ASSERT_TRUE(target.Seek(u"/R/L"));
  // The children of the source's root L are appended after the target's existing child z. They are
  // copied deep, with X inside b, and both cursors are still on their L afterwards.
  inproc::ChildCopy(source, target);
  EXPECT_EQ(Values(inproc::RootXml(target), u"/R/L/I", u"ID"), (Strings{u"z", u"a", u"b", u"c"}));
  EXPECT_EQ(Count(inproc::RootXml(target), u"/R/L/I[@ID=\"b\"]/X"), 1);
  std::u16string name;
  EXPECT_TRUE(target.GetName(name));
  EXPECT_EQ(name, u"L");
  EXPECT_TRUE(source.GetName(name));
  EXPECT_EQ(name, u"L");
}

}  // namespace
