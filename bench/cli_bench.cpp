// The twk program from the outside, beside the raw work underneath:
//   - 1,000 MCP tools/call requests of a read tool through a pipe to a running `twk mcp`
//     (p50, p99 of the round trip) beside the same request answered in-process;
//   - start to first output of a fresh `twk --version` beside a minimal program printing one line
//     (target: within 2x);
//   - start to first output of `twk status` on a 10,000-entry folder beside a minimal SQLCipher
//     program doing the reads status does (bench/raw_status.h: the three counts over main.sqlite
//     and the attached locked.sqlite, the newest log line, the device and the locked key; target:
//     within 3x), and those reads in-process with open, read and print reported apart;
//   - the same for accounts of books (bench/book_account.h) of 300, 3,000 and 30,000 entries:
//     `twk status` beside the raw status program, `twk search walk` beside one FTS5 statement
//     ranking with bm25 (raw_search_program.cpp), `twk read` of the book whose notes are a 200 kB
//     page beside the plain read of its rows (raw_read_program.cpp), and the first page of
//     `twk entries` beside the raw page program (raw_page_program.cpp); target: within 2x.
// The latencies are collected per call and reported as counters (milliseconds): medians of wall
// time to the first output byte and of the whole process's CPU time, ours and raw, and their
// ratio, the two sides' runs taking turns so that both see the same machine. Both programs run
// from copies, as installed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_support.h"
#include "bench/book_account.h"
#include "bench/process_runs.h"
#include "bench/raw_status.h"
#include "core/json/write.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/twk/mcp/mcp_server.h"

namespace {

using namespace tw::core;
using namespace tw::bench;

constexpr int kEntries = 10000;
constexpr int kPerBatch = 500;
constexpr int kCalls = 1000;
const std::string kCall = R"({"id":1,"method":"tools/call","params":{"name":"list_trash","arguments":{"limit":50}}})";

// The programs as installed: copies of the linker's output files in a temporary folder, removed
// at exit (process_runs.h says why the linker's own file would be measured slower).
struct Programs {
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / fmt::format("twk-cli-bench-programs-{}", ::getpid());
  std::string twk = tw::bench::installed_copy(TWK_PROGRAM, folder / "ours");
  std::string raw_status = tw::bench::installed_copy(TWK_RAW_STATUS_PROGRAM, folder / "raw");
  std::string raw_search = tw::bench::installed_copy(TWK_RAW_SEARCH_PROGRAM, folder / "raw");
  std::string raw_read = tw::bench::installed_copy(TWK_RAW_READ_PROGRAM, folder / "raw");
  std::string raw_page = tw::bench::installed_copy(TWK_RAW_PAGE_PROGRAM, folder / "raw");
  Programs() = default;
  Programs(const Programs&) = delete;
  Programs& operator=(const Programs&) = delete;
  ~Programs() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

const Programs& programs() {
  static const Programs copies;
  return copies;
}

std::string id_of(char kind, int n) { return fmt::format("0189{}000-0000-7000-8000-{:012}", kind, n); }

// A folder with 20 collections (5 in the Trash) and 10,000 entries, written through the engine.
struct StatusFolder : Folder {
  StatusFolder() : Folder(Background::run) {
    const Actor me = Actor::user(engine->device_id());
    std::vector<Command> setup;
    for (int c = 0; c < 20; ++c) {
      setup.push_back(command(fmt::format(R"({{"op":"createCollection","id":"{}","name":"Collection {}"}})", id_of('c', c), c)));
    }
    apply(me, std::move(setup));
    for (int first = 0; first < kEntries; first += kPerBatch) {
      std::vector<Command> batch;
      for (int i = first; i < first + kPerBatch; ++i) {
        batch.push_back(command(fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Day {}"}})",
                                            id_of('e', i), id_of('c', i % 15), i)));
      }
      apply(me, std::move(batch));
    }
    std::vector<Command> trash;
    for (int c = 15; c < 20; ++c) trash.push_back(command(fmt::format(R"({{"op":"deleteCollection","id":"{}"}})", id_of('c', c))));
    apply(me, std::move(trash));
    engine->close();
  }
  void apply(const Actor& me, std::vector<Command> commands) {
    auto r = apply_commands(*engine, me, std::nullopt, std::move(commands));
    if (!r) throw std::runtime_error(r.error().text());
  }
  std::string path() const { return engine->folder().string(); }
};

StatusFolder& status_folder() {
  static StatusFolder f;
  return f;
}

// Reads up to and including the next line end.
std::string read_line(int fd, std::string& pending) {
  for (;;) {
    if (const size_t nl = pending.find('\n'); nl != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      return line;
    }
    char buf[65536];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) throw std::runtime_error("the child closed its output");
    pending.append(buf, static_cast<size_t>(n));
  }
}

