/*
 * Runs one write command between checks. Before it runs, the JSON documents it carries are checked
 * for unknown fields and the current agents collection is noted. Afterwards two guards judge the
 * outcome: `writer.rows` tells them which rows to look at, `writer.inverses` how those rows were
 * before, and fresh reads on the same connection how they are now. A guard that refuses returns a
 * failed Result when the command has already written, and nothing here undoes those writes, so
 * that is left to the caller.
 */
#include "core/tarnwick-core/write/command_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/catalogue/unknown_fields.h"
#include "core/tarnwick-core/commands/batch_signature.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/read/row_mappers.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/write/write_services.h"

namespace tw::core {
namespace {

using schema::ActorKind;

constexpr std::string_view kEffortPropertyId = "d23c2863-f60b-864c-9b23-506e5ad86a0c";

bool automation_running(const OpenWrite& w) { return w.services.automation_running(); }

// ---- the field check ----

bool subject_to_field_check(const OpenWrite& w) {
  const ActorKind kind = w.actor().kind;
  // Users and imports are exempt, unless the origin of the write ends in ":setup", as tested
  // below; a write without an origin stays exempt.
  if (kind != ActorKind::User && kind != ActorKind::Import) return true;
  const auto& origin = w.writer.origin;
  return origin && origin->ends_with(":setup");
}

// Walks the document from an empty path and collects what the walk reports. A null document gives
// an empty set, which is how "nothing stored yet" is expressed.
template <class Doc, class Walk>
UnknownFields fields_of(const Doc* doc, Walk walk) {
  UnknownFields out;
  if (doc) walk(*doc, "", out);
  return out;
}

// Passes on the unknown fields of both the new and the stored document, so that the check can tell
// what the command brings in from what was there already.
template <class Doc, class Walk>
Result<void> check_document(std::string_view label, const Doc& fresh, const Doc* stored, Walk walk) {
  return check_unknown_fields(label, fields_of(&fresh, walk), fields_of(stored, walk));
}

// The pointer refers into the optional, so the row that holds it must outlive the use.
template <class T>
const T* opt_ptr(const std::optional<T>& v) {
  return v ? &*v : nullptr;
}

// Picks the documents by command type. Create commands have no stored counterpart and pass null;
// update commands read the row first, and a missing row also gives null. This must run before the
// command, or the "stored" document would already be the new one.
Result<void> check_fields(OpenWrite& w, const Command& command) {
  Connection& conn = w.conn();
  if (const auto* c = std::get_if<CreateCollection>(&command)) {
    if (c->settings) {
      // The cast is needed because Doc is deduced from this argument too, and a bare nullptr has
      // no document type to deduce.
      if (auto r = check_document(kCollectionSettingsLabel, *c->settings, static_cast<const CollectionSettings*>(nullptr),
                                  unknown_fields_collection_settings);
          !r) {
        return r;
      }
    }
    if (c->banner) return check_document(kBannerLabel, *c->banner, static_cast<const Banner*>(nullptr), unknown_fields_banner);
    return {};
  }
  if (const auto* c = std::get_if<UpdateCollection>(&command)) {
    auto row = read_collection_row(conn, c->id);
    if (!row) return fail(std::move(row.error()));
    if (c->settings) {
      const CollectionSettings* stored = *row ? &(*row)->settings : nullptr;
      if (auto r = check_document(kCollectionSettingsLabel, *c->settings, stored, unknown_fields_collection_settings); !r) {
        return r;
      }
    }
    // An absent banner and a cleared one both skip the check, since neither brings in a document.
    if (c->banner.is_set()) {
      const Banner* stored = *row ? opt_ptr((*row)->banner) : nullptr;
      return check_document(kBannerLabel, c->banner.value(), stored, unknown_fields_banner);
    }
    return {};
  }
  if (const auto* c = std::get_if<CreateProperty>(&command)) {
    if (!c->config) return {};
    return check_document(kPropertyConfigLabel, *c->config, static_cast<const PropertyConfig*>(nullptr),
                          unknown_fields_property_config);
  }
  if (const auto* c = std::get_if<UpdateProperty>(&command)) {
    if (!c->config) return {};
    auto row = read_property_row(conn, c->id);
    if (!row) return fail(std::move(row.error()));
    const PropertyConfig* stored = *row ? &(*row)->config : nullptr;
    return check_document(kPropertyConfigLabel, *c->config, stored, unknown_fields_property_config);
  }
  if (const auto* c = std::get_if<CreateEntry>(&command)) {
    if (!c->banner) return {};
    return check_document(kBannerLabel, *c->banner, static_cast<const Banner*>(nullptr), unknown_fields_banner);
  }
  if (const auto* c = std::get_if<UpdateEntry>(&command)) {
    // Clearing a banner is never checked.
    if (!c->banner.is_set()) return {};
    auto row = read_entry_row(conn, c->id);
    if (!row) return fail(std::move(row.error()));
    const Banner* stored = *row ? opt_ptr((*row)->banner) : nullptr;
    return check_document(kBannerLabel, c->banner.value(), stored, unknown_fields_banner);
  }
  if (const auto* c = std::get_if<CreateGlobalCollection>(&command)) {
    if (c->settings) {
      if (auto r = check_document(kGlobalCollectionSettingsLabel, *c->settings,
                                  static_cast<const GlobalCollectionSettings*>(nullptr),
                                  unknown_fields_global_collection_settings);
          !r) {
        return r;
      }
    }
    if (c->banner) return check_document(kBannerLabel, *c->banner, static_cast<const Banner*>(nullptr), unknown_fields_banner);
    return {};
  }
  if (const auto* c = std::get_if<UpdateGlobalCollection>(&command)) {
    auto row = read_global_collection_row(conn, c->id);
    if (!row) return fail(std::move(row.error()));
    if (c->settings) {
      const GlobalCollectionSettings* stored = *row ? &(*row)->settings : nullptr;
      if (auto r = check_document(kGlobalCollectionSettingsLabel, *c->settings, stored,
                                  unknown_fields_global_collection_settings);
          !r) {
        return r;
      }
    }
    if (c->banner.is_set()) {
      const Banner* stored = *row ? opt_ptr((*row)->banner) : nullptr;
      return check_document(kBannerLabel, c->banner.value(), stored, unknown_fields_banner);
    }
    return {};
  }
  if (const auto* c = std::get_if<AppendMessage>(&command)) {
    if (!c->meta) return {};
    return check_document(kMessageMetaLabel, *c->meta, static_cast<const MessageMeta*>(nullptr),
                          unknown_fields_message_meta);
  }
  // Commands that carry none of these documents have nothing to check.
  return {};
}

// ---- shared parts of the two guards ----

struct AgentsNote {
  // False means the Model and Effort guard is skipped altogether.
  bool guarded = false;
  std::optional<std::string> collection_id;  // none: no agents collection
};

// Taken before the command runs, so that the guard can later see whether another collection has
// become the agents collection. A user or an import is not guarded unless an automation is
// running.
Result<AgentsNote> note_agents_collection(OpenWrite& w) {
  const ActorKind kind = w.actor().kind;
  if ((kind == ActorKind::User || kind == ActorKind::Import) && !automation_running(w)) return AgentsNote{};
  auto found = w.services.find_agents_collection(w.conn());
  if (!found) return fail(std::move(found.error()));
  AgentsNote note{true, std::nullopt};
  if (*found) note.collection_id = (*found)->id;
  return note;
}

// The property as it was before the command: the put of the inverse list that carries it.
std::optional<PropertyRow> property_before(const Writer& w, const std::string& id) {
  for (const RowChange& inv : w.inverses) {
    const auto* p = std::get_if<TableChange<PropertyRow>>(&inv);
    if (p && p->id == id) {
      if (p->op == RowOp::Put && p->row) return p->row;
      // An inverse that deletes the property means the command created it, so there is no earlier
      // state.
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Whether the command created the entry: the inverse list deletes it.
bool command_created_entry(const Writer& w, std::string_view entry_id) {
  for (const RowChange& inv : w.inverses) {
    const auto* e = std::get_if<TableChange<EntryRow>>(&inv);
    // The first inverse for the entry decides; a put means that the entry existed before.
    if (e && e->id == entry_id) return e->op == RowOp::Delete;
  }
  return false;
}

// Configurations are compared as JSON values, so a difference in any serialised field counts.
// Columns not named here, such as the order key, do not: reordering a property leaves its
// definition the same.
bool same_definition(const PropertyRow& a, const PropertyRow& b) {
  return a.name == b.name && a.kind == b.kind && a.collection_id == b.collection_id && a.deleted_at == b.deleted_at &&
         property_config_to_value(a.config) == property_config_to_value(b.config);
}

bool is_value_table(RowTable t) { return t == RowTable::Value || t == RowTable::ValueMember || t == RowTable::Document; }

// Entry id and property id of a value, member or document key; none for a key without ":".
std::optional<std::pair<std::string, std::string>> split_value_key(std::string_view key) {
  // "E:PX" gives E and PX. Whatever follows a second colon is dropped, so all rows of one entry
  // and property give the same pair.
  const size_t first = key.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = key.substr(first + 1);
  const size_t second = rest.find(':');
  return std::pair(std::string(key.substr(0, first)), std::string(rest.substr(0, second)));
}

// ---- properties closed to AI ----

EngineError closed_property_error(const PropertyRow& property, std::string_view collection_name, std::string message) {
  std::string fix = fmt::format(
      "Leave it out. Only the person opens it to AI: the property's settings, \"AI may read and change this "
      "property\" (open the collection: tarnwick://collections/{}).",
      property.collection_id);
  // The refusal also carries the permission to ask for in structured form, keyed by property: for
  // PX the key is "property-ai:PX".
  PermissionAsk ask{fmt::format("property-ai:{}", property.id), fmt::format("AI may read and change \"{}\"", property.name),
                    fmt::format("The property's settings in \"{}\"", collection_name),
                    fmt::format("tarnwick://collections/{}", property.collection_id)};
  return EngineError::make(ErrorCode::Refused, std::move(message), std::move(fix)).with_permission(std::move(ask));
}

std::string who_of(const OpenWrite& w) {
  // A running automation takes precedence over the kind of the actor.
  return automation_running(w) ? std::string("an automation") : std::string(actor_kind_name(w.actor().kind));
}

EngineError refuse_closed_property(OpenWrite& w, const PropertyRow& property, std::string_view collection_name,
                                   bool opening_or_closing) {
  const std::string who = who_of(w);
  // A change to the property or its values gets the shared refusal; opening or closing it gets its
  // own wording, since that choice belongs to the person.
  if (!opening_or_closing) return noai_property_refusal(who, property, collection_name, "change");
  std::string message = fmt::format(
      "Whether AI may read and change the property \"{}\" of \"{}\" is the person's choice; {} cannot change it.",
      property.name, collection_name, who);
  return closed_property_error(property, collection_name, std::move(message));
}

// The value of this Result is the refusal itself; its error means that reading the collection
// failed. refuse_with turns both into a failure.
Result<EngineError> closed_property_refusal(OpenWrite& w, const PropertyRow& property, bool opening_or_closing) {
  auto collection = read_collection_row(w.conn(), property.collection_id);
  if (!collection) return fail(std::move(collection.error()));
  // The refusal must still read well when the collection has no row.
  const std::string name = *collection ? (*collection)->name : std::string("a collection");
  return refuse_closed_property(w, property, name, opening_or_closing);
}

Result<void> refuse_with(Result<EngineError> refusal) {
  if (!refusal) return fail(std::move(refusal.error()));
  return fail(std::move(*refusal));
}

// Judges the net effect of the command, not its single steps. The `noAi` mark is watched for every
// actor, while definitions and values of closed properties are guarded only on the AI side: actors
// that act for an AI, folders and running automations.
Result<void> guard_closed_properties(OpenWrite& w, bool creates_entry) {
  Writer& writer = w.writer;
  if (writer.rows.empty()) return {};
  Connection& conn = w.conn();
  const ActorKind kind = w.actor().kind;
  const bool automation = automation_running(w);
  const bool ai_like = acts_for_ai(w.actor());
  const bool ai_side = ai_like || kind == ActorKind::Folder || automation;
  std::set<std::string> seen;

  for (const RowChange& change : writer.rows) {
    const RowTable table = row_change_table(change);
    const std::string& id = row_change_id(change);
    if (table == RowTable::Property) {
      // A row can be listed more than once. Since the state before the command is compared with
      // the state now, one visit settles it.
      if (!seen.insert(id).second) continue;
      std::optional<PropertyRow> before = property_before(writer, id);
      auto after = read_property_row(conn, id);
      if (!after) return fail(std::move(after.error()));
      if (!before && !*after) continue;
      // Prefers the current row for messages, and falls back to the earlier one when the property
      // is gone. The line above makes sure that one of them exists.
      const PropertyRow& shown = *after ? **after : *before;
      // Comes before the actor checks, so it holds for a person as well.
      if (*after && (*after)->config.no_ai && (*after)->kind == PropertyKind::Children) {
        return fail(EngineError::make(
            ErrorCode::Invalid, fmt::format("\"{}\" is a Sub-entries property, which cannot be closed to AI.", (*after)->name),
            "Its sub-entries are entries: set their AI access on them or on their collection."));
      }
      // A missing row counts as open. Creating a property already closed, or removing the row of a
      // closed one, is therefore a change of the mark.
      const bool closed_before = before && before->config.no_ai;
      const bool closed_after = *after && (*after)->config.no_ai;
      if (closed_before != closed_after) {
        if (ai_like || automation || kind == ActorKind::Folder || kind == ActorKind::Automation) {
          return refuse_with(closed_property_refusal(w, shown, true));
        }
        if (kind == ActorKind::User) {
          if (auto r = check_person_only_change("Whether AI may read and change a property"); !r) return r;
        }
        // The mark has been dealt with, so the definition is not compared as well.
        continue;
      }
      // `closed_after` implies that the current row exists, so it can be dereferenced here.
      // Changes outside the definition pass.
      if (ai_side && closed_after && before && !same_definition(*before, **after)) {
        return refuse_with(closed_property_refusal(w, shown, false));
      }
    } else if (is_value_table(table) && ai_side) {
      auto key = split_value_key(id);
      if (!key) continue;
      // Several members of one value share this key, so the property and entry are read once for
      // them.
      if (!seen.insert(key->first + ":" + key->second).second) continue;
      auto property = read_property_row(conn, key->second);
      if (!property) return fail(std::move(property.error()));
      if (!*property || !(*property)->config.no_ai) continue;
      // A command that creates an entry may fill its closed properties, as there was no earlier
      // content to overwrite. Both signs are needed: the command type and an inverse that deletes
      // the entry.
      const bool created = creates_entry && !writer.inverses.empty() && command_created_entry(writer, key->first);
      auto entry = read_entry_row(conn, key->first);
      if (!entry) return fail(std::move(entry.error()));
      // Also lets through values whose entry no longer has a row.
      if (!*entry || created) continue;
      return refuse_with(closed_property_refusal(w, **property, false));
    }
  }
  return {};
}

// ---- the agents' Model and Effort ----

std::string trimmed_text(std::string_view s) { return std::string(schema::trim_unicode_space(s)); }

// Works in three passes: whether another collection now holds the agents, whether property
// definitions changed there, and whether Model or Effort values of its entries changed. The
// decision itself is left to the write services, which get the actor and a description of the
// change.
Result<void> guard_agent_model_effort(OpenWrite& w, const AgentsNote& noted) {
  Writer& writer = w.writer;
  if (writer.rows.empty()) return {};
  Connection& conn = w.conn();
  // Looked up again because the command may have changed the answer.
  auto now_found = w.services.find_agents_collection(conn);
  if (!now_found) return fail(std::move(now_found.error()));
  const std::optional<CollectionRow>& now = *now_found;

  // An empty optional differs from every id, so a first agents collection counts as a change as
  // well.
  if (now && noted.collection_id != now->id) {
    auto properties = read_collection_properties(conn, now->id);
    if (!properties) return fail(std::move(properties.error()));
    // Without a live Model or Effort property the new agents collection has no setting to guard.
    const bool has_setting = std::any_of(properties->begin(), properties->end(), [](const PropertyRow& p) {
      return !p.deleted_at && is_model_or_effort_property(p);
    });
    if (has_setting) {
      if (auto r = w.services.check_agents_collection_change(
              w.actor(), *now, fmt::format("which collection holds your agents (\"{}\")", now->name));
          !r) {
        return r;
      }
    }
  }

  // Both the old and the new agents collection count, so moving a property out of one or into the
  // other is caught.
  auto in_scope = [&](const std::string& collection_id) {
    return (noted.collection_id && *noted.collection_id == collection_id) || (now && now->id == collection_id);
  };

  std::set<std::string> seen;
  for (const RowChange& change : writer.rows) {
    if (row_change_table(change) != RowTable::Property) continue;
    const std::string& id = row_change_id(change);
    if (!seen.insert(id).second) continue;
    std::optional<PropertyRow> before = property_before(writer, id);
    auto after_read = read_property_row(conn, id);
    if (!after_read) return fail(std::move(after_read.error()));
    const std::optional<PropertyRow>& after = *after_read;
    if (!before && !after) continue;
    if (!((before && in_scope(before->collection_id)) || (after && in_scope(after->collection_id)))) continue;
    // Covers properties of any name, not just Model and Effort: those are recognised by name too,
    // so a rename can turn another property into one.
    if (before && after && same_definition(*before, *after)) continue;
    // A property whose row is gone is judged by the collection it had before.
    const std::string& collection_id = after ? after->collection_id : before->collection_id;
    auto collection = read_collection_row(conn, collection_id);
    if (!collection) return fail(std::move(collection.error()));
    std::optional<CollectionRow> target = std::move(*collection);
    if (!target) target = now;
    if (!target) return fail(EngineError::not_found("collection", collection_id));
    // A rename shows both names: from "Model" to "Engine" it reads: the name of the property
    // "Model" (now "Engine").
    std::string what =
        before && after && before->name != after->name
            ? fmt::format("the name of the property \"{}\" (now \"{}\")", before->name, after->name)
            : fmt::format("the property \"{}\" of \"{}\"", before ? before->name : after->name, target->name);
    if (auto r = w.services.check_agents_collection_change(w.actor(), *target, what); !r) return r;
  }

  if (!now) return {};
  seen.clear();
  for (const RowChange& change : writer.rows) {
    const RowTable table = row_change_table(change);
    if (!is_value_table(table)) continue;
    auto key = split_value_key(row_change_id(change));
    if (!key) continue;
    // The table is part of the key because a value row is compared by its text below, while
    // members and documents are not. Without it, the first kind seen would hide the others.
    if (!seen.insert(fmt::format("{}:{}:{}", wire_name(table), key->first, key->second)).second) continue;
    auto property = read_property_row(conn, key->second);
    if (!property) return fail(std::move(property.error()));
    if (!*property || (*property)->collection_id != now->id || !is_model_or_effort_property(**property)) continue;
    auto entry = read_entry_row(conn, key->first);
    if (!entry) return fail(std::move(entry.error()));
    // Deleted entries and entries outside the agents collection are not guarded.
    if (!*entry || (*entry)->collection_id != now->id || (*entry)->deleted_at) continue;
    const bool created = command_created_entry(writer, key->first);
    const std::optional<json::Value>& fallback = (*property)->config.default_value;

    if (table == RowTable::Value) {
      auto stored = read_value_row(conn, key->first, key->second);
      if (!stored) return fail(std::move(stored.error()));
      // A missing row and a row without text both count as empty, so going from one to the other
      // is no change.
      const std::string new_text = *stored && (*stored)->text ? *(*stored)->text : std::string();
      std::optional<std::string> old_text;
      const std::string& change_id = row_change_id(change);
      for (const RowChange& inv : writer.inverses) {
        const auto* v = std::get_if<TableChange<ValueRow>>(&inv);
        if (!v || v->id != change_id) continue;
        // The inverse holds the earlier text; an inverse that deletes the value means there was
        // none, hence empty.
        old_text = v->op == RowOp::Put && v->row && v->row->text ? *v->row->text : std::string();
        break;
      }
      // With no inverse for this value, old and new are the same and the next line skips it.
      if (!old_text) old_text = new_text;
      if (trimmed_text(*old_text) == trimmed_text(new_text)) continue;
      // A new entry may start with the default of the property. With a default of "fast", a new
      // entry holding " fast " passes, while one holding "slow" goes on to the check.
      if (created && old_text->empty() && fallback && fallback->is_string() &&
          trimmed_text(new_text) == trimmed_text(fallback->as_string())) {
        continue;
      }
    } else if (fallback && created) {
      continue;
    }
    if (auto r = w.services.check_agent_entry_change(w.actor(), **entry, (*property)->name); !r) return r;
  }
  return {};
}

std::string check_ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Changes ASCII letters only: 'M' is 77, and 77 - 65 + 97 is 109, 'm'. Bytes of multi-byte
    // UTF-8 characters lie outside the range and stay intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

EngineError noai_property_refusal(std::string_view who, const PropertyRow& property, std::string_view collection_name,
                                  std::string_view verb) {
  return closed_property_error(
      property, collection_name,
      fmt::format("The property \"{}\" of \"{}\" is closed to AI, so {} cannot {} it.", property.name,
                  collection_name, who, verb));
}

bool is_model_or_effort_property(const PropertyRow& property) {
  // The id still matches after a rename, and the name matches a property made by hand: " Effort "
  // counts once trimmed and lowered.
  if (is_agent_model_property(property) || property.id == kEffortPropertyId) return true;
  return check_ascii_lower(schema::trim_unicode_space(property.name)) == "effort";
}

bool is_agent_model_property(const PropertyRow& property) {
  return property.id == kAgentModelPropertyId || check_ascii_lower(schema::trim_unicode_space(property.name)) == "model";
}

Result<std::vector<PropertyRow>> read_collection_properties(Connection& conn, std::string_view collection_id) {
  // Deleted properties are included, so callers must look at `deleted_at` themselves. The id
  // breaks ties between equal order keys and keeps the order stable.
  auto st = prepare_cached(conn, fmt::format("SELECT {} FROM property WHERE collection_id = ?1 ORDER BY order_key, id",
                                             kPropertyColumns));
  if (!st) return fail(std::move(st.error()));
  return mapped(query_rows(*st, {collection_id}, map_property_row));
}

// The order matters: the field check and the note need the state before the command, the guards
// the rows and inverses it leaves behind. The first failure ends the sequence.
Result<void> execute_checked_command(OpenWrite& w, uint32_t index, const Command& command) {
  if (subject_to_field_check(w)) {
    if (auto r = check_fields(w, command); !r) return r;
  }
  auto noted = note_agents_collection(w);
  if (!noted) return fail(std::move(noted.error()));
  if (auto r = execute_command(w, index, command); !r) return r;
  // Duplicating counts as creating, since the copy brings its values along.
  const bool creates_entry = std::holds_alternative<CreateEntry>(command) || std::holds_alternative<DuplicateEntry>(command);
  if (auto r = guard_closed_properties(w, creates_entry); !r) return r;
  if (!noted->guarded) return {};
  return guard_agent_model_effort(w, *noted);
}

}  // namespace tw::core
