// The typed face of the XML store: XmlStoreTmpl declares the operations that
// load and save documents, select nodes by XPath, build elements and read and
// write texts, attributes and values, with strings of a chosen type S over
// characters C; MSXML6StoreTmpl implements them on the store's DOM state and
// leaves six string conversions to the concrete class (xml_store.h).
//
// Character strings passed in are NUL-terminated UTF-16; a null pointer is an
// empty string. Output strings are assigned only on success. Lengths count
// UTF-16 units. Integers are written with "%d" and read as _wtoi reads
// (clamped to the int range).
#pragma once

#include <string>

#include "common/xml_store_root.h"
#include "platform/bstr.h"

template <class S, class C>
class XmlStoreTmpl : public virtual XmlStoreRoot {
 public:
  // Closes, initialises and parses the text into a new document. A document
  // type declaration is refused; an encoding the text names is ignored.
  virtual bool LoadFromString(const C* text) = 0;
  // The XML of the document element (no declaration, nothing outside it).
  virtual bool GetDocumentXML(S& out) = 0;
  virtual bool GetContextXML(S& out) = 0;
  // Moves to the first node the XPath path selects (SelectPath).
  virtual bool Seek(const C* path) = 0;
  // The current node's name ("#document" for the document node).
  virtual bool GetName(S& out) = 0;
  // Creates an element (in a namespace), appends it to the context node (or
  // the document) and moves into it.
  virtual bool AddElementNS(const C* name, const C* uri) = 0;
  virtual bool AddElement(const C* name) = 0;
  virtual bool SetAttribute(const C* name, const C* value) = 0;
  virtual bool GetAttribute(const C* name, S& out) = 0;
  virtual bool SetAttributeInt(const C* name, int value) = 0;
  virtual DWORD GetAttributeLength(const C* name) = 0;
  virtual int GetAttributeInt(const C* name, int default_value) = 0;
  virtual bool RemoveAttribute(const C* name) = 0;
  // Replaces the context node's text (an element's children by one text
  // node); the text is taken as is.
  virtual bool SetText(const C* value) = 0;
  // Sets the text of the first node `path` selects below the context, of the
  // context itself when its name is `path`, or of a new child element named
  // `path`. The cursor does not move.
  virtual bool SetValue(const C* path, const C* value) = 0;
  virtual bool SetValueInt(const C* path, int value) = 0;
  virtual bool GetText(S& out) = 0;
  // The text of the first node `path` selects from the context node.
  virtual bool GetValue(const C* path, S& out) = 0;
  virtual DWORD GetValueLength(const C* path) = 0;
  virtual int GetValueInt(const C* path, int default_value) = 0;
  virtual bool SaveToFile(const C* path) = 0;
  // Closes, initialises and loads a local file; an internal DTD subset is
  // accepted, external entities are never read.
  virtual bool LoadFromFile(const C* path) = 0;
  // Adds an XML schema for the namespace `uri`; imports are resolved only
  // against the schemas already added.
  virtual bool AddSchema(const C* uri, const C* text) = 0;
  virtual bool ClearSchemas() = 0;
  virtual bool Validate() = 0;
};

template <class S, class C>
class MSXML6StoreTmpl : public XmlStoreTmpl<S, C>, public virtual MSXML6Root {
 public:
  MSXML6StoreTmpl() : CLogClientSet(u"MSXML6StoreTmpl") {}

  bool LoadFromString(const C* text) override;
  bool GetDocumentXML(S& out) override;
  bool GetContextXML(S& out) override;
  bool Seek(const C* path) override;
  bool GetName(S& out) override;
  bool AddElementNS(const C* name, const C* uri) override;
  bool AddElement(const C* name) override;
  bool SetAttribute(const C* name, const C* value) override;
  bool GetAttribute(const C* name, S& out) override;
  bool SetAttributeInt(const C* name, int value) override;
  DWORD GetAttributeLength(const C* name) override;
  int GetAttributeInt(const C* name, int default_value) override;
  bool RemoveAttribute(const C* name) override;
  bool SetText(const C* value) override;
  bool SetValue(const C* path, const C* value) override;
  bool SetValueInt(const C* path, int value) override;
  bool GetText(S& out) override;
  bool GetValue(const C* path, S& out) override;
  DWORD GetValueLength(const C* path) override;
  int GetValueInt(const C* path, int default_value) override;
  bool SaveToFile(const C* path) override;
  bool LoadFromFile(const C* path) override;
  bool AddSchema(const C* uri, const C* text) override;
  bool ClearSchemas() override;
  bool Validate() override;

  // The string conversions of the concrete class. FormatInt writes the "%d"
  // text into *buffer, allocating 32 characters when it is null; FreeBuffer
  // frees such a buffer and nulls the pointer. GetChars sets `must_free`
  // (whether to FreeBuffer the result) to false.
  virtual void FormatInt(C** buffer, int value) = 0;
  virtual void AssignString(S& out, const platform::Bstr& wrapper) = 0;
  virtual void StringToBstr(platform::Bstr& wrapper, const S& text) = 0;
  virtual void CharsToBstr(platform::Bstr& wrapper, const C* text) = 0;
  virtual void FreeBuffer(C** buffer) = 0;
  virtual C* GetChars(S& text, bool& must_free) = 0;

 private:
  platform::Bstr Wrap(const C* text);
  void Assign(S& out, const std::u16string& text);
  // GetAttribute or GetValue read as an integer, else the default.
  template <class Get>
  int ReadIntOr(int default_value, Get get);
};

extern template class MSXML6StoreTmpl<std::u16string, char16_t>;
extern template class MSXML6StoreTmpl<platform::Bstr, char16_t>;
