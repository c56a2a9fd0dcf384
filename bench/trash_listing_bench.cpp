// The Trash listing over 10,000 trashed items at a limit of 100: the engine's listing (one read
// transaction on the reader connection) beside plain SQLCipher on the same connection running
// the equivalent selects and building the same rows (kind, id, name, collection, times, who
// trashed the item, the entry it went with), in the same run.
//
// The folder holds 2,500 trees of three entries trashed together (the first 1,000 with an agent
// chat that went with them), 1,000 tags and 500 attachments, each with the log line that trashed
// it, their times interleaved so that the newest hundred mixes every source of lines.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "bench/bench_support.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/read/trash_listing.h"

namespace {

using namespace tw::core;
using namespace tw::bench;

constexpr int kTrees = 2500;
constexpr uint32_t kLimit = 100;
constexpr int64_t kBase = 1'700'000'000'000;

// One insert statement run with its parameters in order: text, integers or null.
struct Insert {
  sqlite3_stmt* st = nullptr;
  Insert(sqlite3* db, const char* sql) : st(prepare(db, sql)) {}
  ~Insert() { sqlite3_finalize(st); }
  template <class... A>
  void run(const A&... args) {
    int i = 0;
    (put(++i, args), ...);
    step(st);
  }
  void put(int i, const std::string& s) { bind_text(st, i, s); }
  void put(int i, int64_t v) { sqlite3_bind_int64(st, i, v); }
  void put(int i, std::nullptr_t) { sqlite3_bind_null(st, i); }
};

struct TrashFolder : Folder {
  TrashFolder() { with_writer(fill); }

