// Typed-test support: every XML store case runs against both concrete
// stores, each in its own system root.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/xml_store.h"
#include "platform/testing/temp_root.h"

// Both overloads give back a u16string, so the helpers compare one type whatever string the store
// fills.
inline std::u16string text_of(const std::u16string& text) { return text; }
inline std::u16string text_of(const platform::Bstr& text) { return text.str(); }

// String is the output type each store's getters take: u16string for MSXML6StoreSTL and Bstr for
// the other store. RootTest gives every case its own system root.
template <class Store>
class XmlStoreTest : public platform::testing::RootTest {
 protected:
  using String = std::conditional_t<std::is_same_v<Store, MSXML6StoreSTL>, std::u16string, platform::Bstr>;

  // The current node's name.
  std::u16string name() {
    String out{};
    return store_.GetName(out) ? text_of(out) : u"<none>";
  }
  std::u16string context_text() {
    String out{};
    return store_.GetText(out) ? text_of(out) : u"<none>";
  }
  std::u16string document_xml() {
    String out{};
    return store_.GetDocumentXML(out) ? text_of(out) : u"<none>";
  }
  std::u16string value(const char16_t* path) {
    String out{};
    return store_.GetValue(path, out) ? text_of(out) : u"<none>";
  }
  std::u16string attribute(const char16_t* attribute_name) {
    String out{};
    return store_.GetAttribute(attribute_name, out) ? text_of(out) : u"<none>";
  }

  Store store_;
};

using StoreTypes = ::testing::Types<MSXML6StoreSTL, MSXML6StoreBSTR>;
