/*
 * Gives the entries and tags an automation creates ids, clocks and times that follow from its id,
 * the day and the step instead of the moment it runs. A seed is built first, and ids are derived
 * from its key text and day start. The stamped creations pass the seed to the ordinary creation,
 * then rewrite the clocks and times of the rows it made. To know those rows they rely on the
 * write's list of created entries and on a created-tags list that must be opened before the
 * creation and closed after it. Without a seed, nothing is restamped. A separate lookup finds an
 * entry by date range and members.
 */
#include "core/tarnwick-core/automations/stable_entries.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/json/write.h"
#include "core/schema/hlc.h"
#include "core/tarnwick-core/automations/presets.h"
#include "core/tarnwick-core/locked/side.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/storage/storage_helpers.h"
#include "core/tarnwick-core/write/command_frame.h"
#include "core/tarnwick-core/write/thread_cells.h"

namespace tw::core::automations {
namespace {

// The created-tags list is open from the start of a stamped creation until this ends, whatever
// the creation's outcome, so a later creation on the thread never inherits it.
class CreatedTagsList {
 public:
  explicit CreatedTagsList(bool open) : open_(open) {
    if (open_) begin_created_tags();
  }
  // Matters when the creation leaves by an exception, before take() was reached.
  ~CreatedTagsList() {
    if (open_) take_created_tags();
  }
  // A copy would close the same list a second time.
  CreatedTagsList(const CreatedTagsList&) = delete;
  CreatedTagsList& operator=(const CreatedTagsList&) = delete;
  // Clearing `open_` first keeps the destructor from taking the list again.
  std::vector<std::string> take() {
    open_ = false;
    return take_created_tags().value_or(std::vector<std::string>{});
  }

