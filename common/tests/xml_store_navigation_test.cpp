// Cursor, selection, positions, integer text and node copies of the store.
#include "xml_store_test_support.h"

namespace {

// Three Unit children with texts A, B and C give the selection tests a list to walk. The
// whitespace-only text between elements is dropped at load.
constexpr const char16_t* kScanner =
    u"<Scanner Model=\"MK900\">\n"
    u"  <Mode>3</Mode>\n"
    u"  <Units><Unit id=\"1\">A</Unit><Unit id=\"2\">B</Unit><Unit id=\"3\">C</Unit></Units>\n"
    u"</Scanner>";

// Each case runs once per type in StoreTypes, each time on a fresh store_.
template <class Store>
class XmlStoreNavigation : public XmlStoreTest<Store> {};
TYPED_TEST_SUITE(XmlStoreNavigation, StoreTypes);

// An initialised but empty document has nothing for SeekRoot to land on. With a declaration,
// SeekRoot stops on the declaration, named "xml" with length 3, and siblings lead on to the
// comment and the element. Without a declaration it stops on the document element.
TYPED_TEST(XmlStoreNavigation, SeekRootStopsOnDeclarationOrDocumentElement) {
  auto& store = this->store_;
  ASSERT_TRUE(store.Initialize());
  EXPECT_FALSE(store.SeekRoot()) << "an empty document has no element to select from";

  ASSERT_TRUE(store.LoadFromString(u"<?xml version=\"1.0\"?><!-- c --><Scanner/>"));
  ASSERT_TRUE(store.SeekRoot());
  EXPECT_EQ(this->name(), u"xml");
  EXPECT_EQ(store.GetNameLength(), 3u);
  ASSERT_TRUE(store.SeekNextSibling());
  EXPECT_EQ(this->name(), u"#comment");
  ASSERT_TRUE(store.SeekNextSibling());
  EXPECT_EQ(this->name(), u"Scanner");
  EXPECT_FALSE(store.SeekNextSibling());
  EXPECT_EQ(this->name(), u"Scanner") << "a failed move keeps the cursor";
  ASSERT_TRUE(store.SeekParent());
  EXPECT_EQ(this->name(), u"#document");
  // The document node is the top, so moving up from it fails.
  EXPECT_FALSE(store.SeekParent());

  ASSERT_TRUE(store.LoadFromString(kScanner));
  ASSERT_TRUE(store.SeekRoot());
  EXPECT_EQ(this->name(), u"Scanner");
  ASSERT_TRUE(store.SeekFirstChild());
  EXPECT_EQ(this->name(), u"Mode") << "whitespace-only text is dropped at load";
  ASSERT_TRUE(store.SeekFirstChild());
  EXPECT_EQ(this->name(), u"#text");
}

// A relative path with no context is evaluated from the document element, so "Scanner" looks for a
// Scanner child and fails. After "//Scanner" the context is Scanner, and the relative Units path
// is evaluated from it.
TYPED_TEST(XmlStoreNavigation, PathsAreEvaluatedFromContextOrDocumentElement) {
  auto& store = this->store_;
  ASSERT_TRUE(store.LoadFromString(kScanner));
  EXPECT_FALSE(store.Seek(u"Scanner")) << "relative path without context starts at the document element";
  ASSERT_TRUE(store.Seek(u"/Scanner"));
  EXPECT_EQ(this->name(), u"Scanner");
  ASSERT_TRUE(store.Seek(u"//Scanner"));
  ASSERT_TRUE(store.Seek(u"Units/Unit[@id='2']"));
  EXPECT_EQ(this->context_text(), u"B");

  // A failed Seek keeps the cursor but replaces the selection with an empty one, so SeekNextMatch
  // then fails.
  EXPECT_FALSE(store.Seek(u"Missing"));
  EXPECT_EQ(this->context_text(), u"B") << "no match keeps the cursor";
  EXPECT_FALSE(store.SeekNextMatch()) << "the selection is the empty list";

  // Seek lands on the first match and SeekNextMatch walks the rest. At the end it fails and stays
  // on the last match, C.
  ASSERT_TRUE(store.Seek(u"/Scanner/Units/Unit"));
  ASSERT_TRUE(store.SeekNextMatch());
  EXPECT_EQ(this->context_text(), u"B");
  ASSERT_TRUE(store.SeekNextMatch());
  EXPECT_EQ(this->context_text(), u"C");
  EXPECT_FALSE(store.SeekNextMatch());
  EXPECT_EQ(this->context_text(), u"C");
}

// ".." moves the cursor like SeekParent but keeps the "//Unit" selection, so the next match after
// it is B.
TYPED_TEST(XmlStoreNavigation, DotDotIsSeekParentAndKeepsTheSelection) {
  auto& store = this->store_;
  ASSERT_TRUE(store.LoadFromString(kScanner));
  ASSERT_TRUE(store.Seek(u"//Unit"));
  ASSERT_TRUE(store.Seek(u".."));
  EXPECT_EQ(this->name(), u"Units");
  ASSERT_TRUE(store.SeekNextMatch());
  EXPECT_EQ(this->context_text(), u"B");
}

// Paths that fail to parse, that give a number or a string, that reach namespace nodes, or that
// use an unbound prefix all fail, and the cursor stays on b.
TYPED_TEST(XmlStoreNavigation, BadXPathNeverSelects) {
  auto& store = this->store_;
  ASSERT_TRUE(store.LoadFromString(u"<a xmlns:p=\"urn:p\"><b/></a>"));
  ASSERT_TRUE(store.Seek(u"/a/b"));
  for (const char16_t* path : {u"namespace::*", u"//namespace::*", u"count(//b)", u"string(/a)", u"/a[", u"", u"p:b",
                               u"//b | //namespace::p"}) {
    EXPECT_FALSE(store.Seek(path)) << std::string(path, path + std::char_traits<char16_t>::length(path));
    EXPECT_EQ(this->name(), u"b");
  }
  EXPECT_TRUE(store.Seek(u"@*|/a")) << "the union of nothing and the root selects the root";
  EXPECT_EQ(this->name(), u"a");
}

// After RemoveNode the cursor is on the removed node's parent. Removing the document element
// leaves the document node with no XML to give.
TYPED_TEST(XmlStoreNavigation, RemoveNodeMovesToTheParent) {
  auto& store = this->store_;
  ASSERT_TRUE(store.LoadFromString(kScanner));
  ASSERT_TRUE(store.Seek(u"/Scanner/Mode"));
  ASSERT_TRUE(store.RemoveNode());
  EXPECT_EQ(this->name(), u"Scanner");
  EXPECT_EQ(this->value(u"Mode"), u"<none>");

  ASSERT_TRUE(store.RemoveNode());
  EXPECT_EQ(this->name(), u"#document");
  EXPECT_FALSE(store.RemoveNode()) << "the document node has no parent";
  EXPECT_EQ(this->document_xml(), u"<none>");
}

// A closed store has no position to record. A record holds both the cursor and the selection.
TYPED_TEST(XmlStoreNavigation, PositionsRestoreCursorAndSelectionAndKeepRemovedNodesAlive) {
  auto& store = this->store_;
  EXPECT_EQ(store.GetPosition(), nullptr);
  ASSERT_TRUE(store.LoadFromString(kScanner));
  ASSERT_TRUE(store.Seek(u"//Unit"));
  StorePosition* position = store.GetPosition();
  ASSERT_NE(position, nullptr);

  ASSERT_TRUE(store.Seek(u"/Scanner/Mode"));
  store.SetPosition(position);
  EXPECT_EQ(this->context_text(), u"A");
  ASSERT_TRUE(store.SeekNextMatch()) << "the recorded selection is back";
  EXPECT_EQ(this->context_text(), u"B");

  // The recorded node is removed and the document replaced: the record still
  // holds it, and applying it again reads the removed node.
  store.SetPosition(position);
  // The record keeps the removed node even after a new document is loaded, so SetPosition reads it
  // again, detached from any tree.
  ASSERT_TRUE(store.RemoveNode());
  ASSERT_TRUE(store.LoadFromString(u"<Other/>"));
  store.SetPosition(position);
  EXPECT_EQ(this->context_text(), u"A");
  EXPECT_FALSE(store.SeekParent()) << "a removed node has no parent";
  // FreePosition accepts nullptr, and SetPosition(nullptr) leaves the cursor where it is.
  store.FreePosition(position);
  store.FreePosition(nullptr);
  store.SetPosition(nullptr);
  EXPECT_EQ(this->context_text(), u"A");
}

TYPED_TEST(XmlStoreNavigation, IntegerText) {
  auto& store = this->store_;
  // A closed store returns the default from GetInt and refuses SetInt.
  EXPECT_EQ(store.GetInt(7), 7) << "closed store";
  EXPECT_FALSE(store.SetInt(1));
  // Leading whitespace is skipped, one sign is taken, and digits are read until the first
  // non-digit. No digits gives 0, not the default. Values out of range clamp to INT_MAX or
  // INT_MIN, and "-2147483648" reaches INT_MIN exactly.
  const struct {
    const char16_t* text;
    int expected;
  } cases[] = {
      {u"  -12abc", -12},
      {u"abc", 0},
      {u"+42", 42},
      {u"\t\n 7 8", 7},
      {u"99999999999", INT_MAX},
      {u"-99999999999", INT_MIN},
      {u"-2147483648", INT_MIN},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(store.LoadFromString(u"<v/>"));
    ASSERT_TRUE(store.Seek(u"/v"));
    ASSERT_TRUE(store.SetText(c.text));
    EXPECT_EQ(store.GetInt(7), c.expected) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
  }
  // SetInt writes decimal text: -5 becomes "-5", two characters long.
  ASSERT_TRUE(store.SetInt(-5));
  EXPECT_EQ(this->context_text(), u"-5");
  EXPECT_EQ(store.GetTextLength(), 2u);
}

// AppendStore appends a copy of the source's context as the last child of this store's context and
// moves the cursor onto the copy. It fails with no context or with a null source.
TYPED_TEST(XmlStoreNavigation, AppendAndReplaceCopyFromAnotherStore) {
  auto& store = this->store_;
  TypeParam source;
  ASSERT_TRUE(source.LoadFromString(kScanner));
  ASSERT_TRUE(source.Seek(u"/Scanner/Units"));
  ASSERT_TRUE(store.LoadFromString(u"<Target><Old/></Target>"));
  EXPECT_FALSE(store.AppendStore(&source)) << "no context yet";
  EXPECT_FALSE(store.AppendStore(nullptr));

  ASSERT_TRUE(store.Seek(u"/Target"));
  ASSERT_TRUE(store.AppendStore(&source));
  EXPECT_EQ(this->name(), u"Units");
  EXPECT_EQ(this->value(u"Unit[@id='3']"), u"C");
  ASSERT_TRUE(source.SeekFirstChild());
  EXPECT_EQ(source.GetNameLength(), 4u) << "the source is unchanged and keeps its cursor";

  ASSERT_TRUE(store.Seek(u"/Target/Old"));
  // The source's cursor moved to its first Unit at the step above, so Old is replaced by a copy of
  // that Unit, not Units.
  ASSERT_TRUE(store.ReplaceWithStore(&source));
  EXPECT_EQ(this->name(), u"Unit");
  EXPECT_EQ(this->document_xml(),
            u"<Target><Unit id=\"1\">A</Unit><Units><Unit id=\"1\">A</Unit><Unit id=\"2\">B</Unit>"
            u"<Unit id=\"3\">C</Unit></Units></Target>");

  ASSERT_TRUE(store.Seek(u"/Target"));
  // Replacing the document element makes the copied Unit the whole document. After that the
  // cursor's parent is the document node, which cannot be replaced.
  ASSERT_TRUE(store.ReplaceWithStore(&source)) << "the document element may be replaced";
  EXPECT_EQ(this->document_xml(), u"<Unit id=\"1\">A</Unit>");
  ASSERT_TRUE(store.SeekParent());
  EXPECT_FALSE(store.ReplaceWithStore(&source)) << "the document node has no parent";
}

}  // namespace
