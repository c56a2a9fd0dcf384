// The read side's entries queries on a person's journal of 3,000 and 50,000 entries (dates over
// ten years, notes of every length, numbers that seldom repeat, tags), each beside the plain SQL
// that does the same work, in the same run:
//   - `twk entries Journal -n 50` in a fresh process beside a minimal SQLCipher program reading the
//     same page with its values and the two counts the answer carries (raw_page_program.cpp says
//     what it leaves out), wall and CPU medians and their ratios (target: within 2x), and beside
//     them `twk --version`, which only starts and ends the program: its share of the page's time is
//     what loading twk and its shared libraries costs before any data is read;
//   - the page of 50 asked of an engine without a read cache (cut in SQL) and on a warm copy, beside
//     that page read in plain SQL on the engine's reader connection (an indexed ORDER BY … LIMIT 50
//     with its values, tags and sub-entries; target for the cold page: within 2x), and the filtered, sorted page on the
//     warm copy beside a plain copy of the journal kept in memory (the steady state of both sides:
//     each reads the copy it keeps), and on rows read fresh beside the same filter, sort and page
//     in plain SQL (both read the file);
//   - the whole collection loaded as filters, sorts and formulas need it, beside the collection's
//     entry, value and member rows read raw (target: within 2x), and a filtered, sorted page on
//     rows loaded fresh and from the memo of a person's query beside the same raw read, which
//     leaves the filter and the sort out.
// Then the read cache brought up to date after 1, 100 and 5,000 row changes beside loading the
// copy again, the context query of an entry with 1,000 backlinks on a budget of 500 tokens, and
// the whole-account snapshot of 50,000 entries beside the thirteen tables read by plain SQLCipher
// with the same columns, each cell copied out.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "bench/bench_support.h"
#include "bench/process_runs.h"
#include "bench/ratio_reporter.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/query/account_snapshot.h"
#include "core/tarnwick-core/query/query_engine.h"
#include "core/tarnwick-core/read/row_mappers.h"
#include "core/tarnwick-core/read/cache_refresh.h"
#include "core/tarnwick-core/read/read_cache.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace {

using namespace tw::core;
using tw::Result;
using tw::bench::Folder;

const Actor& twk() {
  static const Actor a = Actor::make(tw::schema::ActorKind::Twk, "twk", "dev");
  return a;
}
const Actor& person() {
  static const Actor a = Actor::user("dev");
  return a;
}

constexpr std::string_view kJournal = "c-journal";

// The id of the journal's `i`th entry, in the form the app gives ids.
std::string journal_entry_id(int i) { return fmt::format("01900000-0000-7000-8000-{:012}", i); }