 private:
  bool open_;
};

// The number of rows changed isn't looked at, so an update that matches no row counts as success.
Result<void> run_restamp(Connection& conn, const std::string& sql, std::initializer_list<Param> params) {
  auto st = prepare_cached(conn, sql);
  if (!st) return fail(std::move(st.error()));
  if (auto r = run_prepared_statement(*st, params); !r) return fail(map_sqlite_error(std::move(r.error())));
  return {};
}

// The stamped form around one creation: note where the write's created entries stand, open the
// list of created tags, create, close the list, and restamp what the creation made.
template <class T, class Create>
Result<T> stamped(OpenWrite& write, const std::optional<EntrySeed>& seed, Create&& create) {
  // Must be read before the creation. If the list holds 3 entries and the creation adds 2, only
  // indexes 3 and 4 are restamped, and entries made earlier in the same write keep their stamps.
  const size_t from = write.created_entries.size();
  CreatedTagsList tags(seed.has_value());
  auto made = create(seed ? &*seed : nullptr);
  // Taken before the result is checked, so the list is closed on failure too.
  std::vector<std::string> created = tags.take();
  if (!made) return made;
  if (seed) {
    if (auto r = restamp_created_rows(write, from, created, *seed); !r) return fail(std::move(r.error()));
  }
  return made;
}

}  // namespace

// The same arguments give the same seed on every run. Automation "a1", day text "d1" and step path
// "s0" give the key "automation:a1:d1:s0". `scheduled_for` is carried along but isn't part of the
// key. `day_text` and `day` are not compared here, so the caller must pass the same day in both.
EntrySeed stable_entry_id(std::string_view automation_id, std::string_view day_text, std::string_view step_path,
                          pure::CivilDate day, const pure::TimeZone& zone, int64_t scheduled_for) {
  EntrySeed seed;
  seed.day_start = pure::start_of_day_ms(day, zone);
  // Built from the start of the day in the given zone with a zero counter, so repeated runs for
  // one day produce equal clocks.
  seed.clock = schema::format_hlc(seed.day_start, 0, "automation");
  seed.key_text = fmt::format("automation:{}:{}:{}", automation_id, day_text, step_path);
  seed.scheduled_for = scheduled_for;
  return seed;
}

// Depends on the key text and day start alone; changing the key's format would change the ids of
// entries already created.
std::string seeded_entry_id(const EntrySeed& seed) { return derived_row_id_text(seed.key_text, seed.day_start); }

// The suffix keeps children apart from the parent and from each other: the first two get
// "/child/0" and "/child/1" after the key. A child keeps its id across runs only if it gets the
// same `n` each time.
std::string seeded_child_id(const EntrySeed& seed, size_t n) {
  return derived_row_id_text(fmt::format("{}/child/{}", seed.key_text, n), seed.day_start);
}

Result<std::vector<std::string>> create_from_preset_stamped(OpenWrite& write, CommandCounter& counter,
                                                            const CollectionRow& collection, const Preset& preset,
                                                            const EntryDate& date, const pure::TimeZone& zone,
                                                            const ValueMap& values,
                                                            const std::optional<std::string>& title,
                                                            const std::optional<EntrySeed>& seed) {
  // The lambda gets a pointer into `seed`, or null without one, and runs before this call returns,
  // so capturing by reference holds.
  return stamped<std::vector<std::string>>(write, seed, [&](const EntrySeed* s) {
    return create_from_preset(write, counter, collection, preset, date, zone, values, title, s);
  });
}

Result<std::string> create_from_values_stamped(OpenWrite& write, CommandCounter& counter,
                                               const CollectionRow& collection, const ValueMap& values,
                                               const EntryDate& date, const pure::TimeZone& zone,
                                               const std::optional<std::string>& title,
                                               const std::optional<EntrySeed>& seed) {
  return stamped<std::string>(write, seed, [&](const EntrySeed* s) {
    return create_from_values(write, counter, collection, values, date, zone, title, s);
  });
}

// Overwrites what the ordinary creation stored, so it has to run after it and in the same write.
// Created and updated times both become the scheduled time, which means a scheduled update for
// that slot or a later one doesn't take the creation itself for a later change.
Result<void> restamp_created_rows(OpenWrite& write, size_t from, const std::vector<std::string>& created_tags,
                                  const EntrySeed& seed) {
  Connection& conn = write.conn();
  // One object with the single key "_created" replaces the field clocks of entries and tags alike.
  const std::string clocks = json::to_text(json::Value(json::Object{{"_created", json::Value(seed.clock)}}));
  // Copied: nothing below adds to the list, but the ids must not dangle if something did.
  const std::vector<std::string> entries(write.created_entries.begin() + static_cast<std::ptrdiff_t>(
                                                                             std::min(from, write.created_entries.size())),
                                         write.created_entries.end());
  for (const std::string& id : entries) {
    // Entries of one creation are looked up one by one because the schema holding them can differ.
    // A schema name can't be a bound parameter, so it is formatted into the statement.
    auto side = entry_schema_name(conn, id);
    if (!side) return fail(std::move(side.error()));
    const std::string_view schema = side_name(*side);
    if (auto r = run_restamp(conn,
                             fmt::format("UPDATE {}.entry SET hlc = ?1, field_hlc_json = ?2, created_at = ?3, "
                                         "updated_at = ?3 WHERE id = ?4",
                                         schema),
                             {seed.clock, clocks, seed.scheduled_for, id});
        !r) {
      return r;
    }
    // These rows are found by their entry and get only the clock; their other columns stay as the
    // creation wrote them.
    for (std::string_view table : {"value", "value_member"}) {
      if (auto r = run_restamp(conn, fmt::format("UPDATE {}.{} SET hlc = ?1 WHERE entry_id = ?2", schema, table),
                               {seed.clock, id});
          !r) {
        return r;
      }
    }
  }
  // Tags are updated in main whichever schema the entries are in, so these two statements can be
  // built once.
  static const std::string tag_sql =
      "UPDATE main.tag SET hlc = ?1, field_hlc_json = ?2, created_at = ?3, updated_at = ?3 WHERE id = ?4";
  static const std::string link_sql = "UPDATE main.property_tag SET hlc = ?1 WHERE tag_id = ?2";
  for (const std::string& tag : created_tags) {
    if (auto r = run_restamp(conn, tag_sql, {seed.clock, clocks, seed.scheduled_for, tag}); !r) return r;
    if (auto r = run_restamp(conn, link_sql, {seed.clock, tag}); !r) return r;
  }
  return {};
}

// Gives the title, not the id, of the first match by start date, or nullopt when there is none.
// Both ends of the range count, so passing the next day's first moment as `to` would let in an
// entry starting exactly then. Entries with equal start dates come in no fixed order.
Result<std::optional<std::string>> find_entry_on_day(Connection& conn, std::string_view collection_id, int64_t from,
                                                     int64_t to, const std::vector<MemberCondition>& conditions) {
  auto st = prepare_cached(conn,
                           "SELECT id, title FROM entry WHERE collection_id = ?1 AND deleted_at IS NULL AND "
                           "date_start >= ?2 AND date_start <= ?3\n             ORDER BY date_start");
  if (!st) return fail(std::move(st.error()));
  auto rows = mapped(query_rows(*st, {collection_id, from, to}, id_and_text));
  if (!rows) return fail(std::move(rows.error()));
  for (auto& [id, title] : *rows) {
    bool matches = true;
    for (const MemberCondition& condition : conditions) {
      // A condition without members asks for nothing and is passed over.
      if (condition.member_ids.empty()) continue;
      auto held = member_ids(conn, id, condition.property_id);
      if (!held) return fail(std::move(held.error()));
      // Every wanted member must be held, and extra ones don't matter: for wanted {a, b}, an entry
      // holding {a, b, c} matches and one holding {a} doesn't.
      for (const std::string& wanted : condition.member_ids) {
        if (std::find(held->begin(), held->end(), wanted) == held->end()) {
          matches = false;
          break;
        }
      }
      if (!matches) break;
    }
    if (matches) return std::optional<std::string>(std::move(title));
  }
  return std::optional<std::string>();
}

}  // namespace tw::core::automations
