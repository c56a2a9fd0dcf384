/*
 * Lists what is in the Trash, newest first, and says who deleted each item and which deleted
 * ancestor took it along. query_trash_items runs a one-use Listing: it reads the rows and drops
 * those an AI caller may not see, walks up the parents, reads the log lines written at the
 * deletion times, and looks in them for the line that names the item. The order matters, because
 * the ancestor found decides which log lines are searched. Rows, entry facts and log lines are
 * cached and never refreshed, so one listing needs a database that does not change under it.
 * may_see_attachment_file is a separate check for a single file.
 */
#include "core/tarnwick-core/read/trash_listing.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "core/json/tree.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {
namespace {

// One statement lists all seven kinds, through the views that join both files.
constexpr std::string_view kTrashRowsSql =
    "SELECT 'collection', id, name, NULL, deleted_at, NULL, NULL FROM collection WHERE deleted_at IS NOT NULL\n"
    "UNION ALL\n"
    "SELECT 'property', id, name, collection_id, deleted_at, NULL, NULL FROM property WHERE deleted_at IS NOT NULL\n"
    "UNION ALL\n"
    "SELECT 'entry', id, title, collection_id, deleted_at, parent_id, NULL FROM entry WHERE deleted_at IS NOT NULL\n"
    "UNION ALL\n"
    "SELECT 'tag', id, name, NULL, deleted_at, NULL, NULL FROM tag WHERE deleted_at IS NOT NULL\n"
    "UNION ALL\n"
    "SELECT 'globalCollection', id, name, NULL, deleted_at, NULL, NULL FROM global_collection WHERE deleted_at IS "
    "NOT NULL\n"
    "UNION ALL\n"
    "SELECT 'chat', id, COALESCE(title, ''), NULL, deleted_at, NULL, agent_entry_id FROM chat WHERE deleted_at IS "
    "NOT NULL AND incognito = 0\n"
    "UNION ALL\n"
    "SELECT 'attachment', id, name, NULL, deleted_at, NULL, NULL FROM attachment WHERE deleted_at IS NOT NULL\n"
    "ORDER BY 5 DESC";

// The numeric value indexes both arrays below, so the three lists must keep the same order and
// length.
enum class Kind : uint8_t { Collection, Property, Entry, Tag, GlobalCollection, Chat, Attachment };
constexpr std::array<std::string_view, 7> kKindNames = {"collection", "property",        "entry", "tag",
                                                        "globalCollection", "chat", "attachment"};
// These are the table names as the log lines write them, which differ from the kind names for
// "global_collection". deleted_by compares against these, so a kind name used in their place would
// find no line.
constexpr std::array<std::string_view, 7> kKindTables = {"collection", "property",          "entry", "tag",
                                                         "global_collection", "chat", "attachment"};

// The position in kKindNames is the enumerator's value. An unknown name gives none, which map_row
// turns into an error.
std::optional<Kind> kind_of(std::string_view name) {
  for (size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<Kind>(i);
  }
  return std::nullopt;
}

// The log lines of one item's id in one column at one time; the SQL names come from these
// fixed texts only.
using LogColumn = TrashLogColumn;
// The first index is the side as in kSides, the second the numeric value of the TrashLogColumn, so
// the order of the two columns here must follow that enum.
constexpr std::string_view kLinesSql[2][2] = {
    {"SELECT seq, actor_kind, actor_name, op_json FROM main.log WHERE entry_id = ?1 AND at = ?2",
     "SELECT seq, actor_kind, actor_name, op_json FROM main.log WHERE collection_id = ?1 AND at = ?2"},
    {"SELECT seq, actor_kind, actor_name, op_json FROM locked.log WHERE entry_id = ?1 AND at = ?2",
     "SELECT seq, actor_kind, actor_name, op_json FROM locked.log WHERE collection_id = ?1 AND at = ?2"},
};
constexpr std::array<std::string_view, 2> kSides = {"main", "locked"};
// Times per statement of the batch read: well below SQLite's limit on bound parameters, however
// many items a large limit lists.
constexpr size_t kTimesPerStatement = 500;

// One of the three is enough. in_automation() takes no caller, so even a caller that does not act
// for an AI is filtered while it holds.
bool acts_for_ai_here(const Actor& caller) { return acts_for_ai(caller) || caller.not_unlocked || in_automation(); }

// The last member of `object` under `key` (a repeated key counts as its last value), if any.
std::optional<uint32_t> member_value(const json::Tree& tree, const json::Node& object, std::string_view key) {
  // The loop runs on after a match, so that the last of several equal keys wins. The result is a
  // node index for tree.node(), not the value itself.
  std::optional<uint32_t> found;
  for (uint32_t k = 0; k < object.size; ++k) {
    const json::Member& m = tree.member(object, k);
    if (tree.key(m) == key) found = m.value;
  }
  return found;
}

std::optional<std::string_view> string_member(const json::Tree& tree, const json::Node& object,
                                              std::string_view key) {
  // A missing member and one that is not a string both give none. The result is a view, so a
  // caller that keeps the text must copy it.
  auto at = member_value(tree, object, key);
  if (!at) return std::nullopt;
  const json::Node& n = tree.node(*at);
  if (n.kind != json::NodeKind::String) return std::nullopt;
  return tree.string(n);
}

// The digest of a row of (seq, actor_kind, actor_name, op_json, ...); none when it gives none.
SqlResult<std::optional<TrashLogLine>> trash_line_digest(const Row& r) {
  // A column that cannot be read is an error and stops the caller's query, while a line that
  // cannot be digested is only none and gets skipped. Both log queries must select these four
  // columns first and in this order.
  auto seq = r.get<int64_t>(0);
  if (!seq) return std::unexpected(std::move(seq.error()));
  auto kind = r.get<std::string>(1);
  if (!kind) return std::unexpected(std::move(kind.error()));
  auto name = r.get<std::string>(2);
  if (!name) return std::unexpected(std::move(name.error()));
  auto op = r.get<std::string>(3);
  if (!op) return std::unexpected(std::move(op.error()));
  return parse_trash_log_line(*seq, *kind, *name, *op);
}

// The item is filled in stages: map_row sets what the row holds, walk_went_with adds the ancestor,
// and deleted_by gives the actor just before the item is handed out.
struct Listed {
  TrashItem item;
  Kind kind = Kind::Collection;
  std::optional<std::string> parent_id;  // entries only; serves the went-with walk
};

// The search key of an item: a table name, an id and a time.
using SearchKey = std::tuple<std::string_view, std::string, int64_t>;

// Serves a single run(), which moves the items out of listed_ and leaves the caches filled. It
// keeps references to the connection, the caller and the attachment access, so these must outlive
// it.
class Listing {
 public:
  Listing(Connection& conn, const Actor& caller, const AttachmentAccess& attachments)
      : conn_(conn), caller_(caller), attachments_(attachments) {}