// A person's journal, collection "Journal" with Mood (p-mood, 1 to 10 by tenths), Distance (p-km,
// kilometres by hundredths, seldom the same twice), Notes (p-notes, from a word to a page), Done
// (p-done), When (p-when, a date and time) and Tags (p-tags, up to three of twelve), and `n`
// entries spread over ten years, each made a little after its date, some values left empty.
// Written straight through the writer, seeded so that every run makes the same folder.
void seed_journal(const Folder& folder, int n) {
  folder.with_writer([&](sqlite3* db) {
    tw::bench::exec(db, "BEGIN");
    tw::bench::exec(db, fmt::format("INSERT INTO main.collection (id, name, order_key, hlc, created_at, updated_at) "
                                    "VALUES ('{}', 'Journal', 'a0', 'h', 1, 1)",
                                    kJournal));
    const std::pair<const char*, const char*> properties[] = {{"p-mood", "Mood"},   {"p-km", "Distance"},
                                                              {"p-notes", "Notes"}, {"p-done", "Done"},
                                                              {"p-when", "When"},   {"p-tags", "Tags"}};
    const char* kinds[] = {"number", "number", "text", "checkbox", "date", "tags"};
    for (size_t i = 0; i < std::size(properties); ++i) {
      tw::bench::exec(db, fmt::format("INSERT INTO main.property (id, collection_id, name, kind, order_key, hlc, "
                                      "created_at, updated_at) VALUES ('{}', '{}', '{}', '{}', 'a{}', 'h', 1, 1)",
                                      properties[i].first, kJournal, properties[i].second, kinds[i], i));
    }
    for (int t = 0; t < 12; ++t) {
      tw::bench::exec(db, fmt::format("INSERT INTO main.tag (id, name, hlc, created_at, updated_at) VALUES "
                                      "('t{}', 'Tag {}', 'h', 1, 1)",
                                      t, t));
    }
    tw::bench::Statements st(db);
    sqlite3_stmt* entry = st.prepare(
        "INSERT INTO main.entry (id, collection_id, title, date_start, hlc, created_at, updated_at) "
        "VALUES (?1, 'c-journal', ?2, ?3, 'h', ?4, ?4)");
    sqlite3_stmt* number = st.prepare("INSERT INTO main.value (entry_id, property_id, num, hlc) VALUES (?1, ?2, ?3, 'h')");
    sqlite3_stmt* text = st.prepare("INSERT INTO main.value (entry_id, property_id, text, hlc) VALUES (?1, 'p-notes', ?2, 'h')");
    sqlite3_stmt* done = st.prepare("INSERT INTO main.value (entry_id, property_id, bool, hlc) VALUES (?1, 'p-done', ?2, 'h')");
    sqlite3_stmt* when = st.prepare(
        "INSERT INTO main.value (entry_id, property_id, date_start, all_day, hlc) VALUES (?1, 'p-when', ?2, 0, 'h')");
    sqlite3_stmt* tag = st.prepare(
        "INSERT OR IGNORE INTO main.value_member (entry_id, property_id, kind, member_id, order_key, hlc) "
        "VALUES (?1, 'p-tags', 'tag', ?2, ?3, 'h')");
    static const char* const kWords[] = {"walk", "rain", "coffee", "friend", "work", "read", "book", "tired", "happy",
                                         "calm", "garden", "city", "train", "call", "mother", "plan", "late", "early",
                                         "sea", "bread", "music", "long", "quiet", "run", "market", "letter",
                                         "snow", "river", "dinner", "doctor", "film", "sister", "hill", "bike"};
    std::mt19937_64 rng(20150101);
    const auto word = [&] { return kWords[rng() % std::size(kWords)]; };
    std::normal_distribution<double> mood(6.5, 1.8);
    std::lognormal_distribution<double> km(1.6, 0.6);
    std::exponential_distribution<double> note_words(1.0 / 25);
    const int64_t start = 1420070400000;  // 2015-01-01
    for (int i = 0; i < n; ++i) {
      const std::string id = journal_entry_id(i);
      const int64_t date = start + static_cast<int64_t>(rng() % (3650ull * 86400)) * 1000;
      std::string title = word();
      for (int w = static_cast<int>(rng() % 5); w > 0; --w) title += std::string(" ") + word();
      title[0] = static_cast<char>(title[0] - 'a' + 'A');
      tw::bench::bind_text(entry, 1, id);
      tw::bench::bind_text(entry, 2, title);
      sqlite3_bind_int64(entry, 3, date);
      sqlite3_bind_int64(entry, 4, date + static_cast<int64_t>(rng() % 7200000));
      tw::bench::step(entry);
      tw::bench::bind_text(number, 1, id);
      tw::bench::bind_text(number, 2, "p-mood");
      sqlite3_bind_double(number, 3, std::round(std::clamp(mood(rng), 1.0, 10.0) * 10) / 10);
      tw::bench::step(number);
      if (rng() % 3 != 0) {
        tw::bench::bind_text(number, 1, id);
        tw::bench::bind_text(number, 2, "p-km");
        sqlite3_bind_double(number, 3, std::round(km(rng) * 100) / 100);
        tw::bench::step(number);
      }
      if (rng() % 5 != 0) {
        std::string notes = word();
        for (int w = static_cast<int>(note_words(rng)); w > 0; --w) notes += std::string(" ") + word();
        tw::bench::bind_text(text, 1, id);
        tw::bench::bind_text(text, 2, notes);
        tw::bench::step(text);
      }
      tw::bench::bind_text(done, 1, id);
      sqlite3_bind_int(done, 2, static_cast<int>(rng() % 2));
      tw::bench::step(done);
      if (rng() % 2 == 0) {
        tw::bench::bind_text(when, 1, id);
        sqlite3_bind_int64(when, 2, date + static_cast<int64_t>(rng() % 86400000));
        tw::bench::step(when);
      }
      for (int t = static_cast<int>(rng() % 4); t > 0; --t) {
        tw::bench::bind_text(tag, 1, id);
        tw::bench::bind_text(tag, 2, fmt::format("t{}", rng() % 12));
        tw::bench::bind_text(tag, 3, fmt::format("a{}", t));
        tw::bench::step(tag);
      }
    }
    tw::bench::exec(db, "COMMIT");
  });
}

struct World {
  Folder folder{tw::bench::Background::stop};
  explicit World(int n) { seed_journal(folder, n); }
  Engine& engine() { return *folder.engine; }
  std::string dir() const { return folder.engine->folder().string(); }
};

World& world(int n) {
  // Never destroyed: closing the engines from the exit handlers would run after the encryption
  // layer has shut down, and crash the run after its results are printed.
  static auto* const worlds = new std::map<int, std::unique_ptr<World>>();
  auto& w = (*worlds)[n];
  if (!w) w = std::make_unique<World>(n);
  return *w;
}

EntriesQuery plain_page() {
  EntriesQuery q;
  q.collection = std::string(kJournal);
  q.limit = 50;
  return q;
}
EntriesQuery filtered_page() {
  EntriesQuery q = plain_page();
  Filter f;
  f.field = "p-mood";
  f.op = FilterOp::Gt;
  f.value = tw::json::Value(6.0);
  q.filter = f;
  Sort s;
  s.field = "p-km";
  s.dir = SortDir::Desc;
  q.sort.push_back(s);
  return q;
}

void check(const Result<QueryAnswer>& a) {
  if (!a) throw std::runtime_error(a.error().text());
}

