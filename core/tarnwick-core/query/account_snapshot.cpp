#include "core/tarnwick-core/query/account_snapshot.h"

#include "core/tarnwick-core/query/account_counts.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "core/schema/settings/setting_keys.h"
#include "core/tarnwick-core/cases/attachment_cases_files.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/read_rows.h"
#include "core/tarnwick-core/read/row_mappers.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/storage/text_links.h"
#include "core/tarnwick-core/write/closed_properties.h"

namespace tw::core {
namespace {

template <class T>
Result<std::vector<T>> read_all_rows(Connection& conn, std::string_view columns, std::string_view table,
                                     std::string_view order, SqlResult<T> (*mapper)(const Row&)) {
  // The rows are large and a whole table is read: counting first lets the list be reserved
  // once instead of moving every row at each doubling (the count is cheap beside the read, and
  // inside the same read transaction it is exact).
  std::vector<T> out;
  {
    auto count_st = prepare_sql(conn, fmt::format("SELECT count(*) FROM {}", table));
    if (!count_st) return std::unexpected(map_sqlite_error(std::move(count_st.error())));
    auto n = query_row(*count_st, Params{}, [](const Row& r) { return r.get<int64_t>(0); });
    if (!n) return std::unexpected(map_sqlite_error(std::move(n.error())));
    if (*n > 0) out.reserve(static_cast<size_t>(*n));
  }
  const std::string sql = fmt::format("SELECT {} FROM {}{}", columns, table, order);
  auto st = prepare_sql(conn, sql);
  if (!st) return std::unexpected(map_sqlite_error(std::move(st.error())));
  return mapped(query_rows_into<std::vector<T>>(*st, Params{}, mapper, std::move(out)));
}

int64_t now_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

// An AI caller, a browser not unlocked, or an automation the person did not make: a reader that
// gets only what the privacy gate lets it see.
bool restricted_reader(const Actor& caller) { return acts_for_ai(caller) || caller.not_unlocked || in_automation(); }

Result<int64_t> count_rows(Connection& conn, std::string_view table) {
  auto st = prepare_sql(conn, fmt::format("SELECT count(*) FROM {}", table));
  if (!st) return std::unexpected(map_sqlite_error(std::move(st.error())));
  return mapped(query_row(*st, Params{}, column<int64_t>(0)));
}

// Runs `read` in a read transaction of its own on `conn`; the transaction is ended whatever the
// read gave, and a failed "COMMIT" (rolled back) is the answer instead.
template <class Read>
std::invoke_result_t<Read&> in_read_transaction(Connection& conn, Read&& read) {
  if (auto b = conn.execute_batch("BEGIN DEFERRED"); !b) return fail(map_sqlite_error(std::move(b.error())));
  auto out = read();
  if (auto c = conn.execute_batch("COMMIT"); !c) {
    if (conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
    return fail(map_sqlite_error(std::move(c.error())));
  }
  return out;
}

// The columns "id, collection_id, ai, hidden" of an entry into `out`, converted and failing as
// the entry's row reader converts and fails them; the other fields are left as they are.
SqlResult<void> take_entry_access(const Row& row, EntryRow& out) {
  auto id = row.get<std::string>(0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto collection_id = row.get<std::string>(1);
  if (!collection_id) return std::unexpected(std::move(collection_id.error()));
  auto ai = row.get<std::optional<std::string>>(2);
  if (!ai) return std::unexpected(std::move(ai.error()));
  out.ai.reset();
  if (*ai) {
    auto e = enum_from_name<AiAccess>(**ai);
    if (!e) return std::unexpected(SqliteError::conversion("Text", 0, fmt::format("unknown value {}", **ai)));
    out.ai = *e;
  }
  auto hidden = row.get<bool>(3);
  if (!hidden) return std::unexpected(std::move(hidden.error()));
  out.id = std::move(*id);
  out.collection_id = std::move(*collection_id);
  out.hidden = *hidden;
  return {};
}

bool entry_allowed(const Actor& caller, const EntryRow& e, const CollectionRow& c) {
  return may_read_entry(caller, e, c);
}

Result<void> filter_for(AccountSnapshot& s, Connection& conn, const Actor& caller) {
  // An automation the person did not make reads as an AI here, as everywhere in the read-outs.
  const bool for_ai = acts_for_ai(caller) || in_automation();
  IdMap<CollectionRow> by_id;
  for (const CollectionRow& c : s.collections) by_id.emplace(c.id, c);

  IdSet open_collections;  // allowed by their own choice
  IdSet kept_collections;
  for (const CollectionRow& c : s.collections) {
    if (may_read_collection(caller, c)) {
      open_collections.insert(c.id);
      kept_collections.insert(c.id);
    }
  }
  IdSet kept_entries;
  for (const EntryRow& e : s.entries) {
    auto c = by_id.find(e.collection_id);
    if (c == by_id.end() || !entry_allowed(caller, e, c->second)) continue;
    kept_entries.insert(e.id);
    kept_collections.insert(e.collection_id);
  }
  std::erase_if(s.collections, [&](const CollectionRow& c) { return !kept_collections.contains(c.id); });
  std::erase_if(s.properties, [&](const PropertyRow& p) { return !kept_collections.contains(p.collection_id); });
  std::erase_if(s.entries, [&](const EntryRow& e) { return !kept_entries.contains(e.id); });
  std::erase_if(s.values, [&](const ValueRow& v) { return !kept_entries.contains(v.entry_id); });
  std::erase_if(s.documents, [&](const DocumentRow& d) { return !kept_entries.contains(d.entry_id); });
  std::erase_if(s.value_members, [&](const ValueMemberRow& m) {
    return !kept_entries.contains(m.entry_id) ||
           (m.kind == MemberKind::Relation && !kept_entries.contains(m.member_id));
  });

  if (for_ai) {
    IdSet closed;
    for (const PropertyRow& p : s.properties) {
      if (p.config.no_ai) closed.insert(p.id);
    }
    if (!closed.empty()) {
      std::erase_if(s.values, [&](const ValueRow& v) { return closed.contains(v.property_id); });
      std::erase_if(s.value_members, [&](const ValueMemberRow& m) { return closed.contains(m.property_id); });
      std::erase_if(s.documents, [&](const DocumentRow& d) { return closed.contains(d.property_id); });
      std::erase_if(s.property_tags, [&](const PropertyTagRow& t) { return closed.contains(t.property_id); });
      for (PropertyRow& p : s.properties) {
        if (closed.contains(p.id)) redact_closed_property_config(p.config);
      }
      auto only = closed_only_tags(conn);
      if (!only) return std::unexpected(std::move(only.error()));
      const IdSet gone(only->begin(), only->end());
      std::erase_if(s.tags, [&](const TagRow& t) { return gone.contains(t.id); });
    }
  }

  IdSet attachments;
  for (const ValueMemberRow& m : s.value_members) {
    if (m.kind == MemberKind::File) attachments.insert(m.member_id);
  }
  for (const DocumentRow& d : s.documents) {
    for (std::string& id : attachment_links_in_markdown(d.markdown)) attachments.insert(std::move(id));
  }
  for (const CollectionRow& c : s.collections) {
    if (!open_collections.contains(c.id) || !c.description) continue;
    for (std::string& id : attachment_links_in_markdown(*c.description)) {
      if (attachments.contains(id)) continue;
      auto users = find_attachment_users(conn, id);
      if (!users) return std::unexpected(std::move(users.error()));
      bool seen = false;
      for (const std::string& e : users->entries) seen = seen || kept_entries.contains(e);
      for (const std::string& u : users->collections) seen = seen || open_collections.contains(u);
      if (seen) attachments.insert(std::move(id));
    }
  }
  std::erase_if(s.attachments, [&](const AttachmentRow& a) { return !attachments.contains(a.id); });

  std::erase_if(s.chats, [&](const ChatRow& c) {
    if (for_ai && c.incognito) return true;
    return c.agent_entry_id && !kept_entries.contains(*c.agent_entry_id);
  });
  IdSet chats;
  for (const ChatRow& c : s.chats) chats.insert(c.id);
  std::erase_if(s.chat_messages, [&](const ChatMessageRow& m) { return !chats.contains(m.chat_id); });
  if (for_ai)
    std::erase_if(s.settings, [](const SettingRow& r) { return schema::is_protected_setting_key(r.key); });
  return {};
}

}  // namespace

Result<AccountSnapshot> read_account_snapshot(Connection& conn, const std::string& device_id, const Actor& caller) {
  AccountSnapshot s;
  auto seq = max_log_seq(conn);
  if (!seq) return std::unexpected(std::move(seq.error()));
  s.seq = *seq;
  s.device_id = device_id;
  s.at = now_ms();
  // Each table in its fixed order; the first failure ends the read.
  auto read = [&](auto& field, std::string_view columns, std::string_view table, std::string_view order,
                  auto mapper) -> Result<void> {
    auto rows = read_all_rows(conn, columns, table, order, mapper);
    if (!rows) return std::unexpected(std::move(rows.error()));
    field = std::move(*rows);
    return {};
  };
  Result<void> r = read(s.collections, kCollectionColumns, "collection", " ORDER BY order_key, id", map_collection_row);
  if (r) r = read(s.properties, kPropertyColumns, "property", " ORDER BY collection_id, order_key", map_property_row);
  if (r) r = read(s.entries, kEntryColumns, "entry", "", map_entry_row);
  if (r) r = read(s.values, kValueColumns, "value", "", map_value_row);
  if (r) r = read(s.value_members, kValueMemberColumns, "value_member", "", map_value_member_row);
  if (r) r = read(s.tags, kTagColumns, "tag", "", map_tag_row);
  if (r) r = read(s.property_tags, kPropertyTagColumns, "property_tag", "", map_property_tag_row);
  if (r) r = read(s.documents, kDocumentColumns, "document", "", map_document_row);
  if (r)
    r = read(s.global_collections, kGlobalCollectionColumns, "global_collection", " ORDER BY order_key",
             map_global_collection_row);
  if (r) r = read(s.settings, kSettingColumns, "setting", "", map_setting_row);
  if (r) r = read(s.attachments, kAttachmentColumns, "attachment", "", map_attachment_row);
  if (r) r = read(s.chats, kChatColumns, "chat", "", map_chat_row);
  if (r)
    r = read(s.chat_messages, kChatMessageColumns, "chat_message", " ORDER BY chat_id, created_at",
             map_chat_message_row);
  if (!r) return std::unexpected(std::move(r.error()));
  if (restricted_reader(caller)) {
    if (auto r = filter_for(s, conn, caller); !r) return std::unexpected(std::move(r.error()));
  }
  return s;
}

Result<AccountCounts> count_account(Connection& conn, const Actor& caller) {
  AccountCounts n;
  if (!restricted_reader(caller)) {
    // The person's own reader keeps every row.
    for (auto [table, field] : {std::pair{"collection", &n.collections}, std::pair{"entry", &n.entries},
                                std::pair{"chat", &n.chats}}) {
      auto count = count_rows(conn, table);
      if (!count) return std::unexpected(std::move(count.error()));
      *field = *count;
    }
    return n;
  }
  auto collections = read_all_rows(conn, kCollectionColumns, "collection", "", map_collection_row);
  if (!collections) return std::unexpected(std::move(collections.error()));
  auto chats = read_all_rows(conn, kChatColumns, "chat", "", map_chat_row);
  if (!chats) return std::unexpected(std::move(chats.error()));

  // The same decisions as filter_for, made on the three tables alone.
  IdMap<const CollectionRow*> by_id;
  IdSet kept_collections;
  for (const CollectionRow& c : *collections) {
    by_id.emplace(c.id, &c);
    if (may_read_collection(caller, c)) kept_collections.insert(c.id);
  }
  // Entry ids are kept only when a chat's agent asks for them.
  const bool agents = std::any_of(chats->begin(), chats->end(), [](const ChatRow& c) { return c.agent_entry_id.has_value(); });
  IdSet kept_entries;
  auto st = prepare_sql(conn, "SELECT id, collection_id, ai, hidden FROM entry");
  if (!st) return std::unexpected(map_sqlite_error(std::move(st.error())));
  EntryRow e;
  for (;;) {
    auto step = sqlite_rows_next(*st);
    if (step && *step) {
      if (auto r = take_entry_access(Row(st->raw()), e); !r) step = std::unexpected(std::move(r.error()));
    }
    if (!step) {
      (void)reset_statement(*st);
      return std::unexpected(map_sqlite_error(std::move(step.error())));
    }
    if (!*step) break;
    auto c = by_id.find(e.collection_id);
    if (c == by_id.end() || !entry_allowed(caller, e, *c->second)) continue;
    ++n.entries;
    if (!kept_collections.contains(e.collection_id)) kept_collections.insert(e.collection_id);
    if (agents) kept_entries.insert(e.id);
  }
  if (auto r = reset_statement(*st); !r) return std::unexpected(map_sqlite_error(std::move(r.error())));
  n.collections = static_cast<int64_t>(kept_collections.size());

  const bool for_ai = acts_for_ai(caller) || in_automation();
  n.chats = std::count_if(chats->begin(), chats->end(), [&](const ChatRow& c) {
    if (for_ai && c.incognito) return false;
    return !c.agent_entry_id || kept_entries.contains(*c.agent_entry_id);
  });
  return n;
}

Result<AccountSnapshot> read_account_in_transaction(Connection& conn, const std::string& device_id,
                                                    const Actor& caller) {
  return in_read_transaction(conn, [&] { return read_account_snapshot(conn, device_id, caller); });
}

Result<AccountCounts> count_account_in_transaction(Connection& conn, const Actor& caller) {
  return in_read_transaction(conn, [&] { return count_account(conn, caller); });
}

}  // namespace tw::core