  Result<std::vector<TrashItem>> run(uint32_t limit) {
    if (auto r = read_rows(limit); !r) return fail(std::move(r.error()));
    if (listed_.empty()) return std::vector<TrashItem>{};
    auto attached = locked_attached(conn_);
    if (!attached) return fail(std::move(attached.error()));
    locked_ = *attached;
    // Hands the answer on, so that deletion_log_lines need not ask again whether the locked file
    // is attached.
    log_cache_.locked = locked_;
    // Every walk must be done before the batch read: a chat that went with an entry is searched
    // under that entry and then needs no batch lines.
    for (Listed& l : listed_) {
      if (auto r = walk_went_with(l); !r) return fail(std::move(r.error()));
    }
    if (auto r = read_batch_lines(); !r) return fail(std::move(r.error()));
    std::vector<TrashItem> out;
    out.reserve(listed_.size());
    for (Listed& l : listed_) {
      // The search reads the item's id, time and ancestor, so it has to come before the item is
      // moved out.
      auto by = deleted_by(l);
      if (!by) return fail(std::move(by.error()));
      l.item.deleted_by = std::move(*by);
      out.push_back(std::move(l.item));
    }
    return out;
  }

 private:
  Result<void> read_rows(uint32_t limit) {
    auto st = prepare_cached(conn_, kTrashRowsSql);
    if (!st) return fail(std::move(st.error()));
    auto r = read_rows_from(*st, limit);
    // The statement goes back to the cache reset, also when the limit stopped it mid-way.
    auto reset = reset_statement(*st);
    // After a failed step SQLite's reset reports the same failure again, so the reading error is
    // checked first.
    if (!r) return r;
    if (!reset) return fail(map_sqlite_error(std::move(reset.error())));
    return {};
  }