// `twk entries Journal -n 50` and the raw page program, each started fresh and run to its end,
// taking turns so that both meet the same machine; medians of wall and CPU time. `twk --version`
// takes its turn too: the program's start and end alone, the part of the page's time that no
// read can win back. With TWK_BASE_PROGRAM naming another build of `twk` (an earlier commit,
// say), that build's page and start take their turns in the same loop, for a before and after
// measured on the same machine at the same moment. Every program runs from a copy, as installed
// (process_runs.h says why).
void FreshProcessPage(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  const char* base_program = std::getenv("TWK_BASE_PROGRAM");
  const bool with_base = base_program != nullptr && base_program[0] != '\0';
  const std::filesystem::path programs =
      std::filesystem::temp_directory_path() / fmt::format("twk-bench-programs-{}", ::getpid());
  const std::string twk = tw::bench::installed_copy(TWK_PROGRAM, programs / "ours");
  const std::string raw_page = tw::bench::installed_copy(TWK_RAW_PAGE_PROGRAM, programs / "raw");
  const std::string base = with_base ? tw::bench::installed_copy(base_program, programs / "base") : "";
  const std::vector<std::string> ours{twk, "entries", "Journal", "-n", "50"};
  const std::vector<std::string> raw{raw_page, w.dir() + "/main.sqlite", std::string(kJournal), "50"};
  const std::vector<std::string> start{twk, "--version"};
  const std::vector<std::string> base_page{base, "entries", "Journal", "-n", "50"};
  const std::vector<std::string> base_start{base, "--version"};
  std::vector<double> wall, cpu, raw_wall, raw_cpu, start_wall, start_cpu;
  std::vector<double> base_wall, base_cpu, base_start_wall, base_start_cpu;
  const auto run = [&](const std::vector<std::string>& args, std::vector<double>& walls, std::vector<double>& cpus) {
    const auto begun = tw::bench::Clock::now();
    tw::bench::Child c = tw::bench::spawn(args, w.dir());
    cpus.push_back(tw::bench::finish(c));
    walls.push_back(tw::bench::ms(tw::bench::Clock::now() - begun));
  };
  for (auto _ : state) {
    for (int i = 0; i < 15; ++i) {
      run(ours, wall, cpu);
      run(raw, raw_wall, raw_cpu);
      run(start, start_wall, start_cpu);
      if (with_base) {
        run(base_page, base_wall, base_cpu);
        run(base_start, base_start_wall, base_start_cpu);
      }
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(programs, ignored);
  const double ow = tw::bench::percentile(wall, 0.5), oc = tw::bench::percentile(cpu, 0.5);
  const double rw = tw::bench::percentile(raw_wall, 0.5), rc = tw::bench::percentile(raw_cpu, 0.5);
  const double sw = tw::bench::percentile(start_wall, 0.5), sc = tw::bench::percentile(start_cpu, 0.5);
  state.counters["wall_ms"] = ow;
  state.counters["cpu_ms"] = oc;
  state.counters["raw_wall_ms"] = rw;
  state.counters["raw_cpu_ms"] = rc;
  state.counters["ratio"] = ow / rw;
  state.counters["cpu_ratio"] = oc / rc;
  state.counters["target"] = 2.0;
  state.counters["start_wall_ms"] = sw;
  state.counters["start_cpu_ms"] = sc;
  // The start alone beside the whole raw page: at or above 1, the target cannot be met by the
  // read, whatever it does.
  state.counters["start_ratio"] = sw / rw;
  if (with_base) {
    const double bw = tw::bench::percentile(base_wall, 0.5);
    state.counters["base_wall_ms"] = bw;
    state.counters["base_cpu_ms"] = tw::bench::percentile(base_cpu, 0.5);
    state.counters["base_ratio"] = bw / rw;
    state.counters["base_start_wall_ms"] = tw::bench::percentile(base_start_wall, 0.5);
    state.counters["base_start_cpu_ms"] = tw::bench::percentile(base_start_cpu, 0.5);
  }
}
BENCHMARK(FreshProcessPage)->Arg(3000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The page of 50 asked of the engine without a read cache, as a process's first read is.
void ColdPage(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto a = w.engine().read([&](Connection& c) { return run_query(c, twk(), plain_page(), nullptr); });
    check(a);
    benchmark::DoNotOptimize(a);
  }
}

// The same page on a warm copy: another query of the collection left the copy behind.
void WarmPage(benchmark::State& state, EntriesQuery q) {
  World& w = world(static_cast<int>(state.range(0)));
  // The first ask is cut in SQL; the same listing asked again makes the copy.
  for (int i = 0; i < 2; ++i) check(host_query(w.engine(), twk(), filtered_page()));
  for (auto _ : state) {
    auto a = host_query(w.engine(), twk(), q);
    check(a);
    benchmark::DoNotOptimize(a);
  }
}

// The raw pages' SQL: the plain page (the newest 50 entries an AI may see), the filtered, sorted
// page (Mood above 6, longest Distance first, then the listing's order) and the count of the
// entries the filtered page is cut from.
constexpr const char* kRawPageSql =
    "SELECT id, title, date_start, created_at FROM main.entry WHERE collection_id = 'c-journal' AND deleted_at IS "
    "NULL AND hidden = 0 AND (ai IS NULL OR ai = 'any') ORDER BY date_start DESC, created_at DESC, id LIMIT 50";
constexpr const char* kRawMatching =
    "FROM main.entry e JOIN main.value mood ON mood.entry_id = e.id AND mood.property_id = 'p-mood' AND mood.num > 6 "
    "LEFT JOIN main.value km ON km.entry_id = e.id AND km.property_id = 'p-km' WHERE e.collection_id = 'c-journal' "
    "AND e.deleted_at IS NULL AND e.hidden = 0 AND (e.ai IS NULL OR e.ai = 'any')";
std::string raw_filtered_page_sql() {
  return fmt::format("SELECT e.id, e.title, e.date_start {} ORDER BY km.num IS NULL, km.num DESC, e.date_start DESC, "
                     "e.created_at DESC, e.id LIMIT 50",
                     kRawMatching);
}

// The ids the first column of `sql` gives, in order.
std::vector<std::string> raw_ids(sqlite3* db, const std::string& sql) {
  tw::bench::Statements st(db);
  sqlite3_stmt* s = st.prepare(sql);
  std::vector<std::string> ids;
  while (tw::bench::next_row(s)) ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  return ids;
}

// The engine's page of `q` and the raw page of `sql` must hold the same entries in the same
// order, or the pair compares unequal work; checked once per folder size and page.
void check_same_page(World& w, const EntriesQuery& q, const std::string& sql) {
  static std::mutex mu;
  static std::set<std::pair<const World*, std::string>> checked;
  std::lock_guard guard(mu);
  if (!checked.emplace(&w, sql).second) return;
  auto answer = host_query(w.engine(), twk(), q);
  check(answer);
  std::vector<std::string> ours;
  for (const EntryView& e : std::get<EntriesAnswer>(*answer).entries) ours.push_back(e.ref.id);
  ReaderState& reader = w.engine().shared()->reader;
  std::lock_guard lock(reader.mu);
  const std::vector<std::string> raw = raw_ids(reader.conn.handle(), sql);
  if (ours != raw || raw.size() != 50) {
    throw std::runtime_error(fmt::format("the engine's page holds {} entries, the raw page {}, and they differ",
                                         ours.size(), raw.size()));
  }
}

// The page in plain SQL on the engine's reader connection, under its lock: the newest 50 entries
// an AI may see, each entry's values, member rows (its tags and relations) and sub-entries, the
// names of the collection's properties and of the tags the read-outs show, and the listed and
// held-back counts (one pass over the table, as in the raw page program), every column read. The
// answer shows each entry's tags and sub-entries, so those rows are work both sides must do. It
// leaves out the rest of what that program leaves out (finding the collection by its name, the
// locked file, the privacy rules beyond "not hidden, no AI choice other than any", date texts).
void RawPage(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  check_same_page(w, plain_page(), kRawPageSql);
  ReaderState& reader = w.engine().shared()->reader;
  std::lock_guard lock(reader.mu);
  tw::bench::Statements st(reader.conn.handle());
  sqlite3_stmt* page = st.prepare(kRawPageSql);
  sqlite3_stmt* values = st.prepare(
      "SELECT property_id, text, num, date_start, date_end, date_tz, all_day, bool, json FROM main.value WHERE "
      "entry_id = ?1");
  sqlite3_stmt* members =
      st.prepare("SELECT property_id, kind, member_id, order_key FROM main.value_member WHERE entry_id = ?1");
  sqlite3_stmt* children = st.prepare("SELECT id FROM main.entry WHERE parent_id = ?1 AND deleted_at IS NULL");
  sqlite3_stmt* properties = st.prepare(
      "SELECT id, name, kind, config_json FROM main.property WHERE collection_id = 'c-journal' AND deleted_at IS NULL");
  sqlite3_stmt* tags = st.prepare("SELECT id, name, color FROM main.tag WHERE deleted_at IS NULL");
  sqlite3_stmt* counts = st.prepare(
      "SELECT count(*), count(*) FILTER (WHERE hidden = 0 AND (ai IS NULL OR ai = 'any')) FROM main.entry WHERE "
      "+collection_id = 'c-journal' AND deleted_at IS NULL");
  const auto all_columns = [](sqlite3_stmt* s) {
    size_t bytes = 0;
    for (int c = 0; c < sqlite3_column_count(s); ++c) bytes += static_cast<size_t>(sqlite3_column_bytes(s, c));
    return bytes;
  };
  // Called through a std::function, so that a profile (callgrind's --toggle-collect) can count
  // the page's own instructions apart from the benchmark's.
  const std::function<size_t()> read_page = [&] {
    size_t bytes = 0;
    tw::bench::exec(st.db, "BEGIN");
    while (tw::bench::next_row(properties)) bytes += all_columns(properties);
    sqlite3_reset(properties);
    while (tw::bench::next_row(tags)) bytes += all_columns(tags);
    sqlite3_reset(tags);
    while (tw::bench::next_row(page)) {
      bytes += static_cast<size_t>(sqlite3_column_bytes(page, 1));
      const char* id = reinterpret_cast<const char*>(sqlite3_column_text(page, 0));
      tw::bench::bind_borrowed(values, 1, id);
      while (tw::bench::next_row(values)) {
        for (int c = 1; c < sqlite3_column_count(values); ++c) bytes += static_cast<size_t>(sqlite3_column_bytes(values, c));
      }
      sqlite3_reset(values);
      tw::bench::bind_borrowed(members, 1, id);
      while (tw::bench::next_row(members)) bytes += all_columns(members);
      sqlite3_reset(members);
      tw::bench::bind_borrowed(children, 1, id);
      while (tw::bench::next_row(children)) bytes += all_columns(children);
      sqlite3_reset(children);
    }
    sqlite3_reset(page);
    tw::bench::next_row(counts);
    bytes += static_cast<size_t>(sqlite3_column_int64(counts, 0) + sqlite3_column_int64(counts, 1));
    sqlite3_reset(counts);
    tw::bench::exec(st.db, "COMMIT");
    return bytes;
  };
  for (auto _ : state) benchmark::DoNotOptimize(read_page());
}

// The filtered, sorted page in plain SQL on the engine's reader connection: the 50 entries an AI
// may see with Mood above 6, longest Distance first (then the listing's order), each entry's
// values, and the count of the matching entries, in one read transaction. It leaves out the
// read-outs (tags, relations, date texts), the held-back count and the rules beyond "not hidden,
// no AI choice other than any".
void RawFilteredPage(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  check_same_page(w, filtered_page(), raw_filtered_page_sql());
  ReaderState& reader = w.engine().shared()->reader;
  std::lock_guard lock(reader.mu);
  tw::bench::Statements st(reader.conn.handle());
  sqlite3_stmt* page = st.prepare(raw_filtered_page_sql());
  sqlite3_stmt* values = st.prepare(
      "SELECT property_id, text, num, date_start, date_end, date_tz, all_day, bool, json FROM main.value WHERE "
      "entry_id = ?1");
  sqlite3_stmt* count = st.prepare(fmt::format("SELECT count(*) {}", kRawMatching));
  for (auto _ : state) {
    size_t bytes = 0;
    tw::bench::exec(st.db, "BEGIN");
    while (tw::bench::next_row(page)) {
      bytes += static_cast<size_t>(sqlite3_column_bytes(page, 1));
      tw::bench::bind_borrowed(values, 1, reinterpret_cast<const char*>(sqlite3_column_text(page, 0)));
      while (tw::bench::next_row(values)) {
        for (int c = 1; c < sqlite3_column_count(values); ++c) bytes += static_cast<size_t>(sqlite3_column_bytes(values, c));
      }
      sqlite3_reset(values);
    }
    sqlite3_reset(page);
    tw::bench::next_row(count);
    bytes += static_cast<size_t>(sqlite3_column_int64(count, 0));
    sqlite3_reset(count);
    tw::bench::exec(st.db, "COMMIT");
    benchmark::DoNotOptimize(bytes);
  }
}

// The filtered, sorted page from a copy the plain side keeps, as the warm page reads the copy the
// engine keeps: the journal's entries an AI may see, each with its Mood, Distance and value rows,
// read once before the timing. Each run keeps the entries with Mood above 6, picks the 50 longest
// Distance first (then the listing's order), counts the matching entries and copies the 50
// entries' values out. It leaves out the read-outs (tags, relations, date texts), the held-back
// count and the rules beyond "not hidden, no AI choice other than any", as the SQL pair does.
// The engine's warm page copies the read-outs it keeps with its copy; this side copies no member
// row at all, so the tags' names and their JSON are work only the engine's side does, and so is
// the read transaction around the query with its permission check.
struct KeptValue {
  std::string property_id;
  std::optional<std::string> text, date_tz, json;
  std::optional<double> num;
  std::optional<int64_t> date_start, date_end, all_day, flag;
};
struct KeptEntry {
  std::string id, title;
  int64_t date_start = 0, created_at = 0;
  std::optional<double> mood, km;
  std::vector<KeptValue> values;
};

std::optional<std::string> text_or_null(sqlite3_stmt* s, int c) {
  if (sqlite3_column_type(s, c) == SQLITE_NULL) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, c)), static_cast<size_t>(sqlite3_column_bytes(s, c)));
}
std::optional<double> num_or_null(sqlite3_stmt* s, int c) {
  if (sqlite3_column_type(s, c) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(s, c);
}
std::optional<int64_t> int_or_null(sqlite3_stmt* s, int c) {
  if (sqlite3_column_type(s, c) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(s, c);
}

std::vector<KeptEntry> kept_journal(World& w) {
  ReaderState& reader = w.engine().shared()->reader;
  std::lock_guard lock(reader.mu);
  tw::bench::Statements st(reader.conn.handle());
  sqlite3_stmt* rows = st.prepare(
      "SELECT e.id, e.title, e.date_start, e.created_at, mood.num, km.num FROM main.entry e LEFT JOIN main.value mood "
      "ON mood.entry_id = e.id AND mood.property_id = 'p-mood' LEFT JOIN main.value km ON km.entry_id = e.id AND "
      "km.property_id = 'p-km' WHERE e.collection_id = 'c-journal' AND e.deleted_at IS NULL AND e.hidden = 0 AND "
      "(e.ai IS NULL OR e.ai = 'any')");
  sqlite3_stmt* values = st.prepare(
      "SELECT property_id, text, num, date_start, date_end, date_tz, all_day, bool, json FROM main.value WHERE "
      "entry_id = ?1");
  std::vector<KeptEntry> out;
  tw::bench::exec(st.db, "BEGIN");
  while (tw::bench::next_row(rows)) {
    KeptEntry& e = out.emplace_back();
    e.id = *text_or_null(rows, 0);
    e.title = text_or_null(rows, 1).value_or("");
    e.date_start = sqlite3_column_int64(rows, 2);
    e.created_at = sqlite3_column_int64(rows, 3);
    e.mood = num_or_null(rows, 4);
    e.km = num_or_null(rows, 5);
    tw::bench::bind_borrowed(values, 1, e.id);
    while (tw::bench::next_row(values)) {
      e.values.push_back({*text_or_null(values, 0), text_or_null(values, 1), text_or_null(values, 5),
                          text_or_null(values, 8), num_or_null(values, 2), int_or_null(values, 3),
                          int_or_null(values, 4), int_or_null(values, 6), int_or_null(values, 7)});
    }
    sqlite3_reset(values);
  }
  tw::bench::exec(st.db, "COMMIT");
  return out;
}

// The page of the kept copy: the matching entries' count, and the 50 entries with their values.
std::pair<size_t, std::vector<KeptEntry>> kept_filtered_page(const std::vector<KeptEntry>& kept) {
  std::vector<const KeptEntry*> matching;
  for (const KeptEntry& e : kept) {
    if (e.mood && *e.mood > 6) matching.push_back(&e);
  }
  const auto before = [](const KeptEntry* a, const KeptEntry* b) {
    if (a->km.has_value() != b->km.has_value()) return a->km.has_value();
    if (a->km && *a->km != *b->km) return *a->km > *b->km;
    if (a->date_start != b->date_start) return a->date_start > b->date_start;
    if (a->created_at != b->created_at) return a->created_at > b->created_at;
    return a->id < b->id;
  };
  const size_t n = std::min<size_t>(50, matching.size());
  std::partial_sort(matching.begin(), matching.begin() + static_cast<std::ptrdiff_t>(n), matching.end(), before);
  std::vector<KeptEntry> page;
  page.reserve(n);
  for (size_t i = 0; i < n; ++i) page.push_back(*matching[i]);
  return {matching.size(), std::move(page)};
}

void RawFilteredPageKept(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  const std::vector<KeptEntry> kept = kept_journal(w);
  {
    auto answer = host_query(w.engine(), twk(), filtered_page());
    check(answer);
    const EntriesAnswer& ours = std::get<EntriesAnswer>(*answer);
    const auto [total, page] = kept_filtered_page(kept);
    bool same = ours.entries.size() == page.size();
    for (size_t i = 0; same && i < page.size(); ++i) same = ours.entries[i].ref.id == page[i].id;
    if (!same || page.size() != 50) throw std::runtime_error("the engine's filtered page and the kept copy's differ");
  }
  for (auto _ : state) benchmark::DoNotOptimize(kept_filtered_page(kept));
}

BENCHMARK(ColdPage)->Arg(3000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WarmPage, plain, plain_page())->Arg(3000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WarmPage, filtered_sorted, filtered_page())->Arg(3000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(RawPage)->Arg(3000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(RawFilteredPage)->Arg(3000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(RawFilteredPageKept)->Arg(3000)->Arg(50000)->Unit(benchmark::kMillisecond);

// Items are entries, so that the rate shows how a fresh load grows from 3,000 to 50,000.
void ColdLoad(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  const std::vector<std::string> key{std::string(kJournal)};
  for (auto _ : state) {
    auto rows = w.engine().read([&](Connection& c) { return load_read_rows(c, RowSelection::collections(key), true, twk()); });
    if (!rows) throw std::runtime_error(rows.error().text());
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void EntriesFresh(benchmark::State& state, EntriesQuery q) {
  World& w = world(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto a = w.engine().read([&](Connection& c) { return run_query(c, twk(), q, nullptr); });
    check(a);
    benchmark::DoNotOptimize(a);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void EntriesFromMemo(benchmark::State& state, EntriesQuery q) {
  World& w = world(static_cast<int>(state.range(0)));
  for (int i = 0; i < 2; ++i) check(host_query(w.engine(), person(), q));
  for (auto _ : state) {
    auto a = host_query(w.engine(), person(), q);
    check(a);
    benchmark::DoNotOptimize(a);
  }
}

// One cell of a table read raw: what SQLite holds, copied out.
using RawCell = std::variant<std::monostate, int64_t, double, std::string>;

// Every row of `sql`, each column copied out as SQLite gives it.
size_t raw_table(sqlite3* db, const std::string& sql, std::vector<std::vector<RawCell>>& out) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db));
  const size_t before = out.size();
  while (tw::bench::next_row(st)) {
    std::vector<RawCell>& row = out.emplace_back();
    const int n = sqlite3_column_count(st);
    row.reserve(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) {
      switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER:
          row.emplace_back(static_cast<int64_t>(sqlite3_column_int64(st, c)));
          break;
        case SQLITE_FLOAT:
          row.emplace_back(sqlite3_column_double(st, c));
          break;
        case SQLITE_NULL:
          row.emplace_back();
          break;
        default:
          row.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                       static_cast<size_t>(sqlite3_column_bytes(st, c))));
      }
    }
  }
  sqlite3_finalize(st);
  return out.size() - before;
}

// The collection's rows read by plain SQLCipher: every column of the entry, value and member rows
// of the collection, on the engine's reader connection, under its lock, each cell copied out, as
// a program that keeps the collection in memory must (the engine's load keeps them as records,
// with its maps by id). It leaves out the maps, the members' order and the children index, and
// the reads the load makes beside these three: the collection, property, tag and attachment
// tables, the look-up of sub-entries and the documents. It copies the value and member rows'
// clocks (hlc), which the load does not keep.
void RawCollectionRows(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  ReaderState& reader = w.engine().shared()->reader;
  std::lock_guard lock(reader.mu);
  const std::string sqls[] = {
      "SELECT id, collection_id, parent_id, title, icon, date_start, date_end, date_tz, all_day, banner_json, ai, "
      "hidden, order_key, hlc, created_at, updated_at, deleted_at FROM entry WHERE collection_id = 'c-journal'",
      "SELECT entry_id, property_id, text, num, date_start, date_end, date_tz, all_day, bool, json, hlc FROM value "
      "WHERE entry_id IN (SELECT id FROM entry WHERE collection_id = 'c-journal')",
      "SELECT entry_id, property_id, kind, member_id, order_key, hlc FROM value_member WHERE entry_id IN (SELECT id "
      "FROM entry WHERE collection_id = 'c-journal')"};
  for (auto _ : state) {
    std::vector<std::vector<RawCell>> tables[3];
    size_t rows = 0;
    tw::bench::exec(reader.conn.handle(), "BEGIN");
    for (size_t t = 0; t < 3; ++t) rows += raw_table(reader.conn.handle(), sqls[t], tables[t]);
    tw::bench::exec(reader.conn.handle(), "COMMIT");
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(ColdLoad)->Arg(3000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EntriesFresh, filtered_sorted, filtered_page())
    ->Arg(3000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EntriesFromMemo, filtered_sorted, filtered_page())
    ->Arg(3000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(RawCollectionRows)->Arg(3000)->Arg(50000)->Unit(benchmark::kMillisecond);

// A copy of the journal (3,000 entries) brought up to date after about `changes` row changes
// (each value set through the write path changes the value row and the entry's row), written
// before each round, beside loading the copy again.
void CacheAfterChanges(benchmark::State& state, bool refresh) {
  World& w = world(3000);
  const int changes = static_cast<int>(state.range(0));
  const std::vector<std::string> key{std::string(kJournal)};
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Command> batch;
    for (int i = 0; i < std::max(1, changes / 2); ++i)
      batch.push_back(tw::bench::command(fmt::format(
          R"({{"op":"setValue","entryId":"{}","propertyId":"p-mood","value":{{"num":{}}}}})", journal_entry_id(i),
          (round + i) % 10 + 1)));
    ++round;
    CachedRows copy;
    auto made = w.engine().read([&](Connection& c) -> Result<bool> {
      auto seq = max_log_seq(c);
      if (!seq) return std::unexpected(seq.error());
      auto rows = load_read_rows(c, RowSelection::collections(key), true, person());
      if (!rows) return std::unexpected(rows.error());
      copy.key = key;
      copy.rows = std::move(*rows);
      copy.seq = *seq;
      return true;
    });
    if (!made) throw std::runtime_error(made.error().text());
    auto applied = apply_commands(w.engine(), person(), std::nullopt, std::move(batch));
    if (!applied) throw std::runtime_error(applied.error().text());
    state.ResumeTiming();
    auto r = w.engine().read([&](Connection& c) -> Result<bool> {
      auto seq = max_log_seq(c);
      if (!seq) return std::unexpected(seq.error());
      if (refresh) {
        auto done = refresh_from_log(copy, c, *seq);
        if (!done) return std::unexpected(done.error());
        return *done == RefreshOutcome::Done;
      }
      auto rows = load_read_rows(c, RowSelection::collections(key), true, person());
      if (!rows) return std::unexpected(rows.error());
      copy.rows = std::move(*rows);
      return true;
    });
    if (!r || !*r) throw std::runtime_error("the copy was not brought up to date");
  }
}
BENCHMARK_CAPTURE(CacheAfterChanges, refresh, true)
    ->Arg(2)
    ->Arg(100)
    ->Arg(5000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CacheAfterChanges, reload, false)
    ->Arg(2)
    ->Arg(100)
    ->Arg(5000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// An entry that 1,000 others point at, read with its context on a budget of 500 tokens: the
// answer is measured again after every item it sheds.
void ContextThousandBacklinks(benchmark::State& state) {
  static World* w = [] {
    auto* made = new World(1001);
    made->folder.seed(
        fmt::format("INSERT INTO main.property (id, collection_id, name, kind, config_json, order_key, hlc, created_at, "
                    "updated_at) VALUES ('r', 'c-journal', 'Points at', 'relation', '{{}}', 'b0', 'h', 1, 1);"
                    "INSERT INTO main.value_member (entry_id, property_id, kind, member_id, order_key, hlc) "
                    "SELECT id, 'r', 'relation', '{0}', 'a0', 'h' FROM main.entry WHERE id <> '{0}';",
                    journal_entry_id(0)));
    return made;
  }();
  for (auto _ : state) {
    ContextQuery q;
    q.id = journal_entry_id(0);
    q.max_tokens = 500;
    auto a = host_query(w->engine(), twk(), q);
    check(a);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(ContextThousandBacklinks)->Unit(benchmark::kMillisecond);

void SnapshotPerson(benchmark::State& state) {
  World& w = world(50000);
  for (auto _ : state) {
    auto s = host_snapshot(w.engine(), person());
    if (!s) throw std::runtime_error(s.error().text());
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(SnapshotPerson)->Unit(benchmark::kMillisecond);

// The thirteen tables the snapshot reads, every column the snapshot maps, read by plain SQLCipher in
// one read transaction on the engine's reader connection and copied out cell by cell. It leaves
// out what the snapshot makes of the cells: typed records, settings and configurations parsed
// from their JSON, and the privacy rules.
void RawThirteenTables(benchmark::State& state) {
  World& w = world(50000);
  ReaderState& reader = w.engine().shared()->reader;
  std::lock_guard lock(reader.mu);
  sqlite3* db = reader.conn.handle();
  const std::string tables[] = {
      fmt::format("SELECT {} FROM collection ORDER BY order_key, id", kCollectionColumns),
      fmt::format("SELECT {} FROM property ORDER BY collection_id, order_key", kPropertyColumns),
      fmt::format("SELECT {} FROM entry", kEntryColumns),
      fmt::format("SELECT {} FROM value", kValueColumns),
      fmt::format("SELECT {} FROM value_member", kValueMemberColumns),
      fmt::format("SELECT {} FROM tag", kTagColumns),
      fmt::format("SELECT {} FROM property_tag", kPropertyTagColumns),
      fmt::format("SELECT {} FROM document", kDocumentColumns),
      fmt::format("SELECT {} FROM global_collection ORDER BY order_key", kGlobalCollectionColumns),
      fmt::format("SELECT {} FROM setting", kSettingColumns),
      fmt::format("SELECT {} FROM attachment", kAttachmentColumns),
      fmt::format("SELECT {} FROM chat", kChatColumns),
      fmt::format("SELECT {} FROM chat_message ORDER BY chat_id, created_at", kChatMessageColumns)};
  for (auto _ : state) {
    tw::bench::exec(db, "BEGIN");
    size_t n = 0;
    for (const std::string& sql : tables) {
      std::vector<std::vector<RawCell>> rows;
      n += raw_table(db, sql, rows);
      benchmark::DoNotOptimize(rows);
    }
    tw::bench::exec(db, "COMMIT");
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(RawThirteenTables)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<tw::bench::RatioPair> pairs;
  for (const char* n : {"3000", "50000"}) {
    const std::string at = std::string("/") + n;
    pairs.push_back({fmt::format("cold page of 50 at {} entries, ours / plain SQL", n), "ColdPage" + at, "RawPage" + at, 2});
    pairs.push_back({fmt::format("warm page of 50 at {} entries, ours / plain SQL", n), "WarmPage/plain" + at,
                     "RawPage" + at, 2});
    pairs.push_back({fmt::format("warm filtered, sorted page of 50 at {} entries, ours / a plain copy kept in memory", n),
                     "WarmPage/filtered_sorted" + at, "RawFilteredPageKept" + at, 2});
    pairs.push_back({fmt::format("whole collection loaded at {} entries, ours / its rows raw", n), "ColdLoad" + at,
                     "RawCollectionRows" + at, 2});
    // A page from rows read from the file beside the same page in SQL, which reads the file too;
    // the warm page reads a copy kept in memory, so its pair is the plain copy kept in memory.
    pairs.push_back({fmt::format("filtered, sorted page on fresh rows at {} entries, ours / plain SQL", n),
                     "EntriesFresh/filtered_sorted" + at, "RawFilteredPage" + at, 2});
    pairs.push_back({fmt::format("filtered, sorted page on fresh rows at {} entries, ours / the rows raw (no filter, "
                                 "no sort)",
                                 n),
                     "EntriesFresh/filtered_sorted" + at, "RawCollectionRows" + at, 2});
  }
  pairs.push_back({"whole-account snapshot at 50000 entries, ours / thirteen tables in plain SQL", "SnapshotPerson",
                   "RawThirteenTables", 2});
  return tw::bench::run_with_ratios(argc, argv, std::move(pairs));
}
