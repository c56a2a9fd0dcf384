/*
 * Builds an entry's full-text search rows from its title, dates, tags, relations, files, values
 * and documents, and removes them again. A write reads the entry's head row first, erases the old
 * rows, queues the entry for embedding, then collects text in two parallel versions: a full one,
 * and an AI one without what is closed to AI. If the two match, one row serves both; otherwise the
 * full row is marked with "!" in its property id and a second row holds the AI text. The rowid
 * arithmetic is shared by writing and erasing, so both must agree on it.
 */
#include "core/tarnwick-core/write/search_rows.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "core/core-pure/formula/civil_time.h"
#include "core/tarnwick-core/locked/entry_side.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/storage/vectors.h"

namespace tw::core {
namespace {

// Rowids reserved per entry: the entry with rowid 3 owns 3072 to 4095. The head statement spells
// out the same 1024 in its SQL, so the two must change together.
constexpr int64_t kBlock = 1024;
// Offset of the AI half of a block. With base 3072, the entry's full row is 3072 and its AI row
// 3584; the first document uses 3073 and 3585.
constexpr int64_t kAiSlot = 512;
// One less than kAiSlot, because slot 0 of each half belongs to the entry itself. Document 511
// lands on offsets 511 and 1023, the last ones of the two halves.
constexpr size_t kMaxDocuments = 511;

// The statements per side; the side's name is the only part that changes, and it comes from
// this fixed table, never from data.
struct SideSql {
  // `?1` is the entry's id in head, members, values and documents, but a search rowid in erase_one
  // and insert, and the start of a rowid range in block_rowids.
  std::string head, block_rowids, erase_one, members, values, documents, insert;
};

// Column order in these statements is a contract with the `>>` chains that read them. An entry's
// own `ai` setting wins over its collection's, and a related or parent entry counts as open only
// if neither it nor its collection is hidden and that setting is 'any'.
SideSql make_side_sql(std::string_view side) {
  SideSql s;
  // A top-level entry's parent columns are known without a look into both files' entries
  // (the unqualified `entry` joins them): the subqueries run only for an entry with a parent.
  s.head = fmt::format(
      "SELECT e.rowid, e.collection_id, c.name, e.title, e.date_start, e.date_end, e.date_tz, e.all_day,\n"
      "  CASE WHEN e.parent_id IS NULL THEN NULL ELSE (SELECT p.title FROM entry p WHERE p.id = e.parent_id) END,\n"
      "  CASE WHEN e.parent_id IS NULL THEN 1 ELSE\n"
      "    COALESCE((SELECT (p.hidden = 0 AND pc.hidden = 0 AND COALESCE(p.ai, pc.ai) = 'any')\n"
      "      FROM entry p JOIN collection pc ON pc.id = p.collection_id WHERE p.id = e.parent_id), 1) END,\n"
      "  EXISTS (SELECT 1 FROM {0}.search_fts_content s WHERE s.id >= e.rowid * 1024 AND s.id < e.rowid * 1024 + 1024),\n"
      "  EXISTS (SELECT 1 FROM {0}.value_member m WHERE m.entry_id = e.id),\n"
      "  EXISTS (SELECT 1 FROM {0}.value v WHERE v.entry_id = e.id),\n"
      "  EXISTS (SELECT 1 FROM {0}.document d WHERE d.entry_id = e.id)\n"
      "FROM {0}.entry e JOIN collection c ON c.id = e.collection_id\n"
      "WHERE e.id = ?1 LIMIT 1",
      side);
  // The rows of an entry's block are found in the full-text table's own content table and
  // removed one rowid at a time: a delete by rowid range makes the full-text index write out
  // every pending term first, which costs several times the rows themselves on each call.
  s.block_rowids = fmt::format("SELECT id FROM {}.search_fts_content WHERE id >= ?1 AND id < ?2", side);
  s.erase_one = fmt::format("DELETE FROM {}.search_fts WHERE rowid = ?1", side);
  // Members of a deleted property drop out through the inner join, while a deleted tag stays as a
  // row with a null name, which the writer skips. The open flag is worked out for relations only;
  // tags and files get 1.
  s.members = fmt::format(
      "SELECT vm.kind, COALESCE(json_extract(p.config_json, '$.noAi'), 0),\n"
      "  COALESCE(t.name, (SELECT r.title FROM entry r WHERE vm.kind = 'relation' AND r.id = vm.member_id),\n"
      "    (SELECT a.name FROM attachment a WHERE vm.kind = 'file' AND a.id = vm.member_id)),\n"
      "  COALESCE((SELECT (r.hidden = 0 AND rc.hidden = 0 AND COALESCE(r.ai, rc.ai) = 'any')\n"
      "    FROM entry r JOIN collection rc ON rc.id = r.collection_id\n"
      "    WHERE vm.kind = 'relation' AND r.id = vm.member_id), 1)\n"
      "FROM {}.value_member vm\n"
      "JOIN property p ON p.id = vm.property_id AND p.deleted_at IS NULL\n"
      "LEFT JOIN tag t ON vm.kind = 'tag' AND t.id = vm.member_id AND t.deleted_at IS NULL\n"
      "WHERE vm.entry_id = ?1 ORDER BY p.order_key, vm.order_key",
      side);
  s.values = fmt::format(
      "SELECT v.text, v.num, v.date_start, v.date_end, v.date_tz, v.all_day,\n"
      "  COALESCE(json_extract(p.config_json, '$.noAi'), 0)\n"
      "FROM {}.value v\n"
      "JOIN property p ON p.id = v.property_id AND p.deleted_at IS NULL\n"
      "WHERE v.entry_id = ?1 AND p.kind IN ('text', 'number', 'date') ORDER BY p.order_key",
      side);
  // The sort order decides which slot each document gets, so `p.id` breaks ties between equal
  // order keys and keeps the numbering repeatable.
  s.documents = fmt::format(
      "SELECT d.property_id, d.markdown, COALESCE(json_extract(p.config_json, '$.noAi'), 0)\n"
      "FROM {}.document d\n"
      "JOIN property p ON p.id = d.property_id AND p.deleted_at IS NULL\n"
      "WHERE d.entry_id = ?1 AND d.markdown <> '' ORDER BY p.order_key, p.id",
      side);
  s.insert = fmt::format(
      "INSERT INTO {}.search_fts (rowid, entry_id, collection_id, property_id, header, body) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      side);
  return s;
}

const SideSql& side_sql(Side side) {
  // Built once on first use and kept until the program ends, so the returned references stay
  // valid. The array order has to match the numeric values of `Side`, as the cast below indexes
  // straight into it.
  static const std::array<SideSql, 2> sql = {make_side_sql(side_name(Side::Main)),
                                             make_side_sql(side_name(Side::Locked))};
  return sql[static_cast<size_t>(side)];
}

// Reads the columns of a row in order into the given outputs; the first failure is kept.
class Columns {
 public:
  explicit Columns(const Row& row) : row_(row) {}
  template <class T>
  Columns& operator>>(T& out) {
    // After a failure the remaining outputs keep their defaults, so a caller must check `done()`
    // before it uses any of them.
    if (!error_) {
      auto v = row_.get<T>(next_);
      if (v) {
        out = std::move(*v);
      } else {
        error_ = std::move(v.error());
      }
    }
    ++next_;
    return *this;
  }
  SqlResult<void> done() const {
    if (error_) return std::unexpected(*error_);
    return {};
  }

 private:
  // Held by reference: a Columns must not outlive the row it reads.
  const Row& row_;
  int next_ = 0;
  std::optional<SqliteError> error_;
};

// The rows of one of an entry's tables (`sql`, the entry's id at ?1), each read column by column
// into a T by `read`; nothing is asked when `ask` is false.
template <class T, class Read>
Result<std::vector<T>> entry_part_rows(Connection& conn, bool ask, std::string_view sql, std::string_view entry_id,
                                       Read read) {
  // Returns before the statement is even prepared, so an entry without such rows costs no query
  // here.
  if (!ask) return std::vector<T>();
  auto st = prepare_cached(conn, sql);
  if (!st) return fail(std::move(st.error()));
  return mapped(query_rows(*st, {entry_id}, [&](const Row& row) -> SqlResult<T> {
    T out;
    Columns c(row);
    read(c, out);
    if (auto d = c.done(); !d) return std::unexpected(std::move(d.error()));
    return out;
  }));
}

std::string join_with(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Removes the search rows of the entry block that starts at `base`.
Result<void> erase_block(Connection& conn, const SideSql& sql, int64_t base) {
  auto st = prepare_cached(conn, sql.block_rowids);
  if (!st) return fail(std::move(st.error()));
  // The rowids are collected into a vector first, so the table is not being read while the loop
  // deletes from it.
  auto rowids = mapped(query_rows(*st, {base, base + kBlock}, column<int64_t>(0)));
  if (!rowids) return fail(std::move(rowids.error()));
  for (const int64_t rowid : *rowids) {
    if (auto r = run_cached(conn, sql.erase_one, {rowid}); !r) return fail(std::move(r.error()));
  }
  return {};
}

}  // namespace

// Whole numbers lose their decimal point, so 3.0 is found as "3" and 2.50 as "2.5". Below 1e15
// each whole double fits an int64_t exactly; larger values, infinities and NaN fail the test and
// go through to_chars.
std::string search_number_text(double value) {
  if (std::fabs(value) < 1e15 && std::trunc(value) == value) {
    return fmt::format("{}", static_cast<int64_t>(value));
  }
  // Fixed notation with no precision gives the shortest digits that read back the same.
  std::array<char, 400> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buf.data(), end);
}

std::string entry_date_text(int64_t start_ms, std::optional<int64_t> end_ms, std::optional<std::string_view> zone,
                            bool all_day) {
  // All-day dates, dates without a zone and dates in a zone nobody knows are read in UTC.
  std::optional<pure::TimeZone> tz;
  // An all-day date ignores its zone even when one is given, so its day can't shift by a
  // conversion.
  if (!all_day && zone) tz = pure::TimeZone::from_name(*zone);
  if (!tz) tz = pure::TimeZone::utc();
  const std::string start = pure::date_text(pure::to_civil_date(start_ms, *tz));
  // The end is compared as a day text, not as a time: a meeting from 9:00 to 10:00 shows one date,
  // and only an end on another day gives a range.
  if (end_ms) {
    std::string end = pure::date_text(pure::to_civil_date(*end_ms, *tz));
    if (end != start) return start + " \u2013 " + end;
  }
  return start;
}

// Gives an empty optional, not an error, if this side has no such entry. The four flags at the end
// let the writer skip tables that hold nothing for the entry.
Result<std::optional<EntrySearchHead>> read_entry_search_head(Connection& conn, std::string_view entry_id, Side side) {
  auto st = prepare_cached(conn, side_sql(side).head);
  if (!st) return fail(std::move(st.error()));
  return mapped(query_row_optional(*st, {entry_id}, [](const Row& row) -> SqlResult<EntrySearchHead> {
    EntrySearchHead h;
    Columns c(row);
    c >> h.rowid >> h.collection_id >> h.collection_name >> h.title >> h.date_start >> h.date_end >> h.date_tz >>
        h.all_day >> h.parent_title >> h.parent_open >> h.has_search_rows >> h.has_members >> h.has_values >>
        h.has_documents;
    if (auto d = c.done(); !d) return std::unexpected(std::move(d.error()));
    return h;
  }));
}

Result<void> entry_search_rows(Connection& conn, std::string_view entry_id, Side side) {
  auto head = read_entry_search_head(conn, entry_id, side);
  if (!head) return fail(std::move(head.error()));
  // An entry that is not on this side is a success with nothing written, erased or queued.
  if (!*head) return {};
  return write_entry_search_rows(conn, entry_id, side, **head);
}

// Rebuilds the whole block from a head the caller has already read. That head must still match the
// tables: a stale false in `has_search_rows` would leave old rows in the block, and one in
// `has_values` would leave the values out of the new text.
Result<void> write_entry_search_rows(Connection& conn, std::string_view entry_id, Side side,
                                     const EntrySearchHead& h) {
  const SideSql& sql = side_sql(side);
  const int64_t base = h.rowid * kBlock;

  // The head said which of the entry's other tables hold rows of it; empty ones are not asked.
  if (h.has_search_rows) {
    if (auto r = erase_block(conn, sql, base); !r) return r;
  }
  if (auto q = queue_for_embedding(conn, entry_id); !q) return q;

  // The title opens both bodies, so neither is empty of parts even for an entry with no members or
  // values.
  std::vector<std::string> full_body{h.title}, ai_body{h.title};
  // Tags are gathered apart from the bodies because they also go into the header.
  std::vector<std::string> full_tags, ai_tags;

  struct Member {
    std::string kind;
    // Set by the property's `noAi` setting, whereas `open` below speaks for the related entry. A
    // relation reaches the AI text only if both allow it.
    bool closed = false;
    std::optional<std::string> name;
    bool open = true;
  };
  auto members = entry_part_rows<Member>(conn, h.has_members, sql.members, entry_id, [](Columns& c, Member& m) {
    c >> m.kind >> m.closed >> m.name >> m.open;
  });
  if (!members) return fail(std::move(members.error()));
  for (const Member& m : *members) {
    // Covers deleted tags and relation or file targets that no longer exist, which come back
    // without a name.
    if (!m.name || m.name->empty()) continue;
    if (m.kind == "tag") {
      full_tags.push_back(*m.name);
      if (!m.closed) {
        ai_tags.push_back(*m.name);
        ai_body.push_back(*m.name);
      }
    } else if (!m.closed && m.open) {
      ai_body.push_back(*m.name);
    }
    full_body.push_back(*m.name);
  }

  struct ValueLine {
    std::optional<std::string> text;
    std::optional<double> num;
    std::optional<int64_t> date_start, date_end;
    std::optional<std::string> date_tz;
    std::optional<bool> all_day;
    bool closed = false;
  };
  auto values = entry_part_rows<ValueLine>(conn, h.has_values, sql.values, entry_id, [](Columns& c, ValueLine& v) {
    c >> v.text >> v.num >> v.date_start >> v.date_end >> v.date_tz >> v.all_day >> v.closed;
  });
  if (!values) return fail(std::move(values.error()));
  for (const ValueLine& v : *values) {
    // The AI copy has to be made first, since the line is moved into the full body afterwards.
    auto add = [&](std::string line) {
      if (!v.closed) ai_body.push_back(line);
      full_body.push_back(std::move(line));
    };
    // These tests are independent, so a value with more than one column filled adds a line for
    // each.
    if (v.text) add(*v.text);
    if (v.num) add(search_number_text(*v.num));
    if (v.date_start) {
      add(entry_date_text(*v.date_start, v.date_end,
                          v.date_tz ? std::optional<std::string_view>(*v.date_tz) : std::nullopt,
                          v.all_day.value_or(false)));
    }
  }

  const std::string date_text = entry_date_text(
      h.date_start, h.date_end, h.date_tz ? std::optional<std::string_view>(*h.date_tz) : std::nullopt, h.all_day);
  std::vector<std::string> full_parts{h.collection_name, h.title, date_text};
  // Collection name, title and date are in both headers; tags and the parent's title are what can
  // set them apart.
  std::vector<std::string> ai_parts = full_parts;
  if (!full_tags.empty()) full_parts.push_back(join_with(full_tags, ", "));
  if (!ai_tags.empty()) ai_parts.push_back(join_with(ai_tags, ", "));
  // An entry titled "Plan" under a closed parent "Home" gets "Home" at the end of its full header
  // only, which is enough to make the two versions differ.
  if (h.parent_title && !h.parent_title->empty()) {
    if (h.parent_open) ai_parts.push_back(*h.parent_title);
    full_parts.push_back(*h.parent_title);
  }
  const std::string full_header = join_with(full_parts, " \u00b7 ");
  const std::string ai_header = join_with(ai_parts, " \u00b7 ");
  const std::string full_text = join_with(full_body, "\n");
  const std::string ai_text = join_with(ai_body, "\n");
  // One flag governs the whole block. A tag "x" from a closed property gives the bodies "Plan\nx"
  // and "Plan", and then open documents are written twice as well.
  const bool differ = full_header != ai_header || full_text != ai_text;

  auto insert_st = prepare_cached(conn, sql.insert);
  if (!insert_st) return fail(std::move(insert_st.error()));
  // All rows of the block go through the one prepared statement; only rowid, property id, header
  // and body change between calls.
  auto insert = [&](int64_t rowid, std::string_view property_id, std::string_view header,
                    std::string_view body) -> Result<void> {
    auto r = mapped(run_prepared_statement(
        *insert_st, {rowid, entry_id, std::string_view(h.collection_id), property_id, header, body}));
    if (!r) return fail(std::move(r.error()));
    return {};
  };
  // An empty property id marks the entry's own row. A "!" in front says the row holds full text
  // that is not for AI; without a difference the plain row stands for both versions.
  if (auto r = insert(base, differ ? "!" : "", full_header, full_text); !r) return r;
  if (differ) {
    if (auto r = insert(base + kAiSlot, "", ai_header, ai_text); !r) return r;
  }

  struct Doc {
    std::string property_id, markdown;
    bool closed = false;
  };
  auto docs = entry_part_rows<Doc>(conn, h.has_documents, sql.documents, entry_id, [](Columns& c, Doc& d) {
    c >> d.property_id >> d.markdown >> d.closed;
  });
  if (!docs) return fail(std::move(docs.error()));
  // The cap keeps the halves apart: a 512th document would get k = 512 and collide with the AI row
  // at kAiSlot. Documents beyond it, the last in property order, get no search row.
  for (size_t i = 0; i < docs->size() && i < kMaxDocuments; ++i) {
    const Doc& d = (*docs)[i];
    // Closed documents use up a number too, so a document's full and AI rows are always exactly
    // kAiSlot apart.
    const int64_t k = static_cast<int64_t>(i) + 1;
    const std::string marked = "!" + d.property_id;
    // A closed document gets the marked row alone, even when header and body are the same in both
    // versions, because its own text must stay out of the AI half.
    if (d.closed) {
      if (auto r = insert(base + k, marked, full_header, d.markdown); !r) return r;
      continue;
    }
    if (auto r = insert(base + k, differ ? std::string_view(marked) : std::string_view(d.property_id), full_header,
                        d.markdown);
        !r) {
      return r;
    }
    // The document's text is the same in both rows; the second exists to carry the AI header and
    // the unmarked property id.
    if (differ) {
      if (auto r = insert(base + kAiSlot + k, d.property_id, ai_header, d.markdown); !r) return r;
    }
  }
  return {};
}

// Finds the entry's side and rowid and queues it for embedding, but erases nothing. Since
// erase_entry_search_rows needs just those two values, a caller can take them here, while the
// entry can still be looked up, and erase later.
Result<std::optional<EntryPlace>> entry_search_rows_to_drop(Connection& conn, std::string_view entry_id) {
  auto place = entry_schema(conn, entry_id);
  if (!place) return fail(std::move(place.error()));
  // Runs even when no place was found, so the entry is queued in either case.
  if (auto q = queue_for_embedding(conn, entry_id); !q) return fail(std::move(q.error()));
  return *place;
}

// Works from the rowid alone and never reads the entry, so its row may already be gone.
Result<void> erase_entry_search_rows(Connection& conn, Side side, int64_t entry_rowid) {
  return erase_block(conn, side_sql(side), entry_rowid * kBlock);
}

Result<void> drop_entry_search_rows(Connection& conn, std::string_view entry_id) {
  auto place = entry_search_rows_to_drop(conn, entry_id);
  if (!place) return fail(std::move(place.error()));
  // An entry found on neither side has no block to work out, and that counts as success.
  if (!*place) return {};
  return erase_entry_search_rows(conn, (*place)->side, (*place)->rowid);
}

}  // namespace tw::core
