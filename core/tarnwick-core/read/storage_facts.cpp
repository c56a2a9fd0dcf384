/*
 * Gathers the numbers for a storage summary: the size of the database files, attachment totals
 * split by whether they sync and whether their file is present, the database path, and collections
 * counted by place. gather_storage_facts drives it all on one connection and stops at the first
 * error. Attachment rows are first merged into distinct files by digest and only then tallied, so
 * a file shared by several rows counts once. Whether the sync tables exist decides which queries
 * may run and whether a device-only lookup is required.
 */
#include "core/tarnwick-core/read/storage_facts.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/cases/purge_attachment_file.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/storage/vectors.h"
#include "core/tarnwick-core/sync_lookups.h"

namespace tw::core {
namespace {

// A decimal text as SQLite may give it for a pragma: 0 for anything that is not one number.
int64_t integer_of_text(std::string_view text) {
  // Worked cases: " +42 " gives 42, "-7" gives -7, and "12abc" gives 0 because parsing stops
  // before the end. A number too large for 64 bits also gives 0.
  text = schema::trim_unicode_space(text);
  // from_chars takes a leading "-" but no "+": a "+" is dropped here, and a sign after it refused.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return 0;
  }
  int64_t out = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return out;
}

// One physical file, merged from the attachment rows that share its key. Size and path come from
// the first row read; device_only holds only while it holds for each of those rows.
struct DistinctFile {
  int64_t size = 0;
  std::string path;
  bool device_only = true;
};

// What the facts need of a live attachment row. Only these columns are read: a damaged text in
// a column the facts do not use (a description, an extracted text) must not hide them.
struct LiveAttachment {
  std::string id;
  std::string path;
  int64_t size = 0;
  std::string sha256;
};

// The mapper below reads these columns by position, so the two must change together.
constexpr std::string_view kLiveAttachments = "SELECT id, path, size, sha256 FROM attachment WHERE deleted_at IS NULL";

SqlResult<LiveAttachment> map_live_attachment(const Row& row) {
  LiveAttachment out;
  auto id = row.get<std::string>(0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto path = row.get<std::string>(1);
  if (!path) return std::unexpected(std::move(path.error()));
  auto size = row.get<int64_t>(2);
  if (!size) return std::unexpected(std::move(size.error()));
  auto sha = row.get<std::string>(3);
  if (!sha) return std::unexpected(std::move(sha.error()));
  return LiveAttachment{std::move(*id), std::move(*path), *size, std::move(*sha)};
}

// Takes the row's digest.
std::string file_key(LiveAttachment& row) {
  // Without a digest nothing shows that two rows share a file, so each is keyed by its own id. The
  // prefix keeps such keys apart from digests.
  if (row.sha256.empty()) return "id:" + row.id;
  std::string key = std::move(row.sha256);
  for (char& c : key) {
    // Digests that differ only in letter case must meet in one key: "AB12" and "ab12" both become
    // "ab12". Keys in present_keys are compared with this lowercase form.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// Byte totals stop at INT64_MAX instead of wrapping. Sizes are raised to at least 0 before they
// get here, so overflow can only happen upwards.
void add(FileTally& tally, const DistinctFile& file) {
  tally.count += 1;
  if (__builtin_add_overflow(tally.bytes, file.size, &tally.bytes)) tally.bytes = INT64_MAX;
}

Result<int64_t> file_text_bytes(Connection& conn, std::string_view file) {
  auto pages = query_integer(conn, fmt::format("PRAGMA {}.page_count", file));
  if (!pages) return fail(std::move(pages.error()));
  auto page_size = query_integer(conn, fmt::format("PRAGMA {}.page_size", file));
  if (!page_size) return fail(std::move(page_size.error()));
  int64_t bytes = 0;
  if (__builtin_mul_overflow(*pages, *page_size, &bytes)) return int64_t{0};
  return bytes;
}

}  // namespace

// Reads the first column whatever its storage class: an integer is taken as it is, a text is
// parsed, and NULL, a real or a blob gives 0. Only database failures are errors.
Result<int64_t> query_integer(Connection& conn, std::string_view sql) {
  auto st = prepare_sql(conn, sql);
  if (!st) return fail(map_sqlite_error(std::move(st.error())));
  auto value = mapped(query_row(*st, {}, column<SqlValue>(0)));
  if (!value) return fail(std::move(value.error()));
  if (const int64_t* i = std::get_if<int64_t>(&*value)) return *i;
  if (const std::string* t = std::get_if<std::string>(&*value)) return integer_of_text(*t);
  return int64_t{0};
}

Result<std::optional<std::string>> main_database_path(Connection& conn) {
  auto st = prepare_cached(conn, "PRAGMA database_list");
  if (!st) return fail(std::move(st.error()));
  auto rows = mapped(query_rows(*st, {}, [](const Row& row) -> SqlResult<std::pair<std::string, std::string>> {
    auto name = row.get<std::optional<std::string>>(1);
    if (!name) return std::unexpected(std::move(name.error()));
    auto file = row.get<std::optional<std::string>>(2);
    if (!file) return std::unexpected(std::move(file.error()));
    return std::pair(name->value_or(""), file->value_or(""));
  }));
  if (!rows) return fail(std::move(rows.error()));
  for (auto& [name, file] : *rows) {
    if (name == "main" && !file.empty()) return std::optional<std::string>(std::move(file));
  }
  return std::optional<std::string>();
}

Result<PlaceCounts> collection_place_counts(Connection& conn, bool sync_set_up) {
  // sync_where is named only when sync is set up, since preparing a statement on a missing table
  // fails. The LEFT JOIN keeps collections that have no place row; their place is NULL. The other
  // query gives NULL for the place too, so the same mapper serves both.
  const std::string_view sql = sync_set_up
                                   ? "SELECT w.place, count(*) FROM collection c LEFT JOIN main.sync_where w ON "
                                     "w.kind = 'collection' AND w.id = c.id\nWHERE c.deleted_at IS NULL GROUP BY "
                                     "w.place"
                                   : "SELECT NULL, count(*) FROM collection c WHERE c.deleted_at IS NULL";
  auto st = prepare_cached(conn, sql);
  if (!st) return fail(std::move(st.error()));
  auto rows = mapped(query_rows(*st, {}, [](const Row& row) -> SqlResult<std::pair<std::string, int64_t>> {
    auto place = row.get<std::optional<std::string>>(0);
    if (!place) return std::unexpected(std::move(place.error()));
    auto count = row.get<int64_t>(1);
    if (!count) return std::unexpected(std::move(count.error()));
    return std::pair(place->value_or(""), *count);
  }));
  if (!rows) return fail(std::move(rows.error()));
  PlaceCounts out;
  for (const auto& [place, count] : *rows) {
    if (place == "e2e") {
      out.end_to_end += count;
    } else if (place == "device") {
      out.device += count;
    } else {
      // Takes every place that is neither "e2e" nor "device", including the empty text made from
      // NULL. Several groups may land here, hence the addition. Three collections placed "e2e",
      // "device" and nowhere give 1, 1 and 1; without sync, all three count as cloud.
      out.cloud += count;
    }
  }
  return out;
}

// A path that cannot be resolved within the app data counts as not here. The error_code overload
// keeps a file system failure from throwing; it also reads as not here.
bool file_is_here(const std::filesystem::path& app_data, std::string_view stored_path) {
  const auto relative = attachment_file_in_app_data(app_data, stored_path);
  if (!relative) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(app_data / *relative, ec);
}

Result<StorageFacts> gather_storage_facts(Connection& conn, const std::optional<std::filesystem::path>& app_data,
                                          const std::optional<std::vector<std::string>>& present_keys,
                                          const DeviceOnlyRoute* route) {
  StorageFacts facts;

  auto sync_set_up = sync_tables_exist(conn);
  if (!sync_set_up) return fail(std::move(sync_set_up.error()));
  // The state is read only when its tables exist. Tables may exist while sync is switched off, so
  // sync_on depends on the stored "1" and not on this check alone.
  if (*sync_set_up) {
    auto enabled = sync_state_get(conn, sync::SyncStateKey::kEnabled);
    if (!enabled) return fail(std::move(enabled.error()));
    facts.sync_on = *enabled == "1";
  }

  auto locked = locked_attached(conn);
  if (!locked) return fail(std::move(locked.error()));
  for (std::string_view file : {std::string_view("main"), std::string_view("locked")}) {
    if (file == "locked" && !*locked) continue;
    auto bytes = file_text_bytes(conn, file);
    if (!bytes) return fail(std::move(bytes.error()));
    facts.text_bytes += *bytes;
  }

  auto st = prepare_cached(conn, kLiveAttachments);
  if (!st) return fail(std::move(st.error()));

  DeviceOnlyLookup device_only;
  // Depends on the sync tables being there, not on sync_on. With them, a missing route is an
  // error, because the split between synced and device-only files could not be told. Without them
  // the lookup stays empty and each file is tallied as synced.
  if (*sync_set_up) {
    if (route == nullptr || !*route) {
      return fail(EngineError::make(ErrorCode::Internal, std::string(kNoDeviceOnlyRoute),
                                    "Use a build that syncs, or switch sync off to see the storage facts."));
    }
    auto lookup = (*route)(conn);
    if (!lookup) return fail(std::move(lookup.error()));
    device_only = std::move(*lookup);
  }

  // One pass over the rows as they are stepped, each file's key held once.
  std::unordered_map<std::string, DistinctFile> by_key;
  // Pointers to elements of an unordered_map survive rehashing, so they stay valid while the map
  // grows.
  std::vector<std::pair<const std::string, DistinctFile>*> files;  // in the order first read
  {
    // The loop can return early on several errors. The guard resets the cached statement on each
    // of those paths, and the enclosing block ends the read before the later queries start.
    struct ResetOnExit {
      Statement& st;
      ~ResetOnExit() { (void)reset_statement(st); }
    } reset{*st};
    for (;;) {
      auto more = mapped(sqlite_rows_next(*st));
      if (!more) return fail(std::move(more.error()));
      if (!*more) break;
      auto row = mapped(map_live_attachment(Row(st->raw())));
      if (!row) return fail(std::move(row.error()));
      bool here_only = false;
      if (device_only) {
        auto d = device_only("attachment", row->id);
        if (!d) return fail(std::move(d.error()));
        here_only = *d;
      }
      // file_key moves the digest out of the row, so sha256 must not be used after this call; size
      // and path are still intact.
      auto [it, inserted] = by_key.try_emplace(file_key(*row));
      if (inserted) {
        // A negative stored size counts as 0, so a damaged row cannot lower the totals.
        it->second = DistinctFile{.size = row->size < 0 ? 0 : row->size, .path = std::move(row->path),
                                  .device_only = here_only};
        files.push_back(&*it);
      } else {
        // One row that syncs is enough to make the file synced: a digest seen as device-only in
        // one row and not in another ends as false, whichever was read first.
        it->second.device_only = it->second.device_only && here_only;
      }
    }
  }

  // Holds views into the strings of present_keys, which the caller keeps alive for the whole call.
  std::unordered_set<std::string_view> present;
  if (present_keys) present.insert(present_keys->begin(), present_keys->end());
  const bool tell_here = present_keys || app_data;
  // With neither a key list nor an app data folder, presence is unknown, and the two tallies stay
  // empty optionals instead of showing zeros.
  if (tell_here) {
    facts.files_here.emplace();
    facts.files_not_here.emplace();
  }
  for (const auto* entry : files) {
    const DistinctFile& file = entry->second;
    add(facts.files, file);
    add(file.device_only ? facts.files_device_only : facts.files_synced, file);
    if (!tell_here) continue;
    // A given key list takes precedence and the disk is not looked at, even when app_data is set.
    // Otherwise the first row's path is checked on disk.
    const bool here = present_keys ? present.contains(entry->first) : file_is_here(*app_data, file.path);
    add(here ? *facts.files_here : *facts.files_not_here, file);
  }

  auto path = main_database_path(conn);
  if (!path) return fail(std::move(path.error()));
  facts.database_path = std::move(*path);

  auto places = collection_place_counts(conn, *sync_set_up);
  if (!places) return fail(std::move(places.error()));
  facts.places = *places;
  return facts;
}

Result<std::optional<std::string>> read_embed_model(Engine& engine) {
  // The argument's type picks the overload that takes a Connection, so this is not a call to
  // itself.
  return engine.read([](Connection& conn) { return read_embed_model(conn); });
}

}  // namespace tw::core