  static void fill(sqlite3* db) {
    exec(db, "BEGIN IMMEDIATE");
    exec(db,
         "INSERT INTO main.collection (id, name, order_key, hlc, created_at, updated_at) "
         "VALUES ('c', 'Journal', 'a0', 'h', 1, 1)");
    Insert entry(
        db,
        "INSERT INTO main.entry (id, collection_id, parent_id, title, date_start, hlc, created_at, updated_at, "
        "deleted_at) VALUES (?1, 'c', ?2, ?3, 1, 'h', 1, ?4, ?4)");
    Insert chat(db,
                "INSERT INTO main.chat (id, title, agent_entry_id, hlc, created_at, updated_at, deleted_at) "
                "VALUES (?1, ?2, ?3, 'h', 1, ?4, ?4)");
    Insert tag(
        db, "INSERT INTO main.tag (id, name, hlc, created_at, updated_at, deleted_at) VALUES (?1, ?2, 'h', 1, ?3, ?3)");
    Insert attachment(db,
                      "INSERT INTO main.attachment (id, path, name, mime, size, sha256, hlc, created_at, updated_at, "
                      "deleted_at) VALUES (?1, ?2, ?3, 'image/png', 3, ?4, 'h', 1, ?5, ?5)");
    Insert log(db,
               "INSERT INTO main.log (id, group_id, hlc, actor_kind, actor_name, device_id, entry_id, collection_id, "
               "op_json, at) VALUES (?1, ?1, 'h', ?2, ?3, 'dev', ?4, ?5, ?6, ?7)");
    auto row = [](std::string_view table, const std::string& id) {
      return fmt::format(R"({{"table":"{}","op":"put","id":"{}","row":{{"id":"{}","deletedAt":1}}}})", table, id, id);
    };
    for (int i = 0; i < kTrees; ++i) {
      const int64_t t = kBase + 4 * i;
      const std::string top = fmt::format("top{:05}", i), mid = fmt::format("mid{:05}", i),
                        low = fmt::format("low{:05}", i);
      entry.run(top, nullptr, fmt::format("Plan {}", i), t);
      entry.run(mid, top, fmt::format("Step {}", i), t);
      entry.run(low, mid, fmt::format("Detail {}", i), t);
      std::string rows = row("entry", low) + "," + row("entry", mid);
      if (i >= kTrees - 1000) {
        const std::string id = fmt::format("chat{:05}", i);
        chat.run(id, fmt::format("Chat {}", i), top, t);
        rows += "," + row("chat", id);
      }
      rows += "," + row("entry", top);
      log.run(fmt::format("line-tree{:05}", i), std::string(i % 2 ? "ai" : "user"), std::string(i % 2 ? "claude" : ""),
              top, std::string("c"),
              fmt::format(R"({{"command":{{"op":"deleteEntry","id":"{}"}},"rows":[{}]}})", top, rows), t);
      if (i >= kTrees - 1000) {
        const std::string id = fmt::format("tag{:05}", i);
        tag.run(id, fmt::format("tag {}", i), t + 1);
        log.run("line-" + id, std::string("mcp"), std::string("desktop"), nullptr, nullptr,
                fmt::format(R"({{"command":{{"op":"deleteTag","id":"{}"}},"rows":[{}]}})", id, row("tag", id)), t + 1);
      }
      if (i >= kTrees - 500) {
        const std::string id = fmt::format("att{:05}", i);
        attachment.run(id, fmt::format("2024-01/{}.png", id), std::string("picture.png"), std::string(64, 'a'), t + 2);
        log.run("line-" + id, std::string("user"), std::string(""), nullptr, nullptr,
                fmt::format(R"({{"command":{{"op":"purge","id":"{}"}},"rows":[{}]}})", id, row("attachment", id)),
                t + 2);
      }
    }
    exec(db, "COMMIT");
  }
};

TrashFolder& folder() {
  static TrashFolder f;
  return f;
}

// ---- plain SQLCipher: the same selects, the deleter found by SQLite's JSON functions ----

constexpr const char* kRowsSql =
    "SELECT 'collection', id, name, NULL, deleted_at, NULL, NULL FROM collection WHERE deleted_at IS NOT NULL "
    "UNION ALL SELECT 'property', id, name, collection_id, deleted_at, NULL, NULL FROM property WHERE deleted_at IS "
    "NOT NULL "
    "UNION ALL SELECT 'entry', id, title, collection_id, deleted_at, parent_id, NULL FROM entry WHERE deleted_at IS "
    "NOT NULL "
    "UNION ALL SELECT 'tag', id, name, NULL, deleted_at, NULL, NULL FROM tag WHERE deleted_at IS NOT NULL "
    "UNION ALL SELECT 'globalCollection', id, name, NULL, deleted_at, NULL, NULL FROM global_collection WHERE "
    "deleted_at IS NOT NULL "
    "UNION ALL SELECT 'chat', id, COALESCE(title, ''), NULL, deleted_at, NULL, agent_entry_id FROM chat WHERE "
    "deleted_at IS NOT NULL AND incognito = 0 "
    "UNION ALL SELECT 'attachment', id, name, NULL, deleted_at, NULL, NULL FROM attachment WHERE deleted_at IS NOT "
    "NULL "
    "ORDER BY 5 DESC";
constexpr const char* kFactsSql = "SELECT deleted_at, parent_id FROM entry WHERE id = ?1";
constexpr const char* kNamesIt =
    " AND EXISTS (SELECT 1 FROM json_each(op_json, '$.rows') r WHERE r.value ->> 'table' = ?3 AND r.value ->> 'id' = "
    "?4)"
    " ORDER BY seq LIMIT 1";

struct Raw : Statements {
  using Statements::Statements;

  sqlite3_stmt* rows = prepare(kRowsSql);
  sqlite3_stmt* facts = prepare(kFactsSql);
  sqlite3_stmt* by_entry =
      prepare("SELECT actor_kind, actor_name FROM main.log WHERE entry_id = ?1 AND at = ?2" + std::string(kNamesIt));
  sqlite3_stmt* by_collection = prepare(
      "SELECT actor_kind, actor_name FROM main.log WHERE collection_id = ?1 AND at = ?2" + std::string(kNamesIt));
  sqlite3_stmt* by_time =
      prepare("SELECT actor_kind, actor_name FROM main.log WHERE ?1 = ?1 AND at = ?2" + std::string(kNamesIt));

