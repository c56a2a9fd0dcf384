// The raw side of `twk status` in the command-line benchmark: a minimal program on SQLCipher
// alone, started fresh as `twk` is. It opens the main.sqlite it is given, reads every table of
// the account (every column of every row) and the newest log line in one read transaction, and
// prints what it counted. It links nothing of ours, so its start-up is the floor a program on
// the same storage pays.
#include <sqlite3.h>

#include <cstdio>
#include <string>

namespace {

int failed(sqlite3* db) {
  std::fprintf(stderr, "twk_raw_status: %s\n", sqlite3_errmsg(db));
  sqlite3_close(db);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: twk_raw_status <main.sqlite>\n", stderr);
    return 2;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return failed(db);
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return failed(db);
  long long collections = 0, entries = 0, chats = 0, last = 0;
  size_t bytes = 0;  // printed, so that no column read can be left out
  for (const char* table : {"collection", "property", "entry", "value", "value_member", "tag", "property_tag",
                            "document", "global_collection", "setting", "attachment", "chat", "chat_message"}) {
    const std::string sql = std::string("SELECT * FROM main.") + table;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return failed(db);
    long long rows = 0;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      for (int col = 0; col < sqlite3_column_count(st); ++col) {
        if (sqlite3_column_text(st, col) != nullptr) bytes += static_cast<size_t>(sqlite3_column_bytes(st, col));
      }
      ++rows;
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return failed(db);
    const std::string name = table;
    if (name == "collection") collections = rows;
    if (name == "entry") entries = rows;
    if (name == "chat") chats = rows;
  }
  sqlite3_stmt* seq = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT coalesce(max(seq), 0) FROM main.log", -1, &seq, nullptr) != SQLITE_OK) {
    return failed(db);
  }
  if (sqlite3_step(seq) == SQLITE_ROW) last = sqlite3_column_int64(seq, 0);
  sqlite3_finalize(seq);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::printf("collections: %lld\nentries: %lld\nchats: %lld\nlast_change: %lld\nbytes read: %zu\n", collections,
              entries, chats, last, bytes);
  return 0;
}
