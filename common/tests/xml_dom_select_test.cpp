// Selection by a simple path (plain element names, "//" in front or between
// them, ".//" in front, [@name="value"] tests) walks the tree instead of running XPath; it must
// select what XPath selects, in the same order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/xml_dom.h"

namespace {

using common::dom::Document;
using common::dom::Node;
using common::dom::NodeList;

constexpr char16_t kDocument[] =
    u"<?xml version=\"1.0\"?><!-- c --><Result>"
    u"<Address><Page>1</Page><Line>10</Line><Page>2</Page></Address>"
    u"<Address><Page>3</Page></Address>"
    u"<x:Page xmlns:x=\"urn:x\">4</x:Page>"
    u"<Inner xmlns=\"urn:y\"><Page>5</Page></Inner>"
    u"<Image_Size.v-2>6</Image_Size.v-2>"
    u"</Result>";

// The texts of what `path` selects from `context`, or "error".
std::vector<std::u16string> Texts(const Node& context, const std::u16string& path) {
  NodeList list;
  if (context.select_nodes(path, list) != S_OK) return {u"error"};
  std::vector<std::u16string> texts;
  for (Node node; list.next_node(node) == S_OK;) {
    std::u16string text;
    node.text(text);
    texts.push_back(text);
  }
  return texts;
}

TEST(XmlDomSelect, PlainPathsSelectWhatXPathSelects) {
  Document document = Document::create();
  common::dom::ParseError error;
  ASSERT_EQ(document.load_xml(kDocument, error), S_OK);
  Node root;
  ASSERT_EQ(document.document_element(root), S_OK);
  Node address;
  ASSERT_EQ(root.select_single_node(u"Address", address), S_OK);
  const struct {
    const Node* context;
    std::u16string plain, xpath;  // the same selection, the second through XPath
    std::vector<std::u16string> texts;
  } cases[] = {
      {&root, u"/Result/Address/Page", u"/child::Result/child::Address/child::Page", {u"1", u"2", u"3"}},
      {&address, u"/Result/Address/Page", u"/child::Result/child::Address/child::Page", {u"1", u"2", u"3"}},
      {&root, u"Address/Page", u"child::Address/child::Page", {u"1", u"2", u"3"}},
      {&address, u"Page", u"child::Page", {u"1", u"2"}},
      {&address, u"Line", u"child::Line", {u"10"}},
      {&root, u"Page", u"child::Page", {}},
      {&root, u"Inner/Page", u"child::Inner/child::Page", {}},
      {&root, u"Image_Size.v-2", u"child::Image_Size.v-2", {u"6"}},
      {&root, u"/Address", u"/child::Address", {}},
      {&address, u"/", u"/self::node()", {u"11023456"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.plain.begin(), c.plain.end()));
    EXPECT_EQ(Texts(*c.context, c.plain), c.texts);
    EXPECT_EQ(Texts(*c.context, c.xpath), c.texts);
  }
  // "/" is the document node, from any context.
  Node top;
  std::u16string name;
  ASSERT_EQ(address.select_single_node(u"/", top), S_OK);
  EXPECT_EQ(top.name(name), S_OK);
  EXPECT_EQ(name, u"#document");
  // Paths that are not plain go to XPath as before.
  EXPECT_EQ(Texts(root, u"Address[2]/Page"), std::vector<std::u16string>{u"3"});
  EXPECT_EQ(Texts(root, u"//Page"), (std::vector<std::u16string>{u"1", u"2", u"3"}));
  EXPECT_EQ(Texts(root, u"Address/"), std::vector<std::u16string>{u"error"});
}

// Paths with "//" in front or between steps, ".//" in front and
// [@name="value"] tests walk the tree too; each selects the nodes its spelling with explicit axes (which always
// goes to XPath) selects, in the same order, also where elements of a name
// hold elements of the same name, in namespaces, with prefixed attributes
// and values with quotes, slashes, blanks and brackets.
TEST(XmlDomSelect, DescendantPathsWithAttributeTestsSelectWhatXPathSelects) {
  constexpr char16_t kNested[] =
      u"<S><I N=\"a\" T=\"1\"><L><I N=\"a\" T=\"2\"><V>1</V></I><I N=\"b\" T=\"3\"><V>2</V></I></L><V>3</V></I>"
      u"<I N=\"a\" T=\"4/5\" q='say \"x\"' r=\"it's\"><V>4</V></I><I N=\" a\" T=\"[6]\"><V>5</V></I>"
      u"<I xmlns:p=\"urn:p\" p:N=\"a\"><V>6</V></I><D xmlns=\"urn:d\"><I N=\"a\"><V>7</V></I></D>"
      u"<I N=\"&#97;\"><V>8</V></I><I N=\"\"><V>9</V></I></S>";
  Document document = Document::create();
  common::dom::ParseError error;
  ASSERT_EQ(document.load_xml(kNested, error), S_OK);
  Node root, first;
  ASSERT_EQ(document.document_element(root), S_OK);
  ASSERT_EQ(root.select_single_node(u"I", first), S_OK);
  const Node top = document.as_node();
  const struct {
    const Node* context;
    std::u16string simple, xpath;
  } cases[] = {
      {&root, u"//V", u"/descendant-or-self::node()/child::V"},
      {&root, u"//I[@N=\"a\"]/V", u"/descendant-or-self::node()/child::I[attribute::N=\"a\"]/child::V"},
      {&root, u"//I[@N='a']", u"/descendant-or-self::node()/child::I[attribute::N='a']"},
      {&root, u"//I[@N=\"a\"][@T=\"4/5\"]/V",
       u"/descendant-or-self::node()/child::I[attribute::N=\"a\"][attribute::T=\"4/5\"]/child::V"},
      {&root, u"//I[@q='say \"x\"']", u"/descendant-or-self::node()/child::I[attribute::q='say \"x\"']"},
      {&root, u"//I[@r=\"it's\"]/V", u"/descendant-or-self::node()/child::I[attribute::r=\"it's\"]/child::V"},
      {&root, u"//I[@T=\"[6]\"]", u"/descendant-or-self::node()/child::I[attribute::T=\"[6]\"]"},
      {&root, u"//I[@N=\"\"]", u"/descendant-or-self::node()/child::I[attribute::N=\"\"]"},
      {&root, u"//I[@M=\"a\"]", u"/descendant-or-self::node()/child::I[attribute::M=\"a\"]"},
      {&root, u"//S", u"/descendant-or-self::node()/child::S"},
      {&root, u"//I/L/I/V", u"/descendant-or-self::node()/child::I/child::L/child::I/child::V"},
      {&first, u".//V", u"self::node()/descendant-or-self::node()/child::V"},
      {&first, u".//I[@N=\"b\"]/V", u"self::node()/descendant-or-self::node()/child::I[attribute::N=\"b\"]/child::V"},
      {&first, u"L/I[@T=\"2\"]/V", u"child::L/child::I[attribute::T=\"2\"]/child::V"},
      {&top, u".//I[@N=\"a\"]", u"self::node()/descendant-or-self::node()/child::I[attribute::N=\"a\"]"},
      {&root, u"/S/I[@N=\"a\"]/V", u"/child::S/child::I[attribute::N=\"a\"]/child::V"},
      {&root, u"//I[@N=\"a\"]//V",
       u"/descendant-or-self::node()/child::I[attribute::N=\"a\"]/descendant-or-self::node()/child::V"},
      {&root, u"/S/I//I/V", u"/child::S/child::I/descendant-or-self::node()/child::I/child::V"},
      {&root, u"//L//V", u"/descendant-or-self::node()/child::L/descendant-or-self::node()/child::V"},
      {&first, u"L//V", u"child::L/descendant-or-self::node()/child::V"},
      {&root, u"//I//I[@T=\"2\"]",
       u"/descendant-or-self::node()/child::I/descendant-or-self::node()/child::I[attribute::T=\"2\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.simple.begin(), c.simple.end()));
    NodeList simple, xpath;
    ASSERT_EQ(c.context->select_nodes(c.simple, simple), S_OK);
    ASSERT_EQ(c.context->select_nodes(c.xpath, xpath), S_OK);
    ASSERT_EQ(simple.size(), xpath.size());
    for (Node a, b; simple.next_node(a) == S_OK && xpath.next_node(b) == S_OK;) EXPECT_TRUE(a == b);
  }
  // The order of the document where elements found at any depth hold one
  // another.
  EXPECT_EQ(Texts(root, u"//I[@N=\"a\"]/V"), (std::vector<std::u16string>{u"1", u"3", u"4", u"8"}));
  // From an attribute nothing lies below.
  Node attribute;
  ASSERT_EQ(first.get_attribute_node(u"N", attribute), S_OK);
  EXPECT_EQ(Texts(attribute, u".//V"), std::vector<std::u16string>{});
  // Other spellings go to XPath as before.
  EXPECT_EQ(Texts(root, u"//I[ @N=\"b\" ]/V"), std::vector<std::u16string>{u"2"});
  EXPECT_EQ(Texts(root, u"//I[@N=\"a]"), std::vector<std::u16string>{u"error"});
  EXPECT_EQ(Texts(root, u"I///V"), std::vector<std::u16string>{u"error"});
  EXPECT_EQ(Texts(root, u"I//"), std::vector<std::u16string>{u"error"});
}

}  // namespace
