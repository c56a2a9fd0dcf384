/*
 * Computes a view's footer over its entries and again over each group they fall into. group_keys
 * turns one entry's cell into the keys it joins; view_totals collects entry indices under those
 * keys, ranks the groups and folds those past the cap into one. Indices stay ascending throughout,
 * so each footer sees its entries in the order given. An entry with several ids joins several
 * groups, so group counts can add up to more than the view's count.
 */
#include "core/core-pure/group_totals.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/core-pure/field_cell.h"
#include "core/core-pure/formula/civil_time.h"
#include "core/core-pure/formula/text_form.h"
#include "core/schema/unicode_text.h"

namespace tw::pure {
namespace {

constexpr std::string_view kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};

// Stops at the largest 32-bit value instead of wrapping round to a small count.
uint32_t count32(size_t n) {
  return static_cast<uint32_t>(std::min<size_t>(n, std::numeric_limits<uint32_t>::max()));
}

// The label of a member id: a tag's name, else a known entry's title ("Untitled" when empty),
// else the id itself.
std::string id_label(const std::string& id, const RowSource& rows) {
  if (auto name = rows.tag_name(id)) return *name;
  if (const ReadEntry* entry = rows.entry(id)) {
    return entry->row.title.empty() ? std::string("Untitled") : entry->row.title;
  }
  return id;
}

struct Group {
  std::string key;
  std::string label;
  std::vector<size_t> members;  // entry indices, ascending
};

}  // namespace

std::vector<GroupKey> group_keys(const ReadEntry& entry, std::string_view group_by, ColumnKind kind,
                                 const RowSource& rows, const TimeContext& context) {
  const FieldCell cell = entry_field_cell(entry, group_by, rows, context);
  std::vector<GroupKey> keys;
  // Answered before the switch so that a missing value counts as unchecked and never reaches
  // "@none".
  if (kind == ColumnKind::Checkbox) {
    if (cell.is(FieldCell::Kind::Boolean) && cell.as_boolean()) {
      keys.emplace_back("true", "Checked");
    } else {
      keys.emplace_back("false", "Unchecked");
    }
    return keys;
  }
  switch (cell.kind()) {
    case FieldCell::Kind::Number:
      // An infinite or NaN number adds no key and so ends up under "@none".
      if (std::isfinite(cell.as_number())) {
        std::string text = number_text(cell.as_number());
        keys.emplace_back(text, text);
      }
      break;
    case FieldCell::Kind::Text: {
      const std::string_view trimmed = tw::schema::trim_unicode_space(cell.as_text());
      if (!trimmed.empty()) keys.emplace_back(std::string(trimmed), std::string(trimmed));
      break;
    }
    case FieldCell::Kind::Date: {
      const CellDate& date = cell.as_date();
      // An all-day date is read in UTC, whatever the context's zone; converting midnight UTC to a
      // zone west of it would give the day before, and on the first of a month the wrong group.
      const CivilDate day = date.all_day ? utc_civil_date(date.start) : to_civil_date(date.start, context.zone);
      keys.emplace_back(fmt::format("{:04}-{:02}", day.year, day.month),
                        fmt::format("{} {}", kMonthNames[day.month - 1], day.year));
      break;
    }
    case FieldCell::Kind::Ids: {
      std::unordered_set<std::string_view> seen;
      for (const std::string& id : cell.as_ids()) {
        // A repeated id gives one key, at its first place: t1, zz, t1 becomes t1, zz.
        if (seen.insert(id).second) keys.emplace_back(id, id_label(id, rows));
      }
      break;
    }
    case FieldCell::Kind::Collection: {
      const std::string& id = cell.as_collection();
      keys.emplace_back(id, rows.collection_name(id).value_or(id));
      break;
    }
    case FieldCell::Kind::Empty:
    case FieldCell::Kind::Boolean:
    case FieldCell::Kind::Json:
      break;
  }
  // Reached without a key by empty cells, blank text, lists without ids and the kinds that cannot
  // be grouped, so the result holds at least one key.
  if (keys.empty()) keys.emplace_back("@none", fmt::format("No {}", column_label(group_by, rows)));
  return keys;
}

