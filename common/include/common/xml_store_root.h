// The root of the XML store's class tree: the interface XmlStoreRoot, the
// class MSXML6Root that holds a store's one DOM state and its log-client set,
// and MSXML6StoreBase, which implements the root interface on the DOM:
// creating and releasing the document, moving the cursor, XPath selection,
// saved positions, integer text, removing nodes and copying nodes between
// stores.
//
// Results: an operation that returns a truth value returns true exactly when
// the DOM call that decides it returned S_OK; S_FALSE ("no such node")
// counts as failure. Nothing is thrown. A store is used by one thread at a
// time; two stores share nothing.
//
// XmlStoreRoot and MSXML6Root are only ever inherited virtually, so a
// complete store (MSXML6StoreSTL or MSXML6StoreBSTR, see xml_store.h) holds
// one DOM state and logs under its concrete class's feature name.
#pragma once

#include <memory>

#include "common/log_client.h"
#include "common/xml_dom.h"
#include "platform/types.h"

// A recorded cursor: context node, current node and selection, each held by
// the record. Made by GetPosition; released only with FreePosition.
struct StorePosition {
  common::dom::Node context;
  common::dom::Node current;
  std::shared_ptr<common::dom::NodeList> selection;
};

// The DOM state of a store object.
struct StoreDomState {
  common::dom::Document document;                          // null before Initialize and after Close
  common::dom::Node context;                               // where reads and writes act; null: no context
  common::dom::Node current;                               // whose name GetName reports; moves with the context
  std::shared_ptr<common::dom::NodeList> selection;        // of the last XPath selection
  HRESULT last_result = S_OK;                              // of the most recent deciding DOM call
  std::shared_ptr<common::dom::SchemaCache> schema_cache;  // made by AddSchema
};

class XmlStoreRoot {
 public:
  virtual ~XmlStoreRoot() = default;

  // Starts a new, empty document (closing an open one first).
  virtual bool Initialize() = 0;
  // Releases context, current node, selection, document and schema cache.
  virtual void Close() = 0;
  // Deletes the object, which must have been created with new.
  virtual void Destroy() = 0;
  // Selects "/" and moves to the first child of the document node.
  virtual bool SeekRoot() = 0;
  virtual bool SeekParent() = 0;
  // From the current node; SeekRoot first when there is none.
  virtual bool SeekFirstChild() = 0;
  virtual bool SeekNextSibling() = 0;
  // The next node of the last selection.
  virtual bool SeekNextMatch() = 0;
  // UTF-16 units of the current node's name (SeekRoot first when none).
  virtual DWORD GetNameLength() = 0;
  // Appends a deep copy of the other store's context node to this store's
  // context node and moves to it; false when `other` is no MSXML 6 store.
  virtual bool AppendStore(XmlStoreRoot* other) = 0;
  // Replaces this store's context node, in its parent, by a deep copy of the
  // other store's context node and moves to the copy.
  virtual bool ReplaceWithStore(XmlStoreRoot* other) = 0;
  // Removes the context node from its parent and moves to the parent.
  virtual bool RemoveNode() = 0;
  // Null without a context node.
  virtual StorePosition* GetPosition() = 0;
  virtual void FreePosition(StorePosition* position) = 0;
  // Makes the record's values the store's; the record must still be freed.
  virtual void SetPosition(StorePosition* position) = 0;
  // The context node's text := the decimal form of `value`.
  virtual bool SetInt(LONG value) = 0;
  // UTF-16 units of the context node's text.
  virtual DWORD GetTextLength() = 0;
  // The context node's text read as _wtoi reads (clamped to the int range);
  // `default_value` without a context node.
  virtual LONG GetInt(LONG default_value) = 0;
  // Writes the context node's XML to the log ("Context is Null." without a
  // context node).
  virtual void ShowContext() = 0;
};

class MSXML6Root : public virtual XmlStoreRoot, public virtual CLogClientSet {
 public:
  MSXML6Root() : CLogClientSet(u"MSXML6Root") {}
  ~MSXML6Root() override = default;

  // XPath selection behind SeekRoot and Seek: ".." moves to the parent and
  // keeps the selection; a path not starting with "/" is evaluated from the
  // context node, any other path (or any path without a context) from the
  // document element. On success the cursor is on the first selected node.
  bool SelectPath(const char16_t* path);

 protected:
  // Sets context and current node to `node`.
  void MoveTo(const common::dom::Node& node);
  // Whether lines at `level` of the store's feature are logged now.
  bool LogLevelOn(LogEntryClass level);
  // "Parse error in line %d: %s\n" at level 1 when the error bit is set.
  void LogParseError(const common::dom::ParseError& error);
  // Reads text as _wtoi does: leading white space, an optional sign, decimal
  // digits up to the first other character; 0 without digits. Values beyond
  // the int range are clamped to INT_MIN or INT_MAX.
  static int ReadInt(const char16_t* text);
  // The "%d" text of `value` into `buffer`, which holds at least 32 units.
  static void WriteInt(char16_t* buffer, int value);

  StoreDomState dom_;
};

class MSXML6StoreBase : public virtual MSXML6Root {
 public:
  MSXML6StoreBase() : CLogClientSet(u"MSXML6StoreBase") {}
  ~MSXML6StoreBase() override;

  bool Initialize() override;
  void Close() override;
  void Destroy() override;
  bool SeekRoot() override;
  bool SeekParent() override;
  bool SeekFirstChild() override;
  bool SeekNextSibling() override;
  bool SeekNextMatch() override;
  DWORD GetNameLength() override;
  bool AppendStore(XmlStoreRoot* other) override;
  bool ReplaceWithStore(XmlStoreRoot* other) override;
  bool RemoveNode() override;
  // Closes, initialises and makes the document a copy of the other store's
  // context element: the document LoadFromString of the other's
  // GetContextXML gives, made without the text (common::dom::Document::
  // load_copy). False, with the document empty, when the other store's
  // context is no element. The other store is only read.
  // With a filter, less what it leaves out (see common::dom::CopyFilter);
  // text that a left-out node separated stays apart until NormaliseText.
  bool LoadCopyOf(const MSXML6StoreBase& other, common::dom::CopyFilter* filter = nullptr);
  // Makes the document again the one LoadFromString of its text gives after
  // edits (common::dom::Document::normalise_text), so that it can stand for
  // that parse. The cursor and the selection are dropped; false without a
  // document.
  bool NormaliseText();
  // Closes this store and makes the other store's document its own, made as
  // NormaliseText makes it; the other store is left closed. False, with this
  // store closed, when the other store has no document.
  bool TakeDocumentOf(MSXML6StoreBase& other);
  StorePosition* GetPosition() override;
  void FreePosition(StorePosition* position) override;
  void SetPosition(StorePosition* position) override;
  bool SetInt(LONG value) override;
  DWORD GetTextLength() override;
  LONG GetInt(LONG default_value) override;
  void ShowContext() override;

 private:
  // Moves from the current node along `step` (first child or next sibling).
  bool SeekFromCurrent(HRESULT (common::dom::Node::*step)(common::dom::Node&) const);
};
