// The Trash listing over 10,000 trashed items at a limit of 100: the engine's listing (one read
// transaction on the reader connection) beside plain SQLCipher on the same connection running
// the equivalent selects and building the same rows (kind, id, name, collection, times, who
// trashed the item, the entry it went with), in the same run.
//
// The folder holds 2,500 trees of three entries trashed together (the first 1,000 with an agent
// chat that went with them), 1,000 tags and 500 attachments, each with the log line that trashed
// it, their times interleaved so that the newest hundred mixes every source of lines.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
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
#if !defined(__clang__) && __GNUC__ == 12
        // GCC 12's false positive: it takes the short copies of std::string's concatenation for overlapping ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        rows += "," + row("chat", id);
#if !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif
      }
#if !defined(__clang__) && __GNUC__ == 12
      // GCC 12's false positive: it takes the short copies of std::string's concatenation for overlapping ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
      rows += "," + row("entry", top);
#if !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif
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

// ---- plain SQLCipher: the same statements in the same batched form ----
//
// The deleter of an entry (or of what went with one), a collection and a property of a collection
// is read from the log lines of its id at its time; every other item's from one read of all lines
// at the listed times. Each line's row list is parsed with RapidJSON, and the first line in seq
// order that names the item gives the deleter. Like the engine, this side reads the main log only
// when no locked file is attached, as here.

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
constexpr const char* kByEntrySql = "SELECT seq, actor_kind, actor_name, op_json FROM main.log WHERE entry_id = ?1 AND at = ?2";
constexpr const char* kByCollectionSql =
    "SELECT seq, actor_kind, actor_name, op_json FROM main.log WHERE collection_id = ?1 AND at = ?2";

// A log line as the listing needs it: who wrote it and the (table, id) pairs of its rows.
struct Line {
  int64_t seq = 0;
  std::optional<DeletedBy> by;
  std::vector<std::pair<std::string, std::string>> rows;
};

struct Raw : Statements {
  using Statements::Statements;

  sqlite3_stmt* rows = prepare(kRowsSql);
  sqlite3_stmt* facts = prepare(kFactsSql);
  sqlite3_stmt* by_entry = prepare(kByEntrySql);
  sqlite3_stmt* by_collection = prepare(kByCollectionSql);

  static std::optional<std::string> text(sqlite3_stmt* st, int i) {
    if (sqlite3_column_type(st, i) == SQLITE_NULL) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)), sqlite3_column_bytes(st, i));
  }

  // The line at the statement's current row (seq, actor kind, actor name, op JSON); none for an
  // unknown writer or a text that is not JSON, as the engine skips those lines.
  static std::optional<Line> line_at(sqlite3_stmt* st) {
    Line line;
    line.seq = sqlite3_column_int64(st, 0);
    auto kind = tw::schema::actor_kind_from_name(*text(st, 1));
    if (!kind) return std::nullopt;
    line.by = DeletedBy{*kind, *text(st, 2)};
    rapidjson::Document d;
    d.Parse(reinterpret_cast<const char*>(sqlite3_column_text(st, 3)), sqlite3_column_bytes(st, 3));
    if (d.HasParseError()) return std::nullopt;
    if (d.IsObject()) {
      auto r = d.FindMember("rows");
      if (r != d.MemberEnd() && r->value.IsArray()) {
        for (const auto& change : r->value.GetArray()) {
          if (!change.IsObject()) continue;
          auto table = change.FindMember("table");
          auto id = change.FindMember("id");
          if (table == change.MemberEnd() || id == change.MemberEnd() || !table->value.IsString() ||
              !id->value.IsString()) {
            continue;
          }
          line.rows.emplace_back(std::string(table->value.GetString(), table->value.GetStringLength()),
                                 std::string(id->value.GetString(), id->value.GetStringLength()));
        }
      }
    }
    return line;
  }

  static void by_seq(std::vector<Line>& lines) {
    std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.seq < b.seq; });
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
    // Where each item's deleter is looked for: the table and id that a line must name, and the
    // statement (by entry, by collection, or the batch read) that finds its lines.
    enum class Source { entry, collection, batch };
    struct Wanted {
      std::string table, id, scope;
      Source source;
    };
    std::vector<Wanted> wanted;
    wanted.reserve(out.size());
    std::set<int64_t> times;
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
      Wanted w;
      w.table = item.went_with ? "entry" : item.kind == "globalCollection" ? "global_collection" : item.kind;
      w.id = item.went_with ? *item.went_with : item.id;
      if (w.table == "entry") {
        w.source = Source::entry, w.scope = w.id;
      } else if (item.kind == "collection") {
        w.source = Source::collection, w.scope = item.id;
      } else if (item.kind == "property" && item.collection_id) {
        w.source = Source::collection, w.scope = *item.collection_id;
      } else {
        w.source = Source::batch;
        times.insert(item.deleted_at);
      }
      wanted.push_back(std::move(w));
    }

    // One read of every line at the batch items' times, grouped by time in seq order.
    std::unordered_map<int64_t, std::vector<Line>> batch;
    if (!times.empty()) {
      std::string placeholders;
      for (size_t i = 0; i < times.size(); ++i) placeholders += i == 0 ? "?" : ", ?";
      sqlite3_stmt* st = tw::bench::prepare(
          db, fmt::format("SELECT seq, actor_kind, actor_name, op_json, at FROM main.log WHERE at IN ({})", placeholders));
      int i = 0;
      for (const int64_t t : times) sqlite3_bind_int64(st, ++i, t);
      while (next_row(st)) {
        if (auto line = line_at(st)) batch[sqlite3_column_int64(st, 4)].push_back(std::move(*line));
      }
      sqlite3_finalize(st);
      for (auto& [at, lines] : batch) by_seq(lines);
    }

    std::map<std::tuple<Source, std::string, int64_t>, std::vector<Line>> scoped;
    std::map<std::tuple<std::string, std::string, int64_t>, std::optional<DeletedBy>> memo;
    for (size_t k = 0; k < out.size(); ++k) {
      TrashItem& item = out[k];
      const Wanted& w = wanted[k];
      auto key = std::tuple{w.table, w.id, item.deleted_at};
      if (auto found = memo.find(key); found != memo.end()) {
        item.deleted_by = found->second;
        continue;
      }
      const std::vector<Line>* lines = nullptr;
      if (w.source == Source::batch) {
        auto b = batch.find(item.deleted_at);
        if (b != batch.end()) lines = &b->second;
      } else {
        auto scope_key = std::tuple{w.source, w.scope, item.deleted_at};
        auto s = scoped.find(scope_key);
        if (s == scoped.end()) {
          sqlite3_stmt* st = w.source == Source::entry ? by_entry : by_collection;
          bind_borrowed(st, 1, w.scope);
          sqlite3_bind_int64(st, 2, item.deleted_at);
          std::vector<Line> found;
          while (next_row(st)) {
            if (auto line = line_at(st)) found.push_back(std::move(*line));
          }
          sqlite3_reset(st);
          by_seq(found);
          s = scoped.emplace(std::move(scope_key), std::move(found)).first;
        }
        lines = &s->second;
      }
      std::optional<DeletedBy> by;
      if (lines) {
        for (const Line& line : *lines) {
          if (std::find(line.rows.begin(), line.rows.end(), std::pair{w.table, w.id}) != line.rows.end()) {
            by = line.by;
            break;
          }
        }
      }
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
