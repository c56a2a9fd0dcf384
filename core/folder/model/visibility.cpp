/*
 * Decides from the model's rows what the folder and the AI database copy may show, and what counts
 * as private. A collection is judged by its own settings, an entry by its own and its
 * collection's, and an attachment by the entries that hold it and the collections whose
 * descriptions link it. Other functions list what belongs to an entry or collection. Nothing is
 * cached, so answers follow the model as it is at the call, and returned row pointers are good
 * only while those rows stay in the model.
 */
#include "core/folder/model/visibility.h"

#include <algorithm>
#include <set>

#include "core/tarnwick-core/storage/text_links.h"

namespace tw::folder {
namespace {

// Gives null for an unknown id. The key is copied into a string because the map's default hash
// takes no string_view.
template <class Row>
const Row* held(const std::unordered_map<std::string, Row>& map, std::string_view id) {
  auto it = map.find(std::string(id));
  return it == map.end() ? nullptr : &it->second;
}

// An entry without a setting of its own passes here; its collection's setting is tested
// separately.
bool own_access_open(const core::EntryRow& e) { return !e.ai || *e.ai == core::AiAccess::Any; }

bool collection_row_in_folder(const core::CollectionRow& c) {
  return !c.deleted_at && c.ai == core::AiAccess::Any && !c.hidden && c.folder == core::CollectionFolder::In;
}

// Looser than the folder's test: any folder setting but Out passes, and the Trash is not looked
// at. Callers that care about the Trash must test it themselves.
bool collection_row_in_database_copy(const core::CollectionRow& c) {
  return c.ai == core::AiAccess::Any && !c.hidden && c.folder != core::CollectionFolder::Out;
}

// Both levels must pass, so an entry set to Any still stays out when its collection is closed.
bool entry_row_in_folder(const FolderModel& m, const core::EntryRow& e) {
  if (e.deleted_at || !own_access_open(e) || e.hidden) return false;
  const core::CollectionRow* c = held(m.collections, e.collection_id);
  return c && collection_row_in_folder(*c);
}

bool markdown_links(std::string_view markdown, std::string_view attachment_id) {
  // A cheap search spares most texts the parse. The parse is still needed, since an id can stand
  // in the text without being a link.
  if (markdown.find(attachment_id) == std::string_view::npos) return false;
  const std::vector<std::string> links = core::attachment_links_in_markdown(markdown);
  return std::ranges::find(links, attachment_id) != links.end();
}

// The held collections whose description links the attachment.
std::vector<const core::CollectionRow*> linking_collections(const FolderModel& m, std::string_view attachment_id) {
  std::vector<const core::CollectionRow*> out;
  // Collections in the Trash are taken too; the tests applied to the result decide what they count
  // for.
  for (const auto& [_, c] : m.collections) {
    if (c.description && markdown_links(*c.description, attachment_id)) out.push_back(&c);
  }
  return out;
}

// A property the model does not hold counts as closed.
bool property_open(const FolderModel& m, std::string_view property_id) {
  const core::PropertyRow* p = held(m.properties, property_id);
  return p && !p->config.no_ai;
}

// The folder and the AI database copy ask the same questions of an attachment's holders and
// differ only in which collections and entries count as shown.
struct AttachmentTests {
  // One holder passing this, or one linking collection passing shown_collection, is enough to give
  // the attachment a reason to go.
  bool (*shown_entry)(const FolderModel&, const core::EntryRow&);
  bool (*shown_collection)(const core::CollectionRow&);
  // Must pass for the collection of each holder and for each linking collection; a single failure
  // keeps the attachment back.
  bool (*collection_open)(const core::CollectionRow&);
};

// An entry can count as shown here while its collection is in the Trash, because only the entry's
// own deleted_at is tested.
bool entry_row_in_database_copy(const FolderModel& m, const core::EntryRow& e) {
  if (e.deleted_at || e.hidden || !own_access_open(e)) return false;
  const core::CollectionRow* c = held(m.collections, e.collection_id);
  return c && collection_row_in_database_copy(*c);
}

bool collection_shown_in_database_copy(const core::CollectionRow& c) {
  return !c.deleted_at && collection_row_in_database_copy(c);
}

// The folder uses one test for both collection questions, so a linking collection in the Trash
// blocks the attachment. For the database copy such a collection gives no reason to show it but
// does not block it either.
constexpr AttachmentTests kFolderTests{entry_row_in_folder, collection_row_in_folder, collection_row_in_folder};
constexpr AttachmentTests kDatabaseCopyTests{entry_row_in_database_copy, collection_shown_in_database_copy,
                                             collection_row_in_database_copy};

// Asks first for one shown user of the attachment, then for the absence of any closed one. A photo
// held by a shown entry and a hidden entry passes the first step and is refused in the loop over
// holders.
bool attachment_may_go(const FolderModel& m, std::string_view attachment_id, const AttachmentTests& t) {
  if (!m.attachments.contains(std::string(attachment_id))) return false;
  if (m.leave_out.contains(std::string(attachment_id))) return false;
  auto holders = attachment_holders(m, attachment_id);
  // An unknown holder might be private, so the attachment stays back. An empty list is different:
  // it means no entry uses it, and a description may still link it.
  if (!holders) return false;
  const std::vector<const core::CollectionRow*> linking = linking_collections(m, attachment_id);
  const bool one_shown =
      std::ranges::any_of(*holders, [&](const core::EntryRow* e) { return t.shown_entry(m, *e); }) ||
      std::ranges::any_of(linking, [&](const core::CollectionRow* c) { return t.shown_collection(*c); });
  if (!one_shown) return false;
  for (const core::EntryRow* e : *holders) {
    // The Trash is not tested here: a deleted entry cannot be the shown one, but it does not block
    // the others.
    if (e->hidden || !own_access_open(*e)) return false;
    const core::CollectionRow* c = held(m.collections, e->collection_id);
    if (!c || !t.collection_open(*c)) return false;
  }
  for (const core::CollectionRow* c : linking) {
    if (!t.collection_open(*c)) return false;
  }
  // Entries that use the attachment must do so at least once through a property without no_ai. A
  // description link stands in for that only when no entry holds the attachment at all.
  return attachment_used_openly(m, attachment_id) || (holders->empty() && !linking.empty());
}

bool holds_file(const std::vector<core::ValueMemberRow>& members, std::string_view attachment_id) {
  return std::ranges::any_of(members, [&](const core::ValueMemberRow& r) {
    return r.kind == core::MemberKind::File && r.member_id == attachment_id;
  });
}

}  // namespace

bool collection_in_folder(const FolderModel& model, std::string_view collection_id) {
  const core::CollectionRow* c = held(model.collections, collection_id);
  return c && collection_row_in_folder(*c);
}

bool collection_in_database_copy(const FolderModel& model, std::string_view collection_id) {
  const core::CollectionRow* c = held(model.collections, collection_id);
  return c && collection_row_in_database_copy(*c);
}

bool entry_in_folder(const FolderModel& model, std::string_view entry_id) {
  const core::EntryRow* e = held(model.entries, entry_id);
  return e && entry_row_in_folder(model, *e);
}

// True for a live entry that is missing from the folder although its live collection is set to In.
// The cause can lie with the entry or with the collection's hidden or ai setting, which is why
// those two are not tested on the collection.
bool entry_held_back(const FolderModel& model, std::string_view entry_id) {
  const core::EntryRow* e = held(model.entries, entry_id);
  if (!e || e->deleted_at || entry_row_in_folder(model, *e)) return false;
  const core::CollectionRow* c = held(model.collections, e->collection_id);
  return c && !c->deleted_at && c->folder == core::CollectionFolder::In;
}

// Not the opposite of entry_in_folder: the Trash and the folder setting play no part, and an
// unknown entry is not private.
bool entry_is_private(const FolderModel& model, std::string_view entry_id) {
  const core::EntryRow* e = held(model.entries, entry_id);
  if (!e) return false;
  if (e->hidden) return true;
  if (const core::CollectionRow* c = held(model.collections, e->collection_id)) {
    if (c->hidden) return true;
    // The entry's own setting wins over its collection's. An entry set to Any in a collection that
    // is not Any is therefore not private, though entry_in_folder still refuses it.
    return e->ai.value_or(c->ai) != core::AiAccess::Any;
  }
  return e->ai && *e->ai != core::AiAccess::Any;
}

bool attachment_in_folder(const FolderModel& model, std::string_view attachment_id) {
  return attachment_may_go(model, attachment_id, kFolderTests);
}

bool attachment_in_database_copy(const FolderModel& model, std::string_view attachment_id) {
  return attachment_may_go(model, attachment_id, kDatabaseCopyTests);
}

// Joins entries that hold the attachment as a file with entries whose documents link it. The set
// keeps an entry that does both from being listed twice and puts the result in id order.
std::optional<std::vector<const core::EntryRow*>> attachment_holders(const FolderModel& model,
                                                                     std::string_view attachment_id) {
  std::set<std::string_view> ids;
  for (const auto& [entry, members] : model.members) {
    if (holds_file(members, attachment_id)) ids.insert(entry);
  }
  if (auto back = model.document_link_back_refs.find(std::string(attachment_id));
      back != model.document_link_back_refs.end()) {
    ids.insert(back->second.begin(), back->second.end());
  }
  std::vector<const core::EntryRow*> out;
  out.reserve(ids.size());
  for (std::string_view id : ids) {
    const core::EntryRow* e = held(model.entries, id);
    // One missing row voids the whole answer, so a caller cannot take a partial list for a
    // complete one.
    if (!e) return std::nullopt;
    out.push_back(e);
  }
  return out;
}

bool attachment_used_openly(const FolderModel& model, std::string_view attachment_id) {
  for (const auto& [_, members] : model.members) {
    for (const core::ValueMemberRow& r : members) {
      if (r.kind == core::MemberKind::File && r.member_id == attachment_id && property_open(model, r.property_id)) {
        return true;
      }
    }
  }
  auto back = model.document_link_back_refs.find(std::string(attachment_id));
  if (back == model.document_link_back_refs.end()) return false;
  // A back reference names the entry but not the property, so the entry's documents are searched
  // again to find one that links the attachment from an open property.
  for (const std::string& entry : back->second) {
    auto docs = model.documents.find(entry);
    if (docs == model.documents.end()) continue;
    for (const auto& [property, doc] : docs->second) {
      if (property_open(model, property) && markdown_links(doc.markdown, attachment_id)) return true;
    }
  }
  return false;
}

std::vector<const core::ValueMemberRow*> entry_property_members(const FolderModel& model, std::string_view entry_id,
                                                                std::string_view property_id) {
  std::vector<const core::ValueMemberRow*> out;
  auto it = model.members.find(std::string(entry_id));
  if (it == model.members.end()) return out;
  for (const core::ValueMemberRow& r : it->second) {
    if (r.property_id == property_id) out.push_back(&r);
  }
  // Equal order keys fall back to the member id, so the order is the same on each call.
  std::ranges::sort(out, [](const core::ValueMemberRow* a, const core::ValueMemberRow* b) {
    return a->order_key != b->order_key ? a->order_key < b->order_key : a->member_id < b->member_id;
  });
  return out;
}

std::vector<const core::EntryRow*> child_entries(const FolderModel& model, std::string_view entry_id) {
  std::vector<const core::EntryRow*> out;
  auto it = model.children.find(std::string(entry_id));
  if (it == model.children.end()) return out;
  for (const std::string& child : it->second) {
    const core::EntryRow* e = held(model.entries, child);
    // Children that have no row or are in the Trash are passed over.
    if (e && !e->deleted_at) out.push_back(e);
  }
  // No order key sorts first: an empty optional compares below every key.
  std::ranges::sort(out, [](const core::EntryRow* a, const core::EntryRow* b) {
    return a->order_key != b->order_key ? a->order_key < b->order_key : a->id < b->id;
  });
  return out;
}

// File members come first, then linked attachments not listed yet: files a and b with links b and
// c give a, b, c.
std::vector<std::string> entry_attachments(const FolderModel& model, std::string_view entry_id) {
  std::vector<std::string> out;
  if (auto it = model.members.find(std::string(entry_id)); it != model.members.end()) {
    for (const core::ValueMemberRow& r : it->second) {
      if (r.kind == core::MemberKind::File) out.push_back(r.member_id);
    }
  }
  if (auto links = model.document_links.find(std::string(entry_id)); links != model.document_links.end()) {
    for (const std::string& id : links->second) {
      if (std::ranges::find(out, id) == out.end()) out.push_back(id);
    }
  }
  return out;
}

std::vector<std::string> collection_description_attachments(const FolderModel& model,
                                                            std::string_view collection_id) {
  std::vector<std::string> out;
  const core::CollectionRow* c = held(model.collections, collection_id);
  if (!c || !c->description) return out;
  for (std::string& id : core::attachment_links_in_markdown(*c->description)) {
    // Links to attachments the model does not hold are dropped.
    if (!model.attachments.contains(id)) continue;
    if (!out.empty() && out.back() == id) continue;
    out.push_back(std::move(id));
  }
  return out;
}

std::vector<const core::PropertyRow*> sorted_collection_items(const FolderModel& model,
                                                              std::string_view collection_id) {
  std::vector<const core::PropertyRow*> out;
  for (const auto& [_, p] : model.properties) {
    if (p.collection_id == collection_id && !p.deleted_at) out.push_back(&p);
  }
  // The map gives its rows in no fixed order, so the sort settles it: by order key, then by id
  // where keys are equal.
  std::ranges::sort(out, [](const core::PropertyRow* a, const core::PropertyRow* b) {
    return a->order_key != b->order_key ? a->order_key < b->order_key : a->id < b->id;
  });
  return out;
}

}  // namespace tw::folder
