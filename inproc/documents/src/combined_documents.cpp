/*
 * Keeps the partner's and the MK900's first settings replies as tagged stores and derives the
 * combined document from them. Merge fills a missing kept store, makes the combined document from
 * a copy of the MK900's kept root through Build when it is missing or a rebuild is asked for, then
 * runs Refresh with the partner's reply and with the MK900's, in that order. Nodes are matched
 * across documents by NodePath expressions, so names, IDs, Types and DependsOnValue must all
 * agree.
 */
#include "inproc/settings_merge.h"
#include "inproc/store_functions.h"

namespace inproc {

namespace {

constexpr char16_t kSourceItem[] = u"//Item[@Name=\"DocumentSource\"]";
constexpr char16_t kFlatbedItem[] = u"//Item[@Name=\"DocumentSource\"][@ID=\"Flatbed\"]";
constexpr char16_t kTrue[] = u"true";
constexpr char16_t kFalse[] = u"false";

// A text that does not load gives an empty store, not a failure; HasRootElement and the Count
// functions are where that shows.
std::unique_ptr<MSXML6StoreSTL> TaggedStore(std::u16string_view text) {
  auto store = std::make_unique<MSXML6StoreSTL>();
  LoadDocument(*store, text);
  TagScannerScope(*store);
  return store;
}

void SetFlags(MSXML6StoreSTL& store, const char16_t* value) {
  store.SetAttribute(u"IsCurrent", value);
  store.SetAttribute(u"IsDefault", value);
}

// Adds `added` as the current and default value under the first `enum_path`
// when missing, and makes `single` neither.
void AddMode(MSXML6StoreSTL& store, const std::u16string& enum_path, const char16_t* added, const char16_t* single) {
  const std::u16string value_of = enum_path + u"/Value[.=\"";
  if (!HasRootElement(store) || NodeCount(store, (value_of + added + u"\"]").c_str()) != 0) return;
  // SetText and SetFlags act on the current node, so the new Value must be current after
  // AddElement; a value already present is left as it is.
  if (!store.Seek(enum_path.c_str()) || !store.AddElement(u"Value") || !store.SetText(added)) return;
  SetFlags(store, kTrue);
  if (store.Seek((value_of + single + u"\"]").c_str())) SetFlags(store, kFalse);
}

}  // namespace

void CombinedDocuments::Build(const PartnerLabel& partner) {
  MSXML6StoreSTL& combined = *combined_;
  // The multi-source values become current and default; the MK900's SingleSource and Independant
  // values stay but lose both flags.
  AddMode(combined, u"/.//DocumentSourceModes/Enum", u"FixedMultiSource", u"SingleSource");
  AddMode(combined, u"/.//DocumentSourceSettingsMode/Enum", u"ClosestMatch", u"Independant");
  if (combined.SeekRoot()) {
    combined.SetAttribute(u"CombinedName", partner.name.c_str());
    combined.SetAttribute(u"CombinedModel", partner.model.c_str());
  }

  // Partner's source items first, the MK900's flatbed item last.
  if (combined.Seek(kFlatbedItem) && combined.SeekParent()) {
    // Saved because each AppendStore can move the cursor; it is restored before every append and
    // freed once the list is done.
    StorePosition* list = combined.GetPosition();
    for (bool found = partner_->Seek(kSourceItem); found; found = partner_->SeekNextMatch()) {
      combined.SetPosition(list);
      combined.AppendStore(partner_.get());
    }
    // The MK900's flatbed is removed from its original place and appended again from the kept
    // store, which puts it after the partner's items.
    if (combined.Seek(kFlatbedItem)) combined.RemoveNode();
    combined.SetPosition(list);
    if (own_->Seek(kFlatbedItem)) combined.AppendStore(own_.get());
    combined.FreePosition(list);
  }

  // The partner's top-level elements: those the MK900 lacks are appended,
  // its indicator and button entries join the MK900's lists.
  if (!partner_->SeekRoot()) return;
  // A partner element that the combined document lacks is appended under the root and so becomes
  // its last child.
  for (bool more = partner_->SeekFirstChild(); more; more = partner_->SeekNextSibling()) {
    PositionGuard combined_guard(combined);
    const std::u16string path = NodePath(*partner_);
    if (!combined.Seek(path.c_str())) {
      if (combined.SeekRoot()) combined.AppendStore(partner_.get());
      continue;
    }
    std::u16string name;
    partner_->GetName(name);
    // Other elements that both documents have, such as HardwareSettings and the source modes, keep
    // the MK900's version.
    if (name != u"Indicators" && name != u"Buttons") continue;
    // The partner's cursor must come back to the top-level element, or SeekNextSibling would
    // continue from List instead.
    PositionGuard partner_guard(*partner_);
    if (partner_->Seek(u"List") && combined.Seek(u"List")) ChildCopy(*partner_, combined);
  }
}

void CombinedDocuments::Refresh(std::u16string_view reply, bool own) {
  MSXML6StoreSTL& combined = *combined_;
  const std::unique_ptr<MSXML6StoreSTL> store = TaggedStore(reply);
  for (bool found = store->Seek(kSourceItem); found; found = store->SeekNextMatch()) {
    const std::u16string path = NodePath(*store);
    if (!combined.Seek(path.c_str())) continue;
    std::u16string is_set;
    // IsSet is read before the replacement and written back, so a reply never changes which
    // sources are set; anything but "true" is written as false. Example: combined ADF true, reply
    // false, result true.
    const bool set = combined.GetAttribute(u"IsSet", is_set) && is_set == kTrue;
    if (combined.ReplaceWithStore(store.get())) combined.SetAttribute(u"IsSet", set ? kTrue : kFalse);
  }
  if (own) {
    if (!store->Seek(u"//HardwareSettings")) return;
    const std::u16string path = NodePath(*store);
    if (combined.Seek(path.c_str())) combined.ReplaceWithStore(store.get());
    return;
  }
  // Only top-level elements absent from the kept MK900 document, such as a partner-only Imprinter,
  // are refreshed from the partner.
  if (!store->SeekRoot()) return;
  for (bool more = store->SeekFirstChild(); more; more = store->SeekNextSibling()) {
    const std::u16string path = NodePath(*store);
    if (NodeCount(*own_, path.c_str()) == 0 && combined.Seek(path.c_str())) combined.ReplaceWithStore(store.get());
  }
}

std::optional<std::u16string> CombinedDocuments::Merge(std::u16string_view partner_reply, std::u16string_view own_reply,
                                                       bool rebuild, const PartnerLabel& partner) {
  // Recorded only when both kept stores are missing: on the first Merge or after KeepOnlyFor
  // dropped them.
  if (!partner_ && !own_) made_for_ = partner.name;
  // Later replies never replace a kept store; they reach the combined document only through
  // Refresh.
  if (!partner_) partner_ = TaggedStore(partner_reply);
  if (!own_) own_ = TaggedStore(own_reply);
  if (!combined_ || rebuild) {
    combined_ = std::make_unique<MSXML6StoreSTL>();
    // Starts from the kept MK900 root, not from own_reply; without that root the load fails, Build
    // changes nothing and the result is nullopt.
    LoadDocument(*combined_, RootXml(*own_));
    Build(partner);
  }
  // The MK900's reply comes last, so a source item present in both replies ends up as the MK900's
  // copy.
  Refresh(partner_reply, false);
  Refresh(own_reply, true);
  if (!HasRootElement(*combined_)) return std::nullopt;
  return RootXml(*combined_);
}

void CombinedDocuments::KeepOnlyFor(std::u16string_view partner_name) {
  if (made_for_ == partner_name) return;
  partner_.reset();
  own_.reset();
  combined_.reset();
  made_for_.clear();
}

void CombinedDocuments::TakeSourceSettingsMode(std::u16string_view settings) {
  if (!combined_ || !HasRootElement(*combined_)) return;
  MSXML6StoreSTL source;
  if (!combined_->Seek(u"/.//DocumentSourceSettingsMode/Enum") || !combined_->RemoveNode()) return;
  if (LoadDocument(source, settings) && source.Seek(u"/.//DocumentSourceSettingsMode") &&
      source.Seek(u"/.//DocumentSourceSettingsMode/Enum")) {
    combined_->AppendStore(&source);
  }
}

void CombinedDocuments::TakeSourceModes(std::u16string_view settings) {
  MSXML6StoreSTL source;
  if (!LoadDocument(source, settings) || !source.Seek(u"/.//DocumentSourceModes")) return;
  if (!combined_ || !combined_->Seek(u"/.//DocumentSourceModes")) return;
  if (combined_->RemoveNode() && combined_->SeekRoot()) combined_->AppendStore(&source);
}

std::optional<int> CombinedDocuments::PartnerCount(const char16_t* xpath) {
  if (!partner_ || !HasRootElement(*partner_)) return std::nullopt;
  return NodeCount(*partner_, xpath);
}

std::optional<int> CombinedDocuments::OwnCount(const char16_t* xpath) {
  if (!own_ || !HasRootElement(*own_)) return std::nullopt;
  return NodeCount(*own_, xpath);
}

}  // namespace inproc