  // The limit counts the items kept, not the rows read. With a limit of 2 and a newest row the
  // caller may not see, the second and third rows are listed. Rows deleted at the same instant
  // come in no fixed order.
  Result<void> read_rows_from(Statement& st, uint32_t limit) {
    const bool filter = acts_for_ai_here(caller_);
    for (;;) {
      auto step = sqlite_rows_next(st);
      if (!step) return fail(map_sqlite_error(std::move(step.error())));
      if (!*step) return {};
      auto listed = map_row(Row(st.raw()));
      if (!listed) return fail(map_sqlite_error(std::move(listed.error())));
      if (filter) {
        auto visible = may_see(*listed);
        if (!visible) return fail(std::move(visible.error()));
        if (!*visible) continue;
      }
      listed_.push_back(std::move(*listed));
      if (listed_.size() >= limit) return {};
    }
  }

  // The column numbers follow the SELECT lists of kTrashRowsSql, where each kind fills the columns
  // it lacks with NULL. A change to one of the lists must be made in all seven and here.
  static SqlResult<Listed> map_row(const Row& row) {
    auto kind_text = row.get<std::string>(0);
    if (!kind_text) return std::unexpected(std::move(kind_text.error()));
    auto id = row.get<std::string>(1);
    if (!id) return std::unexpected(std::move(id.error()));
    auto name = row.get<std::string>(2);
    if (!name) return std::unexpected(std::move(name.error()));
    auto collection_id = row.get<std::optional<std::string>>(3);
    if (!collection_id) return std::unexpected(std::move(collection_id.error()));
    auto deleted_at = row.get<int64_t>(4);
    if (!deleted_at) return std::unexpected(std::move(deleted_at.error()));
    auto parent_id = row.get<std::optional<std::string>>(5);
    if (!parent_id) return std::unexpected(std::move(parent_id.error()));
    auto agent = row.get<std::optional<std::string>>(6);
    if (!agent) return std::unexpected(std::move(agent.error()));
    auto kind = kind_of(*kind_text);
    if (!kind) return std::unexpected(SqliteError::conversion("Text", 0, "not a kind of trashed item"));
    Listed l;
    l.kind = *kind;
    l.item.kind = std::string(kKindNames[static_cast<size_t>(*kind)]);
    l.item.id = std::move(*id);
    l.item.name = std::move(*name);
    l.item.collection_id = std::move(*collection_id);
    l.item.deleted_at = *deleted_at;
    // Counted from the deletion, so items deleted at the same instant also fall due at the same
    // instant.
    l.item.purge_at = *deleted_at + kTrashKeepMs;
    l.item.agent_entry_id = std::move(*agent);
    l.parent_id = std::move(*parent_id);
    return l;
  }

  // A collection that does not exist is remembered as none too, so many items of one missing
  // collection cost a single read.
  Result<std::optional<CollectionRow>> collection(const std::string& id) {
    auto at = collections_.find(id);
    if (at != collections_.end()) return at->second;
    auto row = read_collection_row(conn_, id);
    if (!row) return fail(std::move(row.error()));
    collections_.emplace(id, *row);
    return std::move(*row);
  }

  // Whether the entry exists with its collection and the caller may see it.
  Result<bool> may_see_entry(const std::string& entry_id) {
    auto entry = read_entry_row(conn_, entry_id);
    if (!entry) return fail(std::move(entry.error()));
    if (!*entry) return false;
    auto coll = collection((*entry)->collection_id);
    if (!coll) return fail(std::move(coll.error()));
    if (!*coll) return false;
    return trash_entry_visible(caller_, **entry, **coll);
  }

