/*
 * Compares the attachments an item links before and after a change, and asks about the caller's
 * access for just the new ones. A row change is first mapped to the entry or collection it
 * touches, then that item's links are read and kept in FileLinkCheck. The later comparison reads
 * them again through the same function, so a difference comes from the change itself. The recorded
 * items last until one comparison, while the added attachment ids stay for later commands that use
 * the same check.
 */
#include "core/tarnwick-core/privacy/file_links.h"

#include <array>
#include <utility>
#include <variant>

#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/storage/text_links.h"

namespace tw::core {
namespace {

// A member's key: entry id, property id, kind and member id (the member id keeps the rest);
// none with fewer pieces.
std::optional<std::array<std::string_view, 4>> member_key_pieces(std::string_view key) {
  // "e1:p1:file:a7" gives e1, p1, file and a7, while "e1:p1:file" fails at the third colon. The
  // pieces are views into the key and must not outlive it.
  std::array<std::string_view, 4> out;
  size_t at = 0;
  for (size_t i = 0; i < 3; ++i) {
    const size_t colon = key.find(':', at);
    if (colon == std::string_view::npos) return std::nullopt;
    out[i] = key.substr(at, colon - at);
    at = colon + 1;
  }
  out[3] = key.substr(at);
  return out;
}

// A put is judged by its row. A delete, or a put without a row, has just the key to go by, so the
// kind is read from there.
std::optional<FileLinkOwner> file_member_owner(const TableChange<ValueMemberRow>& c) {
  if (c.op == RowOp::Put && c.row) {
    if (c.row->kind != MemberKind::File) return std::nullopt;
    return FileLinkOwner{FileLinkOwner::Kind::Entry, c.row->entry_id};
  }
  const auto pieces = member_key_pieces(c.id);
  if (!pieces || (*pieces)[2] != "file") return std::nullopt;
  return FileLinkOwner{FileLinkOwner::Kind::Entry, std::string((*pieces)[0])};
}

// Without a row the entry id is the part before the first colon: "e5:body" gives e5, and a key
// without a colon gives none.
std::optional<FileLinkOwner> document_owner(const TableChange<DocumentRow>& c) {
  if (c.op == RowOp::Put && c.row) return FileLinkOwner{FileLinkOwner::Kind::Entry, c.row->entry_id};
  const size_t colon = c.id.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return FileLinkOwner{FileLinkOwner::Kind::Entry, c.id.substr(0, colon)};
}

// Adds one text column to the set. With markdown off each text is itself an attachment id; with it
// on, the ids are taken from the links inside. NULL texts are skipped.
Result<void> add_texts(Connection& conn, std::string_view sql, std::string_view id, std::set<std::string>& out,
                       bool markdown) {
  auto st = prepare_cached(conn, sql);
  if (!st) return fail(std::move(st.error()));
  auto texts = mapped(query_rows(*st, {id}, column<std::optional<std::string>>(0)));
  if (!texts) return fail(std::move(texts.error()));
  for (auto& text : *texts) {
    if (!text) continue;
    if (!markdown) {
      out.insert(std::move(*text));
      continue;
    }
    for (auto& link : attachment_links_in_markdown(*text)) out.insert(std::move(link));
  }
  return {};
}

}  // namespace

EngineError file_link_refusal() {
  return EngineError::make(ErrorCode::Refused,
                           "This links a file that you may not read here, so the change was not made.",
                           "Leave the file out. The person can add it in the app.");
}

Result<std::set<std::string>> attachments_linked_by(Connection& conn, const FileLinkOwner& item) {
  std::set<std::string> out;
  if (item.kind == FileLinkItem::Kind::Collection) {
    if (auto r = add_texts(conn, "SELECT description FROM collection WHERE id = ?1", item.id, out, true); !r) {
      return fail(std::move(r.error()));
    }
    return out;
  }
  // The member_id of a file member is the attachment id, so it goes in unparsed.
  if (auto r = add_texts(conn, "SELECT member_id FROM value_member WHERE entry_id = ?1 AND kind = 'file'", item.id, out,
                         false);
      !r) {
    return fail(std::move(r.error()));
  }
  if (auto r = add_texts(conn, "SELECT markdown FROM document WHERE entry_id = ?1", item.id, out, true); !r) {
    return fail(std::move(r.error()));
  }
  return out;
}

std::optional<FileLinkOwner> file_link_owner_of_change(const RowChange& change) {
  // RowChange derives from its variant, so it is cast to that base before the visit. The row type
  // picks the branch at compile time, and a row type not named here yields none.
  return std::visit(
      [](const auto& c) -> std::optional<FileLinkOwner> {
        using Row = typename std::decay_t<decltype(c.row)>::value_type;
        if constexpr (std::is_same_v<Row, ValueMemberRow>) {
          return file_member_owner(c);
        } else if constexpr (std::is_same_v<Row, DocumentRow>) {
          return document_owner(c);
        } else if constexpr (std::is_same_v<Row, CollectionRow>) {
          return FileLinkOwner{FileLinkOwner::Kind::Collection, c.id};
        } else {
          return std::nullopt;
        }
      },
      static_cast<const RowChange::Base&>(change));
}

// The early return matters: recording again after a change would make the new link look like an
// old one. A failed read records nothing.
Result<void> note_item_files(FileLinkCheck& check, Connection& conn, const FileLinkItem& item) {
  if (check.items.contains(item)) return {};
  auto links = attachments_linked_by(conn, item);
  if (!links) return fail(std::move(links.error()));
  check.items.emplace(item, std::move(*links));
  return {};
}

Result<void> note_row_change_files(FileLinkCheck& check, Connection& conn, const RowChange& change) {
  if (const auto* a = std::get_if<TableChange<AttachmentRow>>(static_cast<const RowChange::Base*>(&change));
      a && a->op == RowOp::Put) {
    check.added.insert(a->id);
  }
  const auto item = file_link_owner_of_change(change);
  if (!item) return {};
  return note_item_files(check, conn, *item);
}

Result<void> check_new_file_links(FileLinkCheck& check, Connection& conn) {
  // Takes the items out before anything can fail, so a refusal or a read error leaves the check
  // empty too. A later command has to note its items afresh.
  const auto items = std::exchange(check.items, {});
  std::map<std::string, std::vector<FileLinkItem>> newly_linked;
  for (const auto& [item, before] : items) {
    auto now = attachments_linked_by(conn, item);
    if (!now) return fail(std::move(now.error()));
    for (const std::string& id : *now) {
      // If an item linked {a} and now links {a, b}, just b is collected, with that item. Two items
      // gaining b share one entry, so access is asked once per file.
      if (!before.contains(id)) newly_linked[id].push_back(item);
    }
  }
  for (const auto& [id, linking] : newly_linked) {
    // A file this batch added is the caller's own; nothing else can use it yet.
    if (check.added.contains(id)) continue;
    // The newly linking items are passed along so that they do not count as places to read the
    // file through; otherwise the new link would justify itself.
    auto readable = find_attachment_users(conn, check.caller, id, linking);
    if (!readable) return fail(std::move(readable.error()));
    if (!*readable) return fail(file_link_refusal());
  }
  return {};
}

// Takes no items to leave out, so every place that uses the file may count. This suits a question
// asked before the link is made.
Result<bool> may_use_attachment(const FileLinkCheck& check, Connection& conn, std::string_view attachment_id) {
  if (check.added.contains(std::string(attachment_id))) return true;
  return find_attachment_users(conn, check.caller, attachment_id, {});
}

Result<void> check_command_file_links(FileLinkCheck& check, Connection& conn, const std::vector<RowChange>& rows) {
  // Collects the added attachments from all rows before comparing, so a command may list the
  // linking row ahead of the attachment row.
  for (const RowChange& change : rows) {
    if (const auto* a = std::get_if<TableChange<AttachmentRow>>(static_cast<const RowChange::Base*>(&change));
        a && a->op == RowOp::Put) {
      check.added.insert(a->id);
    }
  }
  return check_new_file_links(check, conn);
}

}  // namespace tw::core
