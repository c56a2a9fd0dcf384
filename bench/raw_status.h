// The reads of `twk status` done on SQLCipher alone, for the start-up benchmark's raw side: the
// minimal program (raw_status_program.cpp) and the same steps in-process (cli_bench.cpp) share
// them, so that both do one piece of work.
//
// What status shows of the data folder: the device id, how many collections, entries and chats
// the person's account holds (entries and chats in main.sqlite and in locked.sqlite), the newest
// log line of either file, and whether the locked side is open and by which key. So the raw side
// opens main.sqlite, reads the folder's key file (locked.key: the locked key id, a colon, the key
// in hex) and checks its id against the one main.sqlite records, attaches locked.sqlite with that
// key, and in one read transaction counts the three tables and reads the newest seq of both logs.
// It leaves out what the engine adds around the same reads: the schema version and the upgrade
// check of both files, the session lock, the second connection, the owner and mode checks of the
// key file, the key's search in the parent folder and the credential store, the pointer file and
// the other sections of the answer (cloud, folder, updates). Errors throw std::runtime_error with
// SQLite's message or what was missing.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tw::bench {

struct RawStatus {
  std::string device;
  long long collections = 0, entries = 0, chats = 0, last_change = 0;
  bool locked = false;
  std::string key_file;  // the file the locked key came from, when the locked side is open
};

// An open connection, closed when this goes.
class RawStatusDb {
 public:
  RawStatusDb() = default;
  RawStatusDb(const RawStatusDb&) = delete;
  RawStatusDb& operator=(const RawStatusDb&) = delete;
  ~RawStatusDb() { sqlite3_close(db_); }

  sqlite3*& handle() { return db_; }
  sqlite3* get() const { return db_; }
  std::string device;
  bool locked = false;
  std::string key_file;

 private:
  sqlite3* db_ = nullptr;
};

namespace raw_status_detail {

[[noreturn]] inline void failed(sqlite3* db, std::string_view what) {
  throw std::runtime_error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

inline void run(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) failed(db, sql);
}

// The first column of the single row of `sql` (with `bound` at ?1 when given) as text, or empty
// when there is no row or it is NULL.
inline std::string text_of(sqlite3* db, const char* sql, std::string_view bound = {}) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) failed(db, sql);
  if (!bound.empty()) sqlite3_bind_text(st, 1, bound.data(), static_cast<int>(bound.size()), SQLITE_TRANSIENT);
  std::string out;
  const int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW && sqlite3_column_text(st, 0) != nullptr) {
    out.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
               static_cast<size_t>(sqlite3_column_bytes(st, 0)));
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) failed(db, sql);
  return out;
}

inline std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\r' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace raw_status_detail

// Opens `folder`'s main.sqlite read-only and attaches its locked.sqlite when the key file holds
// the key of the id main.sqlite records.
inline void open_raw_status(const std::string& folder, RawStatusDb& out) {
  using namespace raw_status_detail;
  const std::string main_path = folder + "/main.sqlite";
  if (sqlite3_open_v2(main_path.c_str(), &out.handle(), SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    failed(out.get(), main_path);
  }
  sqlite3* db = out.get();
  out.device = text_of(db, "SELECT value FROM main.meta WHERE key = ?1", "device_id");
  const std::string key_id = text_of(db, "SELECT value FROM main.meta WHERE key = ?1", "locked_key_id");
  const std::string key_path = folder + "/locked.key";
  std::string content;
  if (std::FILE* f = std::fopen(key_path.c_str(), "rb")) {
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) content.append(buf, n);
    std::fclose(f);
  }
  const std::string_view text = trimmed(content);
  const size_t colon = text.find(':');
  if (key_id.empty() || colon == std::string_view::npos || text.substr(0, colon) != key_id) return;
  const std::string attach = "ATTACH DATABASE ?1 AS locked KEY ?2";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, attach.c_str(), -1, &st, nullptr) != SQLITE_OK) failed(db, attach);
  const std::string locked_path = folder + "/locked.sqlite";
  const std::string key = "x'" + std::string(text.substr(colon + 1)) + "'";
  sqlite3_bind_text(st, 1, locked_path.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, key.c_str(), -1, SQLITE_TRANSIENT);
  const int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) failed(db, "attaching locked.sqlite");
  out.locked = true;
  out.key_file = key_path;
}

// The counts and the newest log line, in one read transaction.
inline RawStatus read_raw_status(RawStatusDb& db) {
  using namespace raw_status_detail;
  RawStatus out;
  out.device = db.device;
  out.locked = db.locked;
  out.key_file = db.key_file;
  sqlite3* conn = db.get();
  const char* sql =
      db.locked ? "SELECT (SELECT count(*) FROM main.collection), "
                  "(SELECT count(*) FROM main.entry) + (SELECT count(*) FROM locked.entry), "
                  "(SELECT count(*) FROM main.chat) + (SELECT count(*) FROM locked.chat), "
                  "max(coalesce((SELECT max(seq) FROM main.log), 0), coalesce((SELECT max(seq) FROM locked.log), 0))"
                : "SELECT (SELECT count(*) FROM main.collection), (SELECT count(*) FROM main.entry), "
                  "(SELECT count(*) FROM main.chat), coalesce((SELECT max(seq) FROM main.log), 0)";
  run(conn, "BEGIN");
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(conn, sql, -1, &st, nullptr) != SQLITE_OK) failed(conn, sql);
  if (sqlite3_step(st) != SQLITE_ROW) {
    sqlite3_finalize(st);
    failed(conn, sql);
  }
  out.collections = sqlite3_column_int64(st, 0);
  out.entries = sqlite3_column_int64(st, 1);
  out.chats = sqlite3_column_int64(st, 2);
  out.last_change = sqlite3_column_int64(st, 3);
  sqlite3_finalize(st);
  run(conn, "COMMIT");
  return out;
}

// The summary as status prints it, key by key.
inline void print_raw_status(const RawStatus& s, const std::string& folder, std::FILE* out) {
  std::fprintf(out, "chats: %lld\ncollections: %lld\ndata_folder: %s\ndevice: %s\nentries: %lld\nlast_change: %lld\n",
               s.chats, s.collections, folder.c_str(), s.device.c_str(), s.entries, s.last_change);
  if (s.locked) {
    std::fprintf(out, "locked:\n  available: true\n  key: key file\n  key_file: %s\n", s.key_file.c_str());
  } else {
    std::fputs("locked:\n  available: false\n", out);
  }
}

}  // namespace tw::bench