void report(benchmark::State& state, const std::vector<double>& latencies) {
  state.counters["p50_ms"] = percentile(latencies, 0.5);
  state.counters["p99_ms"] = percentile(latencies, 0.99);
}

void McpToolsCallThroughPipe(benchmark::State& state) {
  StatusFolder& f = status_folder();
  Child c = spawn({programs().twk, "mcp"}, f.path());
  std::string pending;
  const std::string line = kCall + "\n";
  std::vector<double> latencies;
  for (auto _ : state) {
    latencies.clear();
    for (int i = 0; i < kCalls; ++i) {
      const auto start = Clock::now();
      if (write(c.in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) throw std::runtime_error("write");
      benchmark::DoNotOptimize(read_line(c.out, pending));
      latencies.push_back(ms(Clock::now() - start));
    }
  }
  report(state, latencies);
  finish(c);
}
BENCHMARK(McpToolsCallThroughPipe)->Iterations(1)->Unit(benchmark::kMillisecond);

void McpToolsCallInProcess(benchmark::State& state) {
  StatusFolder& f = status_folder();
  auto engine = Engine::open_at({f.path(), std::nullopt});
  if (!engine) throw std::runtime_error(engine.error().text());
  auto shared = std::make_shared<Engine>(std::move(*engine));
  tw::cli::McpServer server = tw::cli::McpServer::make(shared, shared->device_id(), false);
  std::vector<double> latencies;
  for (auto _ : state) {
    latencies.clear();
    for (int i = 0; i < kCalls; ++i) {
      const auto start = Clock::now();
      auto answer = tw::cli::mcp_handle_line(server, kCall);
      benchmark::DoNotOptimize(tw::json::to_text(*answer));
      latencies.push_back(ms(Clock::now() - start));
    }
  }
  report(state, latencies);
  shared->close();
}
BENCHMARK(McpToolsCallInProcess)->Iterations(1)->Unit(benchmark::kMillisecond);

struct Starts {
  std::vector<double> wall_ms;  // start to the first byte on standard output
  std::vector<double> cpu_ms;   // the whole process
};

// One fresh process of `args`: start to its first output byte, and its CPU time.
void first_output(const std::vector<std::string>& args, const std::string& data_dir, Starts& out) {
  const auto start = Clock::now();
  Child c = spawn(args, data_dir);
  char byte = 0;
  if (read(c.out, &byte, 1) != 1) throw std::runtime_error(args[0] + " printed nothing");
  out.wall_ms.push_back(ms(Clock::now() - start));
  out.cpu_ms.push_back(finish(c));
}

// `runs` fresh starts of ours and of the raw program, taking turns, reported as medians with the
// ratio of the wall times beside its target.
void compare_starts_in(benchmark::State& state, const std::string& dir, const std::vector<std::string>& ours,
                       const std::vector<std::string>& raw, int runs, double target) {
  Starts o, r;
  for (auto _ : state) {
    for (int i = 0; i < runs; ++i) {
      first_output(ours, dir, o);
      first_output(raw, dir, r);
    }
  }
  state.counters["wall_ms"] = percentile(o.wall_ms, 0.5);
  state.counters["cpu_ms"] = percentile(o.cpu_ms, 0.5);
  state.counters["raw_wall_ms"] = percentile(r.wall_ms, 0.5);
  state.counters["raw_cpu_ms"] = percentile(r.cpu_ms, 0.5);
  state.counters["ratio"] = percentile(o.wall_ms, 0.5) / percentile(r.wall_ms, 0.5);
  state.counters["cpu_ratio"] = percentile(o.cpu_ms, 0.5) / percentile(r.cpu_ms, 0.5);
  state.counters["target"] = target;
}

void compare_starts(benchmark::State& state, const std::vector<std::string>& ours, const std::vector<std::string>& raw,
                    int runs, double target) {
  compare_starts_in(state, status_folder().path(), ours, raw, runs, target);
}

void TwkVersionStart(benchmark::State& state) {
  compare_starts(state, {programs().twk, "--version"}, {"/bin/echo", "twk 0.1.6"}, 50, 2.0);
}
BENCHMARK(TwkVersionStart)->Iterations(1)->Unit(benchmark::kMillisecond);

// The whole standard output of one fresh run of `args`.
std::string output_of(const std::vector<std::string>& args, const std::string& data_dir) {
  Child c = spawn(args, data_dir);
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = read(c.out, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  finish(c);
  return out;
}

// The top-level lines of a printed summary whose key is one of `keys`, in the order printed.
std::string summary_lines(const std::string& text, std::span<const std::string_view> keys) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line(text.data() + at, end - at);
    for (const std::string_view key : keys) {
      if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
        out.append(line).push_back('\n');
      }
    }
    at = end + 1;
  }
  return out;
}

