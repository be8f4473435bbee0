// A document copied from an element must be the document its text parses
// to: same nodes (text split and white space included), names, namespaces,
// attributes in order, and the same bytes when serialised.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/xml_dom.h"
#include "common/xml_store.h"

namespace {

using common::dom::Document;
using common::dom::Node;
using common::dom::NodeList;
using common::dom::ParseError;

// The namespaces the fixtures use; an element's is found among them.
constexpr const char16_t* kNamespaces[] = {u"", u"urn:x", u"urn:y"};

std::u16string NamespaceOf(const Node& element) {
  for (const char16_t* uri : kNamespaces) {
    Node self;
    const std::u16string path = u"self::*[namespace-uri()=\"" + std::u16string(uri) + u"\"]";
    if (element.select_single_node(path, self) == S_OK) return uri;
  }
  return u"?";
}

// One line per node in document order: depth, name, and for an element its
// namespace and attributes (in order), for any other node its XML.
void Describe(const Node& node, int depth, std::vector<std::u16string>& lines) {
  std::u16string name, line = std::u16string(static_cast<size_t>(depth), u' ');
  node.name(name);
  line += name;
  if (node.is_element()) {
    line += u" {" + NamespaceOf(node) + u"}";
    NodeList attributes;
    node.select_nodes(u"@*", attributes);
    for (Node attribute; attributes.next_node(attribute) == S_OK;) {
      std::u16string xml;
      attribute.xml(xml);
      line += u" " + xml;
    }
  } else {
    std::u16string xml;
    node.xml(xml);
    line += u" [" + xml + u"]";
  }
  lines.push_back(line);
  Node child;
  for (HRESULT hr = node.first_child(child); hr == S_OK; hr = child.next_sibling(child)) {
    Describe(child, depth + 1, lines);
  }
}

std::vector<std::u16string> Describe(const Document& document) {
  std::vector<std::u16string> lines;
  Describe(document.as_node(), 0, lines);
  return lines;
}

Node Select(const Document& document, const std::u16string& path) {
  Node node;
  EXPECT_EQ(document.as_node().select_single_node(path, node), S_OK) << std::string(path.begin(), path.end());
  return node;
}

// Appends a text node (taken from a scratch element) to `parent`.
void AppendText(const Document& document, const Node& parent, std::u16string_view text) {
  Node scratch, appended, child;
  ASSERT_EQ(document.create_element(u"scratch", u"", scratch), S_OK);
  ASSERT_EQ(scratch.put_text(u"x"), S_OK);
  ASSERT_EQ(scratch.first_child(child), S_OK);
  ASSERT_EQ(child.put_text(text), S_OK);  // also "", which an element's text never makes
  ASSERT_EQ(parent.append_child(child, appended), S_OK);
}

constexpr char16_t kLoaded[] =
    u"<?xml version=\"1.0\"?><!-- before --><Scanner Name=\"N\" b=\"2\" a=\"1\">"
    u"<Indicators xmlns=\"\"><List><Item Name=\"I\" ID=\"S\" Type=\"T\"/></List></Indicators>"
    u"<Mixed>one<Cut/>two<Cut/>  </Mixed>"
    u"<Escaped at=\"&lt;&amp;&#10;&#13;&#9;&quot;\">a &lt; b &amp; c&#13;\n</Escaped>"
    u"<Kept xml:space=\"preserve\"> <Inner>  </Inner></Kept>"
    u"<Other><![CDATA[ <raw> ]]><!-- note --><?target data?>tail</Other>"
    u"<x:Prefixed xmlns:x=\"urn:x\" x:at=\"1\"><x:Child/><Plain/></x:Prefixed>"
    u"<Default xmlns=\"urn:y\"><Page>5</Page></Default>"
    u"<Blank/><Empty/><Twice/>"
    u"</Scanner><!-- after -->";

TEST(XmlDocumentCopy, IsTheDocumentItsTextParsesTo) {
  // Trees as edits leave them: text split into several nodes, empty and
  // whitespace-only text, elements made in a namespace.
  const struct {
    const char* what;
    std::function<void(const Document&)> edit;
  } cases[] = {
      {"as loaded", [](const Document&) {}},
      {"an element between two texts removed",
       [](const Document& d) {
         Node mixed = Select(d, u"//Mixed");
         ASSERT_EQ(mixed.remove_child(Select(d, u"//Mixed/Cut")), S_OK);
       }},
      {"both elements of mixed content removed, leaving white space last",
       [](const Document& d) {
         Node mixed = Select(d, u"//Mixed");
         ASSERT_EQ(mixed.remove_child(Select(d, u"//Mixed/Cut")), S_OK);
         ASSERT_EQ(mixed.remove_child(Select(d, u"//Mixed/Cut")), S_OK);
       }},
      {"whitespace-only and empty texts set, text appended to text",
       [](const Document& d) {
         ASSERT_EQ(Select(d, u"//Blank").put_text(u" \n\t"), S_OK);
         AppendText(d, Select(d, u"//Empty"), u"");
         AppendText(d, Select(d, u"//Twice"), u"first ");
         AppendText(d, Select(d, u"//Twice"), u"  ");
         AppendText(d, Select(d, u"//Twice"), u"second");
         AppendText(d, Select(d, u"//Inner"), u"");
       }},
      {"a text node set to white space",
       [](const Document& d) { ASSERT_EQ(Select(d, u"//Other/text()[last()]").put_text(u"  "), S_OK); }},
      {"attributes set, added and removed",
       [](const Document& d) {
         Node item = Select(d, u"//Item");
         ASSERT_EQ(item.set_attribute(u"Type", u"<new>\n"), S_OK);
         ASSERT_EQ(item.set_attribute(u"IsSet", u"true"), S_OK);
         ASSERT_EQ(item.remove_attribute(u"Name"), S_OK);
         ASSERT_EQ(Select(d, u"//*[local-name()='Child']").set_attribute(u"x:more", u"2"), S_OK);
       }},
      {"elements made in namespaces and appended",
       [](const Document& d) {
         Node made, appended;
         ASSERT_EQ(d.create_element(u"y:Made", u"urn:y", made), S_OK);
         ASSERT_EQ(Select(d, u"/Scanner").append_child(made, appended), S_OK);
         ASSERT_EQ(d.create_element(u"Made", u"urn:x", made), S_OK);
         ASSERT_EQ(Select(d, u"//*[local-name()='Prefixed']").append_child(made, appended), S_OK);
         Node copy;
         ASSERT_EQ(Select(d, u"//*[local-name()='Prefixed']").clone_deep(copy), S_OK);
         ASSERT_EQ(Select(d, u"//Indicators").append_child(copy, appended), S_OK);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Document source = Document::create();
    ParseError error;
    ASSERT_EQ(source.load_xml(kLoaded, error), S_OK);
    c.edit(source);
    Node root;
    ASSERT_EQ(source.document_element(root), S_OK);
    std::u16string text;
    ASSERT_EQ(root.xml(text), S_OK);
    Document parsed = Document::create(), copied = Document::create();
    ASSERT_EQ(parsed.load_xml(text, error), S_OK);
    ASSERT_EQ(copied.load_copy(root), S_OK);
    EXPECT_EQ(Describe(copied), Describe(parsed));
    std::u16string parsed_text, copied_text;
    ASSERT_EQ(parsed.as_node().xml(parsed_text), S_OK);
    ASSERT_EQ(copied.as_node().xml(copied_text), S_OK);
    EXPECT_EQ(copied_text, parsed_text);
    // The copy is a document of its own: editing it leaves the source.
    ASSERT_EQ(Select(copied, u"/Scanner").set_attribute(u"Name", u"changed"), S_OK);
    std::u16string after;
    ASSERT_EQ(root.xml(after), S_OK);
    EXPECT_EQ(after, text);
    // Normalised in place, the edited tree is that document as well.
    source.normalise_text();
    Node parsed_root;
    ASSERT_EQ(parsed.document_element(parsed_root), S_OK);
    std::vector<std::u16string> in_place, reparsed;
    Describe(root, 0, in_place);
    Describe(parsed_root, 0, reparsed);
    EXPECT_EQ(in_place, reparsed);
    ASSERT_EQ(root.xml(after), S_OK);
    ASSERT_EQ(parsed_root.xml(parsed_text), S_OK);
    EXPECT_EQ(after, parsed_text);
  }
}

// A store takes another's edited document as the parse of its text, and
// leaves the other store closed.
TEST(XmlStoreCopy, TakesAnEditedDocumentAsItsTextParses) {
  MSXML6StoreSTL edited, taker;
  ASSERT_TRUE(edited.LoadFromString(u"<A>one<B/>two<C/></A>"));
  ASSERT_TRUE(edited.Seek(u"/A/B"));
  ASSERT_TRUE(edited.RemoveNode());
  ASSERT_TRUE(edited.Seek(u"/A/C"));
  ASSERT_TRUE(edited.SetText(u" \t"));
  ASSERT_TRUE(taker.LoadFromString(u"<Old/>"));
  ASSERT_TRUE(taker.TakeDocumentOf(edited));
  std::u16string text;
  EXPECT_FALSE(edited.GetDocumentXML(text));
  ASSERT_TRUE(taker.GetDocumentXML(text));
  EXPECT_EQ(text, u"<A>onetwo<C/></A>");
  ASSERT_TRUE(taker.Seek(u"/A/text()"));
  EXPECT_FALSE(taker.SeekNextMatch());  // the two texts are one node
  ASSERT_TRUE(taker.TakeDocumentOf(taker));
  ASSERT_TRUE(taker.GetDocumentXML(text));
  EXPECT_EQ(text, u"<A>onetwo<C/></A>");

  MSXML6StoreSTL empty;
  EXPECT_FALSE(taker.TakeDocumentOf(empty));
  EXPECT_FALSE(taker.GetDocumentXML(text));
}

TEST(XmlStoreCopy, CopiesTheContextElementOnly) {
  MSXML6StoreSTL source, copy, parsed;
  ASSERT_TRUE(source.LoadFromString(u"<?xml version=\"1.0\"?><A><B x=\"1\"> <C/>t</B></A>"));
  ASSERT_TRUE(source.Seek(u"/A/B"));
  std::u16string text, copied;
  ASSERT_TRUE(source.GetContextXML(text));
  ASSERT_TRUE(parsed.LoadFromString(text.c_str()));
  ASSERT_TRUE(copy.LoadCopyOf(source));
  ASSERT_TRUE(copy.GetDocumentXML(copied));
  ASSERT_TRUE(parsed.GetDocumentXML(text));
  EXPECT_EQ(copied, text);
  ASSERT_TRUE(copy.SeekRoot());
  EXPECT_EQ(copy.GetValueInt(u"@x", 0), 1);

  // A store may be made a copy of its own context.
  ASSERT_TRUE(copy.LoadCopyOf(copy));
  ASSERT_TRUE(copy.GetDocumentXML(copied));
  EXPECT_EQ(copied, text);

  // The declaration is no element; an empty store has no context. Both fail
  // and leave the store empty, as a parse of their text would.
  ASSERT_TRUE(source.SeekRoot());
  EXPECT_FALSE(copy.LoadCopyOf(source));
  EXPECT_FALSE(copy.GetDocumentXML(copied));
  MSXML6StoreSTL empty;
  EXPECT_FALSE(copy.LoadCopyOf(empty));
}

}  // namespace
