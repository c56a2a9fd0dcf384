/*
 * Judges whether a line of history may be shown to one caller, by every row the line touches and
 * not just by its subject. line_visible first tests the line's own entry or collection, then each
 * forward and inverse change, and the first hidden one hides the whole line. The smaller tests
 * read rows through the connection and keep their answers by id, so many lines about the same rows
 * cost few reads. Those answers depend on the caller and on in_automation(), so a cache holds good
 * only while both stay the same. A failed read is returned as an error and is not cached.
 */
#include "core/tarnwick-core/query/history_filter.h"

#include <variant>

#include "core/schema/settings/setting_keys.h"
#include "core/tarnwick-core/cases/attachment_cases_files.h"
#include "core/tarnwick-core/model/row_change.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/row_reads.h"

namespace tw::core {
namespace {

// A key without a colon comes back whole, since substr takes npos as "to the end"; "e1:p1" gives
// "e1".
std::string_view before_colon(std::string_view key) { return key.substr(0, key.find(':')); }

}  // namespace

bool history_filtered_for(const Actor& caller) { return acts_for_ai(caller) || caller.not_unlocked || in_automation(); }

bool VisibilityCache::allowed(const CollectionRow& c) const { return may_read_collection(caller_, c); }
bool VisibilityCache::allowed(const EntryRow& e, const CollectionRow& c) const { return may_read_entry(caller_, e, c); }
// Narrower than history_filtered_for: a caller who is merely not unlocked has history filtered,
// but is not stopped by a property's no_ai flag.
bool VisibilityCache::closed_rule() const { return acts_for_ai(caller_) || in_automation(); }

// A collection that is not stored is cached as an empty optional, so its absence is read once too,
// and comes back as a null pointer. A found row is pointed to inside collections_, not copied.
Result<const CollectionRow*> VisibilityCache::cached_collection(std::string_view id) {
  auto it = collections_.find(id);
  if (it == collections_.end()) {
    auto row = read_collection_row(conn_, id);
    if (!row) return std::unexpected(std::move(row.error()));
    it = collections_.emplace(std::string(id), std::move(*row)).first;
  }
  return it->second ? &*it->second : nullptr;
}

Result<bool> VisibilityCache::entry_row_visible(const EntryRow& row) {
  auto c = cached_collection(row.collection_id);
  if (!c) return std::unexpected(std::move(c.error()));
  return *c != nullptr && allowed(row, **c);
}

// The stored row decides when there is one; `carried`, the row the history line holds, is used
// only for an entry no longer stored. With neither, the entry is hidden.
Result<bool> VisibilityCache::entry_visible(std::string_view id, const EntryRow* carried) {
  if (auto it = entries_.find(id); it != entries_.end()) return it->second;
  auto stored = read_entry_row(conn_, id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  bool yes = false;
  if (*stored) {
    auto v = entry_row_visible(**stored);
    if (!v) return v;
    yes = *v;
  } else if (carried != nullptr) {
    auto v = entry_row_visible(*carried);
    if (!v) return v;
    yes = *v;
  }
  entries_.emplace(std::string(id), yes);
  return yes;
}

// Only the stored collection id is cached, never the fallback, so each line can bring its own for
// a property that is no longer stored. Without either id the answer is false.
Result<bool> VisibilityCache::property_collection_visible(std::string_view property_id,
                                                         const std::optional<std::string>& fallback) {
  auto it = properties_.find(property_id);
  if (it == properties_.end()) {
    auto row = read_property_row(conn_, property_id);
    if (!row) return std::unexpected(std::move(row.error()));
    std::optional<std::string> collection;
    if (*row) collection = (*row)->collection_id;
    it = properties_.emplace(std::string(property_id), std::move(collection)).first;
  }
  const std::optional<std::string>& judged = it->second ? it->second : fallback;
  if (!judged) return false;
  auto c = cached_collection(*judged);
  if (!c) return std::unexpected(std::move(c.error()));
  return *c != nullptr && allowed(**c);
}

// Reads the property id between the first and second colon: "e1:p1:relation:e2" and ":p1" both
// give "p1". A key with no colon names no property and is open.
Result<bool> VisibilityCache::property_open(std::string_view key) {
  const size_t colon = key.find(':');
  if (colon == std::string_view::npos) return true;
  std::string_view id = key.substr(colon + 1);
  id = id.substr(0, id.find(':'));
  auto it = closed_.find(id);
  if (it == closed_.end()) {
    auto row = read_property_row(conn_, id);
    if (!row) return std::unexpected(std::move(row.error()));
    bool closed = false;
    if (!*row) {
      // With no stored row there is no no_ai flag to read, so the property counts as closed for
      // the callers that flag would stop.
      closed = acts_for_ai(caller_) || in_automation();
    } else {
      closed = (*row)->config.no_ai && closed_rule();
    }
    it = closed_.emplace(std::string(id), closed).first;
  }
  return !it->second;
}

Result<bool> VisibilityCache::chat_visible(std::string_view chat_id) {
  if (auto it = chats_.find(chat_id); it != chats_.end()) return it->second;
  auto row = read_chat_row(conn_, chat_id);
  if (!row) return std::unexpected(std::move(row.error()));
  bool yes = false;
  if (*row && !(*row)->incognito) {
    yes = true;
    // A chat with an agent entry is exactly as visible as that entry; without one, being stored
    // and not incognito is enough.
    if ((*row)->agent_entry_id) {
      auto v = entry_visible(*(*row)->agent_entry_id, nullptr);
      if (!v) return v;
      yes = *v;
    }
  }
  chats_.emplace(std::string(chat_id), yes);
  return yes;
}

// One visible user, entry or collection, is enough, and the search stops there. An attachment
// nothing uses is hidden.
Result<bool> VisibilityCache::attachment_visible(std::string_view attachment_id) {
  if (auto it = attachments_.find(attachment_id); it != attachments_.end()) return it->second;
  auto users = find_attachment_users(conn_, attachment_id);
  if (!users) return std::unexpected(std::move(users.error()));
  bool yes = false;
  for (const std::string& e : users->entries) {
    auto v = entry_visible(e, nullptr);
    if (!v) return v;
    if (*v) {
      yes = true;
      break;
    }
  }
  for (size_t i = 0; !yes && i < users->collections.size(); ++i) {
    auto c = cached_collection(users->collections[i]);
    if (!c) return std::unexpected(std::move(c.error()));
    yes = *c != nullptr && allowed(**c);
  }
  attachments_.emplace(std::string(attachment_id), yes);
  return yes;
}

Result<bool> VisibilityCache::line_visible(const LogRow& line) {
  // Holds pointers into the line's own rows. The forward rows are indexed first and emplace keeps
  // the first row of an id, so an inverse row serves only where the forward changes carry none.
  IdMap<const EntryRow*> carried;
  auto index = [&](const std::vector<RowChange>& rows) {
    for (const RowChange& change : rows) {
      if (const auto* e = std::get_if<TableChange<EntryRow>>(&change); e && e->row) carried.emplace(e->id, &*e->row);
    }
  };
  index(line.op.rows);
  index(line.inverse);
  auto carried_of = [&](std::string_view id) -> const EntryRow* {
    auto it = carried.find(id);
    return it == carried.end() ? nullptr : it->second;
  };

  if (line.entry_id) {
    auto v = entry_visible(*line.entry_id, carried_of(*line.entry_id));
    // Returning v passes on both outcomes, an error or a plain false; the same test is used
    // throughout below.
    if (!v || !*v) return v;
  } else if (line.collection_id) {
    auto c = cached_collection(*line.collection_id);
    if (!c) return std::unexpected(std::move(c.error()));
    if (*c == nullptr || !allowed(**c)) return false;
  }

  auto change_visible = [&](const RowChange& change) -> Result<bool> {
    const std::string& id = row_change_id(change);
    switch (row_change_table(change)) {
      case RowTable::Collection: {
        const auto& c = std::get<TableChange<CollectionRow>>(change);
        // The carried row and the stored one must both be allowed, as they may differ; a
        // collection no longer stored hides the change.
        if (c.row && !allowed(*c.row)) return false;
        auto stored = cached_collection(id);
        if (!stored) return std::unexpected(std::move(stored.error()));
        return *stored != nullptr && allowed(**stored);
      }
      case RowTable::Property: {
        const auto& p = std::get<TableChange<PropertyRow>>(change);
        std::optional<std::string> fallback;
        if (p.row) {
          auto c = cached_collection(p.row->collection_id);
          if (!c) return std::unexpected(std::move(c.error()));
          if (*c == nullptr || !allowed(**c)) return false;
          if (p.row->config.no_ai && closed_rule()) return false;
          fallback = p.row->collection_id;
        }
        auto v = property_collection_visible(id, fallback);
        if (!v || !*v) return v;
        // The leading colon puts the bare id where property_open looks for it.
        return property_open(":" + id);
      }
      case RowTable::Entry: {
        const auto& e = std::get<TableChange<EntryRow>>(change);
        // Tested here as well because entry_visible ignores the carried row whenever a stored one
        // exists.
        if (e.row) {
          auto v = entry_row_visible(*e.row);
          if (!v || !*v) return v;
        }
        return entry_visible(id, carried_of(id));
      }
      case RowTable::Value:
      case RowTable::Document: {
        const std::string_view entry = before_colon(id);
        auto v = entry_visible(entry, carried_of(entry));
        if (!v || !*v) return v;
        return property_open(id);
      }
      case RowTable::ValueMember: {
        std::vector<std::string_view> parts;
        std::string_view rest = id;
        for (;;) {
          const size_t colon = rest.find(':');
          parts.push_back(rest.substr(0, colon));
          if (colon == std::string_view::npos) break;
          rest.remove_prefix(colon + 1);
        }
        auto own = entry_visible(parts[0], carried_of(parts[0]));
        if (!own) return own;
        bool pass = *own;
        if (pass) {
          auto open = property_open(id);
          if (!open) return open;
          pass = *open;
        }
        // "e1:p1:relation:e2" splits into four parts, and the last is an entry the value points
        // at, so it must be visible too. Members of other kinds are judged by parts[0] and the
        // property alone.
        if (parts.size() == 4 && parts[2] == "relation") {
          auto member = entry_visible(parts[3], carried_of(parts[3]));
          if (!member) return member;
          pass = pass && *member;
        }
        return pass;
      }
      case RowTable::PropertyTag: {
        const std::string property(before_colon(id));
        // A tag change carries no collection to fall back on, so one of a property no longer
        // stored is hidden.
        auto v = property_collection_visible(property, std::nullopt);
        if (!v || !*v) return v;
        return property_open(":" + property);
      }
      case RowTable::Setting: return !schema::is_protected_setting_key(id);
      case RowTable::Attachment: return attachment_visible(id);
      case RowTable::Chat: {
        const auto& c = std::get<TableChange<ChatRow>>(change);
        if (c.row) {
          // A carried incognito row hides the change whatever the stored chat says now.
          if (c.row->incognito) return false;
          if (c.row->agent_entry_id) {
            auto v = entry_visible(*c.row->agent_entry_id, nullptr);
            if (!v || !*v) return v;
          }
        }
        return chat_visible(id);
      }
      case RowTable::ChatMessage: {
        const auto& m = std::get<TableChange<ChatMessageRow>>(change);
        // Without a row there is no chat id to judge by, so the change passes.
        if (!m.row) return true;
        return chat_visible(m.row->chat_id);
      }
      case RowTable::Tag:
      case RowTable::GlobalCollection: return true;
    }
    return true;
  };
  // The inverse rows are checked as well, since they can carry content the forward rows lack.
  for (const std::vector<RowChange>* rows : {&line.op.rows, &line.inverse}) {
    for (const RowChange& change : *rows) {
      auto v = change_visible(change);
      if (!v || !*v) return v;
    }
  }
  return true;
}

}  // namespace tw::core