ViewTotals view_totals(const FooterSpec& footer, std::optional<std::string_view> group_by,
                       std::span<const std::string> group_order, std::span<const ReadEntry* const> entries,
                       const RowSource& rows, const TimeContext& context) {
  ViewTotals totals;
  // Set before the group checks, so a view without a usable grouping column still gets its overall
  // totals.
  totals.count = count32(entries.size());
  totals.values = footer_values(footer, entries, rows, context);
  if (!group_by) return totals;
  const ColumnKind kind = column_kind(*group_by, rows);
  if (kind == ColumnKind::None) return totals;

  // Groups in first-seen order; an entry joins each of its groups once.
  std::vector<Group> groups;
  std::unordered_map<std::string, size_t> index_of;
  for (size_t i = 0; i < entries.size(); ++i) {
    for (auto& [key, label] : group_keys(*entries[i], *group_by, kind, rows, context)) {
      // The new group's index is the current size of groups. The map copies the key, which leaves
      // the original to be moved into the group on the next line.
      auto [it, created] = index_of.try_emplace(key, groups.size());
      if (created) groups.push_back(Group{std::move(key), std::move(label), {}});
      std::vector<size_t>& members = groups[it->second].members;
      // Since i only rises, a repeat of this entry can only be the last member.
      if (members.empty() || members.back() != i) members.push_back(i);
    }
  }

  // Keys named in group_order come first in its order; "@none" (when not named) last.
  std::unordered_map<std::string_view, size_t> order_position;
  // try_emplace keeps the first position of a key that group_order names twice.
  for (size_t p = 0; p < group_order.size(); ++p) order_position.try_emplace(group_order[p], p);
  // Rank 0 is a key named in group_order, 1 any other key, 2 an unnamed "@none". The position only
  // tells rank 0 groups apart.
  struct Rank {
    int rank;
    size_t position;
  };
  std::vector<Rank> ranks(groups.size());
  std::vector<size_t> order(groups.size());
  for (size_t g = 0; g < groups.size(); ++g) {
    order[g] = g;
    if (auto it = order_position.find(groups[g].key); it != order_position.end()) {
      ranks[g] = {0, it->second};
    } else {
      ranks[g] = {groups[g].key == "@none" ? 2 : 1, 0};
    }
  }
  // The sort must be stable: groups of rank 1 tie, and order starts as 0, 1, 2 and so on, so they
  // keep their first-seen order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return std::tie(ranks[a].rank, ranks[a].position) < std::tie(ranks[b].rank, ranks[b].position);
  });

  const bool capped = order.size() > kMaxViewGroups;
  // One place is kept for "@more": 201 groups show 199 and fold 2, which makes 200 in the answer.
  const size_t shown = capped ? kMaxViewGroups - 1 : order.size();
  std::vector<const ReadEntry*> members;
  const auto add_group = [&](std::string key, std::string label, const std::vector<size_t>& indices) {
    members.clear();
    for (size_t i : indices) members.push_back(entries[i]);
    totals.groups.push_back(GroupTotals{std::move(key), std::move(label), count32(members.size()),
                                        footer_values(footer, members, rows, context)});
  };
  for (size_t s = 0; s < shown; ++s) {
    // Key and label can be moved out because ranking, their last reader, is done; the fold below
    // reads only members.
    Group& group = groups[order[s]];
    add_group(std::move(group.key), std::move(group.label), group.members);
  }
  if (capped) {
    // The folded groups' entries, each once, in entry order.
    std::vector<bool> folded(entries.size(), false);
    // An entry that also belongs to a shown group is still marked, so it counts both there and in
    // "@more".
    for (size_t s = shown; s < order.size(); ++s) {
      for (size_t i : groups[order[s]].members) folded[i] = true;
    }
    std::vector<size_t> indices;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (folded[i]) indices.push_back(i);
    }
    add_group("@more", fmt::format("{} more groups", order.size() - shown), indices);
    totals.capped = true;
  }
  return totals;
}

}  // namespace tw::pure
