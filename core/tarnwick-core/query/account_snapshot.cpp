#include "core/tarnwick-core/query/account_snapshot.h"

#include "core/tarnwick-core/query/account_counts.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "core/platform/clock.h"
#include "core/schema/main_schema.h"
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

// An entry's own AI choice in column `index`, converted and failing as the entry's row reader
// converts and fails it.
SqlResult<std::optional<AiAccess>> entry_ai_column(const Row& row, int index) {
  auto ai = row.get<std::optional<std::string>>(index);
  if (!ai) return std::unexpected(std::move(ai.error()));
  if (!*ai) return std::optional<AiAccess>();
  auto e = enum_from_name<AiAccess>(**ai);
  if (!e) return std::unexpected(SqliteError::conversion("Text", 0, fmt::format("unknown value {}", **ai)));
  return std::optional<AiAccess>(*e);
}

// The columns "id, collection_id, ai, hidden" of an entry into `out`, converted and failing as
// the entry's row reader converts and fails them; the other fields are left as they are.
SqlResult<void> take_entry_access(const Row& row, EntryRow& out) {
  auto id = row.get<std::string>(0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto collection_id = row.get<std::string>(1);
  if (!collection_id) return std::unexpected(std::move(collection_id.error()));
  auto ai = entry_ai_column(row, 2);
  if (!ai) return std::unexpected(std::move(ai.error()));
  out.ai = *ai;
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
  s.at = platform::wall_clock_ms();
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

  // The same decisions as filter_for, made on the three tables alone.
  IdMap<const CollectionRow*> by_id;
  IdSet kept_collections;
  for (const CollectionRow& c : *collections) {
    by_id.emplace(c.id, &c);
    if (may_read_collection(caller, c)) kept_collections.insert(c.id);
  }
  const auto allowed = [&](const EntryRow& e) {
    auto c = by_id.find(e.collection_id);
    return c != by_id.end() && entry_allowed(caller, e, *c->second);
  };

  // The gate decides an entry by its collection, its own AI choice and Hidden alone, except
  // under its own Ask me first, where a grant may name the entry itself: entries are counted in
  // SQL by those three columns, and only the Ask me first ones are looked at one by one. Most
  // entries have neither a choice of their own nor Hidden: each file counts its entries per
  // collection from its index, and only the others by kind.
  struct EntryKind {
    EntryRow gate;  // collection_id, ai and hidden; no id
    int64_t count = 0;
    std::string_view schema = "main";  // the file that holds them
  };
  const auto entry_kind = [](const Row& row) -> SqlResult<EntryKind> {
    EntryKind k;
    auto collection_id = row.get<std::string>(0);
    if (!collection_id) return std::unexpected(std::move(collection_id.error()));
    auto ai = entry_ai_column(row, 1);
    if (!ai) return std::unexpected(std::move(ai.error()));
    auto hidden = row.get<bool>(2);
    if (!hidden) return std::unexpected(std::move(hidden.error()));
    auto count = row.get<int64_t>(3);
    if (!count) return std::unexpected(std::move(count.error()));
    k.gate.collection_id = std::move(*collection_id);
    k.gate.ai = *ai;
    k.gate.hidden = *hidden;
    k.count = *count;
    return k;
  };
  auto locked = locked_attached(conn);
  if (!locked) return std::unexpected(std::move(locked.error()));
  std::vector<EntryKind> kinds;
  IdMap<int64_t> plain;  // per collection: its entries, less those of the other kinds
  for (std::string_view schema : {std::string_view("main"), std::string_view("locked")}) {
    if (schema == "locked" && !*locked) break;
    auto all_st = prepare_sql(
        conn, fmt::format("SELECT collection_id, NULL, 0, count(*) FROM {}.entry GROUP BY collection_id", schema));
    if (!all_st) return std::unexpected(map_sqlite_error(std::move(all_st.error())));
    auto all = mapped(query_rows(*all_st, Params{}, entry_kind));
    if (!all) return std::unexpected(std::move(all.error()));
    for (EntryKind& k : *all) plain[k.gate.collection_id] += k.count;
    // The few rows of the index of such entries, in its order (a file opened read-only may lack
    // the index; the same statement then scans the table).
    auto other_st = prepare_sql(conn, fmt::format("SELECT collection_id, ai, hidden, count(*) FROM {}.entry "
                                                  "WHERE {} GROUP BY collection_id, ai, hidden",
                                                  schema, schema::kEntryOwnGateRows));
    if (!other_st) return std::unexpected(map_sqlite_error(std::move(other_st.error())));
    auto others = mapped(query_rows(*other_st, Params{}, entry_kind));
    if (!others) return std::unexpected(std::move(others.error()));
    for (EntryKind& k : *others) {
      plain[k.gate.collection_id] -= k.count;
      k.schema = schema;
      kinds.push_back(std::move(k));
    }
  }
  for (auto& [collection_id, count] : plain) {
    EntryKind k;
    k.gate.collection_id = collection_id;
    k.count = count;
    if (count > 0) kinds.push_back(std::move(k));
  }
  for (EntryKind& k : kinds) {
    int64_t kept = 0;
    if (k.gate.ai == AiAccess::Ask) {
      auto ids_st = prepare_sql(
          conn, fmt::format("SELECT id FROM {}.entry WHERE collection_id = ?1 AND ai = 'ask' AND hidden = ?2", k.schema));
      if (!ids_st) return std::unexpected(map_sqlite_error(std::move(ids_st.error())));
      auto ids = mapped(query_rows(*ids_st, {k.gate.collection_id, static_cast<int64_t>(k.gate.hidden)},
                                   column<std::string>(0)));
      if (!ids) return std::unexpected(std::move(ids.error()));
      for (std::string& id : *ids) {
        k.gate.id = std::move(id);
        if (allowed(k.gate)) ++kept;
      }
    } else if (allowed(k.gate)) {
      kept = k.count;
    }
    n.entries += kept;
    if (kept > 0) kept_collections.insert(k.gate.collection_id);
  }
  n.collections = static_cast<int64_t>(kept_collections.size());

  // A chat goes with the entry of its agent: each agent's entry is looked up once.
  const bool for_ai = acts_for_ai(caller) || in_automation();
  auto chats_st = prepare_sql(conn, "SELECT incognito, agent_entry_id FROM chat");
  if (!chats_st) return std::unexpected(map_sqlite_error(std::move(chats_st.error())));
  struct ChatGate {
    bool incognito = false;
    std::optional<std::string> agent_entry_id;
  };
  auto chats = mapped(query_rows(*chats_st, Params{}, [](const Row& row) -> SqlResult<ChatGate> {
    auto incognito = row.get<bool>(0);
    if (!incognito) return std::unexpected(std::move(incognito.error()));
    auto agent = row.get<std::optional<std::string>>(1);
    if (!agent) return std::unexpected(std::move(agent.error()));
    return ChatGate{*incognito, std::move(*agent)};
  }));
  if (!chats) return std::unexpected(std::move(chats.error()));
  IdMap<bool> agent_kept;
  for (const ChatGate& c : *chats) {
    if (for_ai && c.incognito) continue;
    if (!c.agent_entry_id) {
      ++n.chats;
      continue;
    }
    auto known = agent_kept.find(*c.agent_entry_id);
    if (known == agent_kept.end()) {
      auto agent_st = prepare_sql_cached(conn, "SELECT id, collection_id, ai, hidden FROM entry WHERE id = ?1");
      if (!agent_st) return std::unexpected(map_sqlite_error(std::move(agent_st.error())));
      auto rows = mapped(query_rows(*agent_st, {*c.agent_entry_id}, [](const Row& row) -> SqlResult<EntryRow> {
        EntryRow e;
        if (auto r = take_entry_access(row, e); !r) return std::unexpected(std::move(r.error()));
        return e;
      }));
      if (!rows) return std::unexpected(std::move(rows.error()));
      const bool kept = std::any_of(rows->begin(), rows->end(), allowed);
      known = agent_kept.emplace(*c.agent_entry_id, kept).first;
    }
    if (known->second) ++n.chats;
  }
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
