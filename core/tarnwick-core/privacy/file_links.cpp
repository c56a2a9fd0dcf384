#include "core/tarnwick-core/privacy/file_links.h"

#include <utility>
#include <variant>

#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/storage/text_links.h"

namespace tw::core {
namespace {

// The entry id at the front of a row key "entryId:..." (a delete may carry no row).
std::string entry_of_key(const std::string& key) { return key.substr(0, key.find(':')); }

template <class Row>
std::optional<FileLinkItem> entry_item(const TableChange<Row>& c) {
  return FileLinkItem{FileLinkItem::Kind::Entry, c.row ? c.row->entry_id : entry_of_key(c.id)};
}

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

Result<std::set<std::string>> item_file_links(Connection& conn, const FileLinkItem& item) {
  std::set<std::string> out;
  if (item.kind == FileLinkItem::Kind::Collection) {
    if (auto r = add_texts(conn, "SELECT description FROM collection WHERE id = ?1", item.id, out, true); !r) {
      return fail(std::move(r.error()));
    }
    return out;
  }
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

std::optional<FileLinkItem> row_change_item(const RowChange& change) {
  return std::visit(
      [](const auto& c) -> std::optional<FileLinkItem> {
        using Row = typename std::decay_t<decltype(c.row)>::value_type;
        if constexpr (std::is_same_v<Row, ValueRow> || std::is_same_v<Row, ValueMemberRow> ||
                      std::is_same_v<Row, DocumentRow>) {
          return entry_item(c);
        } else if constexpr (std::is_same_v<Row, CollectionRow>) {
          return FileLinkItem{FileLinkItem::Kind::Collection, c.id};
        } else {
          return std::nullopt;
        }
      },
      static_cast<const RowChange::Base&>(change));
}

Result<void> note_item_files(FileLinkCheck& check, Connection& conn, const FileLinkItem& item) {
  if (check.items.contains(item)) return {};
  auto links = item_file_links(conn, item);
  if (!links) return fail(std::move(links.error()));
  check.items.emplace(item, std::move(*links));
  return {};
}

Result<void> note_row_change_files(FileLinkCheck& check, Connection& conn, const RowChange& change) {
  if (const auto* a = std::get_if<TableChange<AttachmentRow>>(static_cast<const RowChange::Base*>(&change));
      a && a->op == RowOp::Put) {
    check.added.insert(a->id);
  }
  const auto item = row_change_item(change);
  if (!item) return {};
  return note_item_files(check, conn, *item);
}

Result<void> check_new_file_links(FileLinkCheck& check, Connection& conn) {
  const auto items = std::exchange(check.items, {});
  std::map<std::string, std::vector<FileLinkItem>> newly_linked;
  for (const auto& [item, before] : items) {
    auto now = item_file_links(conn, item);
    if (!now) return fail(std::move(now.error()));
    for (const std::string& id : *now) {
      if (!before.contains(id)) newly_linked[id].push_back(item);
    }
  }
  for (const auto& [id, linking] : newly_linked) {
    // A file this batch added is the caller's own; nothing else can use it yet.
    if (check.added.contains(id)) continue;
    auto readable = find_attachment_users(conn, check.caller, id, linking);
    if (!readable) return fail(std::move(readable.error()));
    if (!*readable) return fail(file_link_refusal());
  }
  return {};
}

Result<bool> may_use_attachment(const FileLinkCheck& check, Connection& conn, std::string_view attachment_id) {
  if (check.added.contains(std::string(attachment_id))) return true;
  return find_attachment_users(conn, check.caller, attachment_id, {});
}

Result<void> check_command_file_links(FileLinkCheck& check, Connection& conn, const std::vector<RowChange>& rows) {
  for (const RowChange& change : rows) {
    if (const auto* a = std::get_if<TableChange<AttachmentRow>>(static_cast<const RowChange::Base*>(&change));
        a && a->op == RowOp::Put) {
      check.added.insert(a->id);
    }
  }
  return check_new_file_links(check, conn);
}

}  // namespace tw::core
