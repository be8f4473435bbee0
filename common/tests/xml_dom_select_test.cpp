// Selection by a path of plain element names walks the tree instead of
// running XPath; it must select what XPath selects, in the same order.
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

}  // namespace