  static std::optional<std::string> text(sqlite3_stmt* st, int i) {
    if (sqlite3_column_type(st, i) == SQLITE_NULL) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)), sqlite3_column_bytes(st, i));
  }

  struct Facts {
    std::optional<int64_t> deleted_at;
    std::optional<std::string> parent;
  };

  std::vector<TrashItem> list() {
    exec(db, "BEGIN DEFERRED");
    std::vector<TrashItem> out;
    std::vector<std::optional<std::string>> parents;
    while (next_row(rows)) {
      TrashItem item;
      item.kind = *text(rows, 0);
      item.id = *text(rows, 1);
      item.name = *text(rows, 2);
      item.collection_id = text(rows, 3);
      item.deleted_at = sqlite3_column_int64(rows, 4);
      item.purge_at = item.deleted_at + kTrashKeepMs;
      item.agent_entry_id = text(rows, 6);
      parents.push_back(text(rows, 5));
      out.push_back(std::move(item));
      if (out.size() >= kLimit) break;
    }
    sqlite3_reset(rows);

    std::unordered_map<std::string, std::optional<Facts>> facts_cache;
    auto facts_of = [&](const std::string& id) -> const std::optional<Facts>& {
      auto at = facts_cache.find(id);
      if (at != facts_cache.end()) return at->second;
      std::optional<Facts> f;
      bind_borrowed(facts, 1, id);
      if (next_row(facts)) {
        f = Facts{sqlite3_column_type(facts, 0) == SQLITE_NULL ? std::nullopt
                                                               : std::optional<int64_t>(sqlite3_column_int64(facts, 0)),
                  text(facts, 1)};
      }
      sqlite3_reset(facts);
      return facts_cache.emplace(id, std::move(f)).first->second;
    };
    std::map<std::tuple<std::string, std::string, int64_t>, std::optional<DeletedBy>> memo;
    for (size_t k = 0; k < out.size(); ++k) {
      TrashItem& item = out[k];
      const std::optional<std::string>& start = item.kind == "entry" ? parents[k] : item.agent_entry_id;
      if ((item.kind == "entry" || item.kind == "chat") && start) {
        const auto& first = facts_of(*start);
        if (first && first->deleted_at == item.deleted_at) {
          std::string candidate = *start;
          std::vector<std::string> visited{candidate};
          for (;;) {
            const auto& cf = facts_of(candidate);
            if (!cf || !cf->parent) break;
            const std::string parent = *cf->parent;
            const auto& pf = facts_of(parent);
            if (!pf || pf->deleted_at != item.deleted_at) break;
            if (std::find(visited.begin(), visited.end(), parent) != visited.end()) break;
            visited.push_back(parent);
            candidate = parent;
          }
          item.went_with = candidate;
        }
      }
      const std::string table = item.went_with                    ? "entry"
                                : item.kind == "globalCollection" ? "global_collection"
                                                                  : item.kind;
      const std::string id = item.went_with ? *item.went_with : item.id;
      auto key = std::tuple{table, id, item.deleted_at};
      auto found = memo.find(key);
      if (found != memo.end()) {
        item.deleted_by = found->second;
        continue;
      }
      sqlite3_stmt* st = by_time;
      std::string scope = id;
      if (table == "entry") {
        st = by_entry;
      } else if (item.kind == "collection") {
        st = by_collection;
      } else if (item.kind == "property" && item.collection_id) {
        st = by_collection;
        scope = *item.collection_id;
      }
      bind_borrowed(st, 1, scope);
      sqlite3_bind_int64(st, 2, item.deleted_at);
      bind_borrowed(st, 3, table);
      bind_borrowed(st, 4, id);
      std::optional<DeletedBy> by;
      if (next_row(st)) {
        if (auto kind = tw::schema::actor_kind_from_name(*text(st, 0))) by = DeletedBy{*kind, *text(st, 1)};
      }
      sqlite3_reset(st);
      item.deleted_by = by;
      memo.emplace(std::move(key), std::move(by));
    }
    exec(db, "COMMIT");
    return out;
  }
};

std::vector<TrashItem> engine_list() {
  TrashFolder& f = folder();
  const Actor me = Actor::user("dev");
  auto r = f.engine->read([&](Connection& c) { return query_trash_items(c, me, kLimit); });
  if (!r) throw std::runtime_error(r.error().text());
  return std::move(*r);
}

void TrashListingEngine(benchmark::State& state) {
  for (auto _ : state) {
    auto items = engine_list();
    if (items.size() != kLimit) state.SkipWithError("the listing did not give 100 items");
    benchmark::DoNotOptimize(items);
  }
}
BENCHMARK(TrashListingEngine)->Unit(benchmark::kMicrosecond);

void TrashListingRaw(benchmark::State& state) {
  TrashFolder& f = folder();
  const auto ours = engine_list();
  std::lock_guard lock(f.engine->shared()->reader.mu);
  Raw raw(f.engine->shared()->reader.conn.handle());
  // Both sides must build the same rows, or the comparison means nothing.
  if (raw.list() != ours) {
    state.SkipWithError("the raw rows differ from the engine's");
    return;
  }
  for (auto _ : state) {
    auto items = raw.list();
    benchmark::DoNotOptimize(items);
  }
}
BENCHMARK(TrashListingRaw)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