// Both programs must show the same device, counts and newest change, or the pair compares
// nothing: the raw side would be doing other work, or twk would not have read the folder.
void check_same_status(const std::string& folder, int entries = kEntries) {
  static constexpr std::string_view kKeys[] = {"chats", "collections", "device", "entries", "last_change"};
  const std::string ours = summary_lines(output_of({programs().twk, "status"}, folder), kKeys);
  const std::string raw = summary_lines(output_of({programs().raw_status, folder}, folder), kKeys);
  if (ours != raw || ours.find(fmt::format("entries: {}\n", entries)) == std::string::npos) {
    throw std::runtime_error(fmt::format("twk status shows\n{}and the raw program\n{}", ours, raw));
  }
}

void TwkStatusStart(benchmark::State& state) {
  check_same_status(status_folder().path());
  compare_starts(state, {programs().twk, "status"}, {programs().raw_status, status_folder().path()}, 20,
                 3.0);
}
BENCHMARK(TwkStatusStart)->Iterations(1)->Unit(benchmark::kMillisecond);

// The raw status program's steps in-process on a plain SQLCipher connection, its open (with the
// locked file attached), reads and printing timed apart: what `twk status` reads (the three
// counts over both files, the newest log line, the device and the locked side's key), then the
// printed summary.
void RawStatusReads(benchmark::State& state) {
  const std::string folder = status_folder().path();
  std::vector<double> open_ms, read_ms, print_ms, total_ms;
  for (auto _ : state) {
    for (int run = 0; run < 20; ++run) {
      const auto t0 = Clock::now();
      RawStatus status;
      Clock::time_point t1, t2;
      {
        RawStatusDb db;
        open_raw_status(folder, db);
        if (!db.locked) throw std::runtime_error("the raw side did not open the locked file");
        t1 = Clock::now();
        status = read_raw_status(db);
      }
      t2 = Clock::now();
      std::FILE* null = std::fopen("/dev/null", "w");
      print_raw_status(status, folder, null);
      std::fclose(null);
      const auto t3 = Clock::now();
      open_ms.push_back(ms(t1 - t0));
      read_ms.push_back(ms(t2 - t1));
      print_ms.push_back(ms(t3 - t2));
      total_ms.push_back(ms(t3 - t0));
    }
  }
  state.counters["open_ms"] = percentile(open_ms, 0.5);
  state.counters["read_ms"] = percentile(read_ms, 0.5);
  state.counters["print_ms"] = percentile(print_ms, 0.5);
  report(state, total_ms);
}
BENCHMARK(RawStatusReads)->Iterations(1)->Unit(benchmark::kMillisecond);

// The accounts of books: 10 shelves, every book's notes about a walk, every tenth one in the
// mountains; book 0's notes are a page of 2,000 paragraphs, about 200 kB. Written through the
// engine, the engine closed before anything is timed.
constexpr int kShelves = 10;
constexpr int kBigPageParagraphs = 2000;

std::string book_id(int kind, int n) { return fmt::format("018{}0000-0000-7000-8000-{:012}", kind, n); }

std::string book_notes(int n) {
  if (n == 0) {
    std::string page;
    for (int p = 0; p < kBigPageParagraphs; ++p) {
      page += fmt::format("Paragraph {}: the walk went on along the river, past the mill and up to the old church.\\n\\n",
                          p);
    }
    return page;
  }
  return fmt::format("Read on a long walk by the river, day {}{}.", n, n % 10 == 0 ? ", then up the mountain" : "");
}

