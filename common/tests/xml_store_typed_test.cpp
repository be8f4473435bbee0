// Loading, saving, texts, values, attributes, elements, schemas and parse
// error logging of the typed store.
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/log_interface.h"
#include "xml_store_test_support.h"

namespace {

// Typed fixture that adds path helpers to XmlStoreTest; every file a test writes lives below the
// fixture's root_ directory.
template <class Store>
class XmlStoreTyped : public XmlStoreTest<Store> {
 protected:
  std::filesystem::path file(const char* name) { return this->root_.path() / name; }
  // Each byte of the narrow path becomes one UTF-16 unit, so the result matches the path only
  // while the path is ASCII.
  std::u16string wide(const std::filesystem::path& path) {
    const std::string text = path.string();
    return std::u16string(text.begin(), text.end());
  }
};
// Each test below runs once for every store type listed in StoreTypes.
TYPED_TEST_SUITE(XmlStoreTyped, StoreTypes);

TYPED_TEST(XmlStoreTyped, MalformedOrRefusedTextLeavesAnOpenEmptyStore) {
  auto& store = this->store_;
  for (const char16_t* text : {u"<a><b></a>", u"", u"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
                               u"<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>", u"<a>&undefined;</a>", u"<a/><b/>"}) {
    EXPECT_FALSE(store.LoadFromString(text));
    EXPECT_EQ(this->document_xml(), u"<none>");
    EXPECT_FALSE(store.Seek(u"/a"));
    EXPECT_TRUE(store.AddElement(u"fresh")) << "the store is open after a failed load";
  }
  // A lone high surrogate is not valid UTF-16, so this load fails too.
  const std::u16string unpaired(1, char16_t{0xD800});
  EXPECT_FALSE(store.LoadFromString((u"<a>" + unpaired + u"</a>").c_str()));
}

TYPED_TEST(XmlStoreTyped, LoadedTextFollowsTheDomRules) {
  auto& store = this->store_;
  // A byte order mark and a UTF-16 declaration are accepted in string input.
  ASSERT_TRUE(store.LoadFromString(
      u"\xFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<R>\n  <T>  padded  </T>\n  <S xml:space=\"preserve\"> </S>"
      u"<C><![CDATA[ ]]></C><N>caf\u00e9 \U0001F600</N><E>a &amp; b &lt;</E>\n</R>"));
  EXPECT_EQ(this->document_xml(),
            u"<R><T>  padded  </T><S xml:space=\"preserve\"> </S><C><![CDATA[ ]]></C><N>caf\u00e9 \U0001F600</N>"
            u"<E>a &amp; b &lt;</E></R>")
      << "no declaration, whitespace-only text dropped outside xml:space and CDATA";
  ASSERT_TRUE(store.Seek(u"/R"));
  // Only the value is trimmed; the document above keeps the padding inside T.
  EXPECT_EQ(this->value(u"T"), u"padded") << "text is trimmed";
  EXPECT_EQ(this->value(u"E"), u"a & b <");
  // "café 😀" is c, a, f, é, space and a surrogate pair, which makes 7 units.
  EXPECT_EQ(store.GetValueLength(u"N"), 7u) << "lengths count UTF-16 units";
  ASSERT_TRUE(store.Seek(u"/R/N"));
  EXPECT_EQ(store.GetTextLength(), 7u);
}

// Value paths resolve below the current context, so nothing can be read or written until a Seek
// sets one.
TYPED_TEST(XmlStoreTyped, ValuesBelowTheContext) {
  auto& store = this->store_;
  ASSERT_TRUE(store.LoadFromString(u"<Scanner><Mode>3</Mode><Deep><Er>1</Er></Deep></Scanner>"));
  EXPECT_FALSE(store.SetValue(u"Mode", u"4")) << "no context";
  ASSERT_TRUE(store.Seek(u"/Scanner"));
  EXPECT_EQ(this->value(u"Mode"), u"3");
  EXPECT_EQ(store.GetValueInt(u"Mode", 9), 3);
  EXPECT_EQ(store.GetValueInt(u"Missing", 9), 9);
  EXPECT_EQ(store.GetValueLength(u"Missing"), 0u);
  EXPECT_EQ(this->value(u"Missing"), u"<none>");

  EXPECT_TRUE(store.SetValue(u"Mode", u"4"));
  EXPECT_TRUE(store.SetValueInt(u"Count", -2)) << "a missing plain name is created";
  // Setting the context's own value replaces all its children, so an empty value leaves
  // "<Scanner/>".
  EXPECT_TRUE(store.SetValue(u"Scanner", u"")) << "the path names the context itself";
  EXPECT_EQ(this->document_xml(), u"<Scanner/>");
  EXPECT_TRUE(store.SetValue(u"Mode", u"a & b <"));
  EXPECT_EQ(this->name(), u"Scanner") << "the cursor never moves";
  EXPECT_EQ(this->value(u"Mode"), u"a & b <");
  // Only a single plain name is created when missing; the rejected calls here leave the document
  // unchanged, as the check below shows.
  EXPECT_FALSE(store.SetValue(u"a/b", u"1")) << "a missing multi-step path is not a name";
  EXPECT_FALSE(store.SetValue(u"X[@y]", u"1"));
  EXPECT_FALSE(store.SetValue(u"Mode", u"\x01")) << "text XML cannot hold";
  EXPECT_EQ(this->document_xml(), u"<Scanner><Mode>a &amp; b &lt;</Mode></Scanner>");
}

TYPED_TEST(XmlStoreTyped, BuildingADocument) {
  auto& store = this->store_;
  EXPECT_FALSE(store.AddElement(u"Root")) << "closed store";
  ASSERT_TRUE(store.Initialize());
  ASSERT_TRUE(store.AddElement(u"Root"));
  EXPECT_EQ(this->name(), u"Root");
  EXPECT_FALSE(store.AddElement(u"bad name"));
  // A 70000-unit name is beyond any 16-bit length, and GetNameLength still reports all of it.
  ASSERT_TRUE(store.AddElement(std::u16string(70000, u'n').c_str())) << "a long name is still a name";
  EXPECT_EQ(store.GetNameLength(), 70000u);
  // Removing the long element leaves the cursor on Root, which is why Child becomes Root's child.
  ASSERT_TRUE(store.RemoveNode());
  ASSERT_TRUE(store.AddElement(u"Child"));
  ASSERT_TRUE(store.SetAttributeInt(u"n", 12));
  ASSERT_TRUE(store.SetAttribute(u"q", u"\"<&>\""));
  // The raw " 13 " is stored, as the saved document shows, while the integer and text readers trim
  // it.
  ASSERT_TRUE(store.SetAttribute(u"n", u" 13 "));
  EXPECT_EQ(store.GetAttributeInt(u"n", 0), 13);
  EXPECT_EQ(this->attribute(u"n"), u"13");
  // The quotes and markup characters are counted unescaped: " < & > " is 5 units.
  EXPECT_EQ(store.GetAttributeLength(u"q"), 5u);
  EXPECT_EQ(store.GetAttributeLength(u"absent"), 0u);
  EXPECT_EQ(store.GetAttributeInt(u"absent", 5), 5);
  EXPECT_FALSE(store.RemoveAttribute(u"absent"));
  ASSERT_TRUE(store.RemoveAttribute(u"q"));
  // Two steps up reach the document node, where a second element is refused.
  ASSERT_TRUE(store.SeekParent());
  ASSERT_TRUE(store.SeekParent());
  EXPECT_FALSE(store.AddElement(u"Second")) << "a document has one element";
  EXPECT_EQ(this->document_xml(), u"<Root><Child n=\" 13 \"/></Root>");
  ASSERT_TRUE(store.Seek(u"/Root"));
  ASSERT_TRUE(store.AddElementNS(u"p:Extra", u"urn:x"));
  EXPECT_EQ(this->name(), u"p:Extra");
  // A prefixed name with an empty namespace URI is refused.
  EXPECT_FALSE(store.AddElementNS(u"p:Bad", u""));
}

TYPED_TEST(XmlStoreTyped, AttributesNeedAnElementContext) {
  auto& store = this->store_;
  ASSERT_TRUE(store.LoadFromString(u"<a k=\"v\">text<!--c--></a>"));
  // Text and comment nodes can be a context but cannot carry attributes.
  ASSERT_TRUE(store.Seek(u"/a/text()"));
  EXPECT_FALSE(store.SetAttribute(u"k", u"v"));
  EXPECT_FALSE(store.RemoveAttribute(u"k"));
  ASSERT_TRUE(store.Seek(u"/a/comment()"));
  EXPECT_FALSE(store.SetAttribute(u"k", u"v"));
  EXPECT_EQ(this->name(), u"#comment");

  ASSERT_TRUE(store.Seek(u"/a/@k"));
  EXPECT_EQ(this->name(), u"k");
  EXPECT_EQ(this->context_text(), u"v");
  // An attribute node has no parent in the DOM, so SeekParent fails from one.
  EXPECT_FALSE(store.SeekParent()) << "attributes have no parent";
  typename TestFixture::String out{u"unchanged"};
  ASSERT_TRUE(store.Seek(u"/a"));
  // A failed GetAttribute leaves the output string as it was.
  EXPECT_FALSE(store.GetAttribute(u"absent", out));
  EXPECT_EQ(text_of(out), u"unchanged");
}

TYPED_TEST(XmlStoreTyped, FilesRoundTrip) {
  auto& store = this->store_;
  EXPECT_FALSE(store.SaveToFile(this->wide(this->file("closed.xml")).c_str()));
  EXPECT_FALSE(store.LoadFromFile(this->wide(this->file("missing.xml")).c_str()));
  EXPECT_TRUE(store.AddElement(u"open")) << "a failed file load leaves an open store";

  ASSERT_TRUE(store.LoadFromString(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r><v>\u00e9</v></r>"));
  const auto saved = this->wide(this->file("saved.xml"));
  ASSERT_TRUE(store.SaveToFile(saved.c_str()));
  TypeParam reader;
  // A second store reads the file, so the check covers the bytes written to disk and not the
  // writer's memory.
  ASSERT_TRUE(reader.LoadFromFile(saved.c_str())) << "written in the encoding the declaration names";
  ASSERT_TRUE(reader.SeekRoot());
  EXPECT_EQ(reader.GetNameLength(), 3u);
  ASSERT_TRUE(reader.Seek(u"/r/v"));
  // é comes back as one unit, so the declared encoding was kept on disk.
  EXPECT_EQ(reader.GetTextLength(), 1u);
}

// File loads expand internal entities in text and attributes, while the external entity pointing
// at the secret file expands to nothing.
TYPED_TEST(XmlStoreTyped, FilesExpandInternalEntitiesButNeverReadExternalOnes) {
  auto& store = this->store_;
  const auto secret = this->file("secret.txt");
  std::ofstream(secret) << "SECRET";
  const auto path = this->file("preset.xml");
  std::ofstream(path) << "<!DOCTYPE p [<!ENTITY in \"inner\"><!ENTITY ex SYSTEM \"" << secret.string()
                      << "\">]>\n<p a=\"&in;!\">x&in;y&ex;z</p>";
  ASSERT_TRUE(store.LoadFromFile(this->wide(path).c_str()));
  ASSERT_TRUE(store.Seek(u"/p"));
  EXPECT_EQ(this->context_text(), u"xinneryz");
  EXPECT_EQ(this->attribute(u"a"), u"inner!");
  ASSERT_TRUE(store.SeekFirstChild());
  // The expanded text merges into one text node with no sibling.
  EXPECT_EQ(this->name(), u"#text") << "expanded entities join the surrounding text";
  EXPECT_FALSE(store.SeekNextSibling());

  // Each entity is ten of the one before: a is 10 characters, b 100, and so on up to g at 10^7;
  // eleven g's ask for 1.1×10^8 characters.
  std::ofstream(path) << "<!DOCTYPE p [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                         "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
                         "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">]><p>&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;</p>";
  EXPECT_FALSE(store.LoadFromFile(this->wide(path).c_str())) << "expansion beyond the budget fails the load";
}

TYPED_TEST(XmlStoreTyped, SchemasValidateTheDocument) {
  auto& store = this->store_;
  constexpr const char16_t* kSchema =
      u"<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:s\" "
      u"elementFormDefault=\"qualified\"><xs:element name=\"v\" type=\"xs:int\"/></xs:schema>";
  // AddSchema needs a loaded document.
  EXPECT_FALSE(store.AddSchema(u"urn:s", kSchema)) << "closed store";
  ASSERT_TRUE(store.LoadFromString(u"<v xmlns=\"urn:s\">12</v>"));
  EXPECT_FALSE(store.Validate()) << "no schema";
  // The namespace argument must equal the schema's targetNamespace.
  EXPECT_FALSE(store.AddSchema(u"urn:other", kSchema)) << "target namespace differs";
  EXPECT_FALSE(store.AddSchema(u"urn:s", u"<xs:schema"));
  // The include's location is not fetched and type "nope" is undefined, so the schema cannot
  // compile and is not added.
  EXPECT_FALSE(store.AddSchema(
      u"urn:s",
      u"<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:s\">"
      u"<xs:include schemaLocation=\"http://example.invalid/x.xsd\"/><xs:element name=\"v\" type=\"nope\"/>"
      u"</xs:schema>"))
      << "unresolvable references; nothing is fetched";
  ASSERT_TRUE(store.AddSchema(u"urn:s", kSchema));
  EXPECT_TRUE(store.Validate());
  ASSERT_TRUE(store.Seek(u"/*"));
  // "twelve" is not an xs:int, so validation of the changed document fails.
  ASSERT_TRUE(store.SetText(u"twelve"));
  EXPECT_FALSE(store.Validate());
  // ClearSchemas is true only when there was a schema to remove.
  EXPECT_TRUE(store.ClearSchemas());
  EXPECT_FALSE(store.ClearSchemas());
  EXPECT_FALSE(store.Validate());
}

// Records delivered lines.
class RecordingLog : public CLogInterface {
 public:
  // Only the level, feature and message are kept; the other arguments are ignored.
  void Log(DWORD level, DWORD, DWORD, const std::u16string&, const std::u16string& feature,
           const std::u16string& message) override {
    lines.push_back({level, feature, message});
  }
  struct Line {
    DWORD level;
    std::u16string feature;
    std::u16string message;
  };
  std::vector<Line> lines;
};

TYPED_TEST(XmlStoreTyped, ParseErrorsAreLoggedUnderTheConcreteClassWhenTheErrorBitIsSet) {
  auto& store = this->store_;
  RecordingLog log;
  CLogInterfacePtr holder;
  // The holder points at a stack object and must be reset before that object goes out of scope, as
  // the test's last line does.
  holder.Reset(&log);
  store.SetLogObject2(&holder);
  // Parse errors are logged under the concrete class name, so the flag word is registered under
  // that name.
  const std::u16string feature = std::is_same_v<TypeParam, MSXML6StoreSTL> ? u"MSXML6StoreSTL" : u"MSXML6StoreBSTR";
  FeatureFlagWord* flags = RegisterFeatureFlag(feature);

  // With no flag bits set, a failed load logs nothing.
  flags->store(0);
  EXPECT_FALSE(store.LoadFromString(u"<a>"));
  EXPECT_TRUE(log.lines.empty());

  flags->store(LogEntryError | LogEntryInfo);
  // The error sits on the second line of the text, which the message must name.
  EXPECT_FALSE(store.LoadFromString(u"<a>\n<b>"));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].level, 1u);
  EXPECT_EQ(log.lines[0].feature, feature);
  // On failure the message length is streamed to help diagnose it.
  EXPECT_TRUE(log.lines[0].message.starts_with(u"Parse error in line 2: ")) << text_of(log.lines[0].message).size();

  ASSERT_TRUE(store.LoadFromString(u"<a>x</a>"));
  // Without a context ShowContext logs "Context is Null"; after Seek it logs the context's XML.
  store.ShowContext();
  ASSERT_TRUE(store.Seek(u"/a"));
  store.ShowContext();
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_EQ(log.lines[1].message, u"Document from Context: Context is Null.\n");
  EXPECT_EQ(log.lines[2].message, u"Document from Context: <a>x</a>\n");
  holder.Reset(nullptr);
}

}  // namespace