  // Called only for callers that are filtered. Tags, global collections, chats without an agent
  // entry and properties without a collection are visible to them all; for the rest, a missing
  // entry or collection hides the item. A failed read is an error for the whole listing, never a
  // silent "no".
  Result<bool> may_see(const Listed& l) {
    switch (l.kind) {
      case Kind::Tag:
      case Kind::GlobalCollection:
        return true;
      case Kind::Chat:
        if (!l.item.agent_entry_id) return true;
        return may_see_entry(*l.item.agent_entry_id);
      case Kind::Entry: {
        if (!l.item.collection_id) return false;
        auto entry = read_entry_row(conn_, l.item.id);
        if (!entry) return fail(std::move(entry.error()));
        if (!*entry) return false;
        auto coll = collection(*l.item.collection_id);
        if (!coll) return fail(std::move(coll.error()));
        if (!*coll) return false;
        return trash_entry_visible(caller_, **entry, **coll);
      }
      case Kind::Property: {
        if (!l.item.collection_id) return true;
        auto coll = collection(*l.item.collection_id);
        if (!coll) return fail(std::move(coll.error()));
        return *coll && may_read_collection(caller_, **coll);
      }
      case Kind::Collection: {
        auto coll = collection(l.item.id);
        if (!coll) return fail(std::move(coll.error()));
        return *coll && may_read_collection(caller_, **coll);
      }
      case Kind::Attachment: {
        // Without the attachments part nothing can tell which entries use the file.
        if (!attachments_.caller_may_see) return false;
        std::vector<std::string> seen;
        return attachments_.caller_may_see(conn_, caller_, l.item.id, seen);
      }
    }
    return false;
  }

  // The result has three layers: an error, a pointer into the cache, and an optional that is empty
  // when there is no such entry. That is why the callers dereference twice before they test it.
  Result<const std::optional<TrashEntryFacts>*> facts(const std::string& id) {
    return trash_entry_facts(conn_, facts_, id);
  }

  // The highest ancestor (from the entry's parent, or the chat's agent entry) that reached the
  // Trash at the item's instant through an unbroken chain of such ancestors.
  Result<void> walk_went_with(Listed& l) {
    // Take A above B above C, all deleted at 5, with A's parent still live. C starts at B, climbs
    // to A and stops there, so C went with A, and so did B. A itself gets no ancestor, because its
    // parent fails the first check.
    const std::optional<std::string>* start = nullptr;
    if (l.kind == Kind::Entry) start = &l.parent_id;
    if (l.kind == Kind::Chat) start = &l.item.agent_entry_id;
    if (!start || !*start) return {};
    const int64_t t = l.item.deleted_at;
    auto first = facts(**start);
    if (!first) return fail(std::move(first.error()));
    // A live parent has no deletion time, and an empty optional differs from every number, so it
    // ends the walk here as well.
    if (!**first || (**first)->deleted_at != t) return {};
    std::string candidate = **start;
    // Guards against parents that form a ring. If X and Y are each other's parent, the walk from X
    // reaches Y, meets X again and stops with Y, where it would otherwise never end.
    std::set<std::string> visited{candidate};
    for (;;) {
      auto cf = facts(candidate);
      if (!cf) return fail(std::move(cf.error()));
      if (!**cf || !(**cf)->parent_id) break;
      const std::string parent = *(**cf)->parent_id;
      auto pf = facts(parent);
      if (!pf) return fail(std::move(pf.error()));
      if (!**pf || (**pf)->deleted_at != t) break;
      if (!visited.insert(parent).second) break;
      candidate = parent;
    }
    l.item.went_with = std::move(candidate);
    return {};
  }

  SearchKey key_of(const Listed& l) const {
    // An item that went along is searched under its highest ancestor, so all that went with the
    // same entry share one key and one remembered answer. The table name is a view of fixed text
    // and can be kept in the map.
    if (l.item.went_with) return {"entry", *l.item.went_with, l.item.deleted_at};
    return {kKindTables[static_cast<size_t>(l.kind)], l.item.id, l.item.deleted_at};
  }