struct BookFolder {
  Folder folder;
  std::string dir;
  explicit BookFolder(int entries) {
    seed_book_account(*folder.engine, Actor::user(folder.engine->device_id()), kShelves, entries, book_id, book_notes);
    dir = folder.engine->folder().string();
    folder.engine->close();
    folder.engine.reset();
  }
  std::string main_file() const { return dir + "/main.sqlite"; }
};

BookFolder& book_folder(int entries) {
  static std::map<int, std::unique_ptr<BookFolder>> made;
  auto& f = made[entries];
  if (!f) f = std::make_unique<BookFolder>(entries);
  return *f;
}

// The entry ids (the text in square brackets) of a printed list, in order.
std::vector<std::string> listed_ids(const std::string& text) {
  std::vector<std::string> ids;
  for (size_t at = 0; (at = text.find("[018", at)) != std::string::npos;) {
    const size_t end = text.find(']', at);
    if (end == std::string::npos) break;
    ids.push_back(text.substr(at + 1, end - at - 1));
    at = end;
  }
  return ids;
}

void BookStatusStart(benchmark::State& state) {
  const BookFolder& f = book_folder(static_cast<int>(state.range(0)));
  check_same_status(f.dir, static_cast<int>(state.range(0)));
  compare_starts_in(state, f.dir, {programs().twk, "status"}, {programs().raw_status, f.dir}, 21, 2.0);
}
BENCHMARK(BookStatusStart)->Arg(3'000)->Arg(30'000)->Iterations(1)->Unit(benchmark::kMillisecond);

// "walk" is in every book and 2,000 times in the big page; "mountain" in every tenth book.
const char* const kBookQueries[] = {"walk", "mountain"};

void BookSearchStart(benchmark::State& state) {
  const BookFolder& f = book_folder(static_cast<int>(state.range(0)));
  const char* query = kBookQueries[state.range(1)];
  const std::vector<std::string> ours{programs().twk, "search", query};
  const std::vector<std::string> raw{programs().raw_search, f.main_file(), query, "20"};
  const auto our_ids = listed_ids(output_of(ours, f.dir));
  const auto raw_ids = listed_ids(output_of(raw, f.dir));
  if (our_ids.size() != 20 || our_ids != raw_ids) {
    state.SkipWithError(fmt::format("twk search lists {} entries, the raw program {}, not the same 20", our_ids.size(),
                                    raw_ids.size()).c_str());
    return;
  }
  compare_starts_in(state, f.dir, ours, raw, 21, 2.0);
  state.SetLabel(query);
}
BENCHMARK(BookSearchStart)->ArgsProduct({{3'000, 30'000}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);

void BookReadStart(benchmark::State& state) {
  const BookFolder& f = book_folder(static_cast<int>(state.range(0)));
  const std::vector<std::string> ours{programs().twk, "read", book_id(3, 0)};
  const std::vector<std::string> raw{programs().raw_read, f.main_file(), book_id(3, 0)};
  const std::string our_text = output_of(ours, f.dir);
  const std::string raw_text = output_of(raw, f.dir);
  const std::string last = fmt::format("Paragraph {}:", kBigPageParagraphs - 1);
  if (our_text.find(last) == std::string::npos || raw_text.find(last) == std::string::npos) {
    state.SkipWithError("one side did not print the whole page");
    return;
  }
  state.counters["page_kB"] = static_cast<double>(raw_text.size()) / 1e3;
  compare_starts_in(state, f.dir, ours, raw, 21, 2.0);
}
BENCHMARK(BookReadStart)->Arg(3'000)->Arg(30'000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BookFirstPageStart(benchmark::State& state) {
  const BookFolder& f = book_folder(static_cast<int>(state.range(0)));
  const std::vector<std::string> ours{programs().twk, "entries", "Shelf 0", "-n", "50"};
  const std::vector<std::string> raw{programs().raw_page, f.main_file(), book_id(1, 0), "50"};
  const auto our_ids = listed_ids(output_of(ours, f.dir));
  const auto raw_ids = listed_ids(output_of(raw, f.dir));
  if (our_ids.empty() || our_ids != raw_ids) {
    state.SkipWithError(fmt::format("twk entries lists {} entries, the raw program {}, not the same", our_ids.size(),
                                    raw_ids.size()).c_str());
    return;
  }
  compare_starts_in(state, f.dir, ours, raw, 21, 2.0);
}
BENCHMARK(BookFirstPageStart)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