  // Items whose lines come from the batch read: all but entries, chats that went with an entry,
  // collections and properties of a collection.
  bool uses_batch(const Listed& l) const {
    // These conditions must mirror the branches of deleted_by. An item that ends up in its batch
    // branch without being counted here would have its time left out of the read, and its actor
    // might not be found.
    if (std::get<0>(key_of(l)) == "entry") return false;
    if (l.kind == Kind::Collection) return false;
    if (l.kind == Kind::Property && l.item.collection_id) return false;
    return true;
  }

  // One read of both logs for every item that needs the batch: lines grouped by time, each
  // group in seq order (one sequence over both files).
  Result<void> read_batch_lines() {
    // The set drops repeated times, so items deleted together ask for their lines once.
    std::set<int64_t> times;
    for (const Listed& l : listed_) {
      if (uses_batch(l)) times.insert(l.item.deleted_at);
    }
    if (times.empty()) return {};
    const std::vector<int64_t> ordered(times.begin(), times.end());
    for (size_t side = 0; side < (locked_ ? 2u : 1u); ++side) {
      // With 1200 distinct times the statements take 500, 500 and 200 of them, and the same three
      // run again for the locked file when it is attached.
      for (size_t from = 0; from < ordered.size(); from += kTimesPerStatement) {
        const size_t n = std::min(kTimesPerStatement, ordered.size() - from);
        std::string placeholders;
        // Builds "?, ?, ?" for three times. Only the count shapes the SQL text; the times
        // themselves are bound below.
        for (size_t i = 0; i < n; ++i) placeholders += i == 0 ? "?" : ", ?";
        const std::string sql = fmt::format("SELECT seq, actor_kind, actor_name, op_json, at FROM {}.log WHERE at IN ({})",
                                            kSides[side], placeholders);
        auto st = prepare_sql(conn_, sql);
        if (!st) return fail(map_sqlite_error(std::move(st.error())));
        std::vector<Param> params;
        params.reserve(n);
        for (size_t i = 0; i < n; ++i) params.emplace_back(ordered[from + i]);
        auto rows = query_rows(*st, Params(params), [](const Row& r) -> SqlResult<std::pair<int64_t, std::optional<TrashLogLine>>> {
          auto line = trash_line_digest(r);
          if (!line) return std::unexpected(std::move(line.error()));
          auto at = r.get<int64_t>(4);
          if (!at) return std::unexpected(std::move(at.error()));
          return std::pair{*at, std::move(*line)};
        });
        if (!rows) return fail(map_sqlite_error(std::move(rows.error())));
        for (auto& [at, line] : *rows) {
          // Lines that gave no digest are dropped here, so the search sees only lines with a known
          // actor.
          if (line) batch_[at].push_back(std::move(*line));
        }
      }
    }
    // The locked file's lines were appended after those of the main file, so each group needs
    // sorting: 4, 9 from one and 6 from the other become 4, 6, 9. The search takes the first
    // match, which makes this order count.
    for (auto& [at, lines] : batch_) {
      std::sort(lines.begin(), lines.end(), [](const TrashLogLine& a, const TrashLogLine& b) { return a.seq < b.seq; });
    }
    return {};
  }

  Result<const std::vector<TrashLogLine>*> lines_of(LogColumn column, const std::string& id, int64_t at) {
    return deletion_log_lines(conn_, log_cache_, column, id, at);
  }

  // Picks the smallest set of lines that can hold the deletion, then takes the actor of the first
  // line whose rows name the item's table and id. Without such a line the answer is none, and that
  // is remembered too.
  Result<std::optional<DeletedBy>> deleted_by(const Listed& l) {
    SearchKey key = key_of(l);
    auto memo = memo_.find(key);
    if (memo != memo_.end()) return memo->second;
    const auto& [table, id, at] = key;
    const std::vector<TrashLogLine>* lines = &kNoLines;
    // Tests the table of the key and not the kind, because a chat that went with an entry is
    // searched as that entry.
    if (table == "entry") {
      auto r = lines_of(LogColumn::EntryId, id, at);
      if (!r) return fail(std::move(r.error()));
      lines = *r;
    } else if (l.kind == Kind::Property && l.item.collection_id) {
      // The lines are found by the property's collection, while the match below still asks for the
      // property's own id.
      auto r = lines_of(LogColumn::CollectionId, *l.item.collection_id, at);
      if (!r) return fail(std::move(r.error()));
      lines = *r;
    } else if (l.kind == Kind::Collection) {
      auto r = lines_of(LogColumn::CollectionId, l.item.id, at);
      if (!r) return fail(std::move(r.error()));
      lines = *r;
    } else if (auto b = batch_.find(at); b != batch_.end()) {
      // This group holds all digested lines of that instant, whatever they changed. Two tags
      // deleted at the same time share it, and only the comparison of ids below tells them apart.
      lines = &b->second;
    }
    std::optional<DeletedBy> by;
    for (const TrashLogLine& line : *lines) {
      const bool names_it = std::any_of(line.rows.begin(), line.rows.end(),
                                        [&](const auto& pair) { return pair.first == table && pair.second == id; });
      if (names_it) {
        by = DeletedBy{line.actor_kind, line.actor_name};
        break;
      }
    }
    // The names table, id and at refer into the key, so it may be moved only now that the search
    // is over.
    memo_.emplace(std::move(key), by);
    return by;
  }

  // Gives the search loop an empty list to point at when no branch finds lines, so the pointer is
  // never null.
  static inline const std::vector<TrashLogLine> kNoLines{};

  Connection& conn_;
  const Actor& caller_;
  const AttachmentAccess& attachments_;
  bool locked_ = false;
  std::vector<Listed> listed_;
  std::map<std::string, std::optional<CollectionRow>> collections_;
  TrashEntryFactsCache facts_;
  DeletionLogCache log_cache_;
  // Keyed by deletion time and filled by read_batch_lines; a time without digested lines has no
  // entry.
  std::map<int64_t, std::vector<TrashLogLine>> batch_;
  std::map<SearchKey, std::optional<DeletedBy>> memo_;
};

}  // namespace

std::optional<TrashLogLine> parse_trash_log_line(int64_t seq, std::string_view actor_kind,
                                                 std::string_view actor_name, std::string_view op_json) {
  // An unknown actor kind or text that is not JSON gives none. JSON of another shape still gives a
  // line, but with no rows, so it can never match an item.
  auto kind = schema::actor_kind_from_name(actor_kind);
  if (!kind) return std::nullopt;
  auto tree = json::Tree::parse(op_json);
  if (!tree) return std::nullopt;
  TrashLogLine line{seq, *kind, std::string(actor_name), {}};
  const json::Node& root = tree->node(tree->root());
  if (root.kind != json::NodeKind::Object) return line;
  auto rows_at = member_value(*tree, root, "rows");
  if (!rows_at) return line;
  const json::Node& rows = tree->node(*rows_at);
  if (rows.kind != json::NodeKind::Array) return line;
  line.rows.reserve(rows.size);
  for (uint32_t k = 0; k < rows.size; ++k) {
    const json::Node& change = tree->node(tree->item(rows, k));
    if (change.kind != json::NodeKind::Object) continue;
    auto table = string_member(*tree, change, "table");
    auto id = string_member(*tree, change, "id");
    // A change needs both texts to be of use. From one change with table "tag" and id "t1" and
    // another with only a table, the line keeps the single pair of "tag" and "t1".
    if (!table || !id) continue;
    line.rows.emplace_back(std::string(*table), std::string(*id));
  }
  return line;
}

// Entries in the Trash follow the same reading rule as may_read_entry gives for others. The
// listing uses this for entries and for the agent entries of chats.
bool trash_entry_visible(const Actor& caller, const EntryRow& entry, const CollectionRow& collection) {
  return may_read_entry(caller, entry, collection);
}

Result<const std::optional<TrashEntryFacts>*> trash_entry_facts(Connection& conn, TrashEntryFactsCache& cache,
                                                                std::string_view entry_id) {
  std::string id(entry_id);
  auto at = cache.find(id);
  // The pointer leads into the caller's cache, so it is good only while that cache lives and keeps
  // the element. An entry that does not exist is stored as none and not looked up again.
  if (at != cache.end()) return &at->second;
  auto st = prepare_cached(conn, "SELECT deleted_at, parent_id FROM entry WHERE id = ?1");
  if (!st) return fail(std::move(st.error()));
  auto row = query_row_optional(*st, {entry_id}, [](const Row& r) -> SqlResult<TrashEntryFacts> {
    auto deleted_at = r.get<std::optional<int64_t>>(0);
    if (!deleted_at) return std::unexpected(std::move(deleted_at.error()));
    auto parent = r.get<std::optional<std::string>>(1);
    if (!parent) return std::unexpected(std::move(parent.error()));
    return TrashEntryFacts{*deleted_at, std::move(*parent)};
  });
  if (!row) return fail(map_sqlite_error(std::move(row.error())));
  return &cache.emplace(std::move(id), std::move(*row)).first->second;
}

Result<const std::vector<TrashLogLine>*> deletion_log_lines(Connection& conn, DeletionLogCache& cache,
                                                            TrashLogColumn column, std::string_view id, int64_t at) {
  auto key = std::tuple{column, std::string(id), at};
  auto found = cache.lines.find(key);
  if (found != cache.lines.end()) return &found->second;
  // A cache that was not told about the locked file asks once and keeps the answer for its later
  // lookups.
  if (!cache.locked) {
    auto attached = locked_attached(conn);
    if (!attached) return fail(std::move(attached.error()));
    cache.locked = *attached;
  }
  std::vector<TrashLogLine> lines;
  // The locked side is read only when attached, because a statement that names locked.log cannot
  // be prepared otherwise.
  for (size_t side = 0; side < (*cache.locked ? 2u : 1u); ++side) {
    auto st = prepare_cached(conn, kLinesSql[side][static_cast<size_t>(column)]);
    if (!st) return fail(std::move(st.error()));
    auto rows = query_rows(*st, {id, at}, trash_line_digest);
    if (!rows) return fail(map_sqlite_error(std::move(rows.error())));
    for (auto& line : *rows) {
      if (line) lines.push_back(std::move(*line));
    }
  }
  // Seq numbers run over both files, so sorting by them puts the lines of the two logs into one
  // order. An empty result is cached as well.
  std::sort(lines.begin(), lines.end(), [](const TrashLogLine& a, const TrashLogLine& b) { return a.seq < b.seq; });
  return &cache.lines.emplace(std::move(key), std::move(lines)).first->second;
}

Result<std::vector<TrashItem>> query_trash_items(Connection& conn, const Actor& caller, uint32_t limit,
                                                 const AttachmentAccess& attachments) {
  // The listing borrows the arguments only for the length of this call.
  Listing listing(conn, caller, attachments);
  return listing.run(limit);
}

Result<bool> may_see_attachment_file(Connection& conn, const std::filesystem::path& data_folder,
                                     const Actor& caller, std::string_view attachment_id,
                                     std::optional<std::string_view> further_sha256,
                                     const AttachmentAccess& attachments) {
  // Callers that are not filtered are answered before anything is read, so they get true even for
  // an id that does not exist.
  if (!acts_for_ai_here(caller)) return true;
  auto row = read_attachment_row(conn, attachment_id);
  if (!row) return fail(std::move(row.error()));
  if (!*row) return false;
  // Without the attachments part nothing can tell who uses the file: an AI sees none.
  if (!attachments.sharing_file || !attachments.caller_may_see) return false;
  auto ids = attachments.sharing_file(conn, data_folder, (*row)->path, (*row)->sha256, further_sha256);
  if (!ids) return fail(std::move(ids.error()));
  // The asked attachment is checked in any case, even when the lookup of sharing attachments
  // leaves it out.
  if (std::find(ids->begin(), ids->end(), attachment_id) == ids->end()) ids->emplace_back(attachment_id);
  std::vector<std::string> seen;
  // Each attachment that shares the file must be visible, and one hidden one is enough to refuse.
  // If a1 and a2 use the same file and the caller may see only a1, the answer for a1 is false,
  // since the bytes are also those of a2.
  for (const std::string& id : *ids) {
    auto may = attachments.caller_may_see(conn, caller, id, seen);
    if (!may) return fail(std::move(may.error()));
    if (!*may) return false;
  }
  return true;
}

}  // namespace tw::core
