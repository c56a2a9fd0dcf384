#include "core/folder/inbound/entry_read_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "core/folder/format/entry_dates.h"
#include "core/folder/format/entry_file.h"
#include "core/folder/format/entry_sections.h"
#include "core/folder/format/file_names.h"
#include "core/folder/format/front_keys.h"
#include "core/folder/format/front_matter.h"
#include "core/folder/format/front_values.h"
#include "core/folder/inbound/entry_read.h"
#include "core/folder/inbound/value_commands.h"
#include "core/folder/worker/attachment_files.h"
#include "core/folder/worker/merge3.h"
#include "core/folder/worker/worker_state.h"
#include "core/schema/hlc.h"
#include "core/schema/unicode_text.h"

namespace tw::folder {

namespace {

using core::PropertyKind;

// One side of the comparison: the front-matter values by their index in the key list (null
// where the side has no line) and the document sections by property id, in folder form.
struct EntrySide {
  std::vector<std::optional<json::Value>> values;
  std::vector<std::string_view> written_keys;  // each value's key as the side wrote it
  SectionMap sections;
  bool sections_read = false;
};

const core::PropertyRow* entry_read_property(const FolderModel& model, const KeyRole& role) {
  if (role.kind != KeyRoleKind::Property) return nullptr;
  const auto found = model.properties.find(role.property_id);
  return found == model.properties.end() ? nullptr : &found->second;
}

// A trimmed text form of a scalar; nothing for null, lists and maps.
std::optional<std::string> entry_read_scalar_text(const json::Value& value) {
  std::optional<std::string> text = yaml_scalar_to_text(value);
  if (text) *text = std::string(schema::trim_unicode_space(*text));
  return text;
}

// "[[A/B]]" typed without quotes reads as a list holding a list of one text; as an element of a
// link list it may read as a list of one text. Either is the link it plainly is.
std::optional<std::string> entry_read_unquoted_link(const json::Value& value) {
  if (!value.is_array() || value.as_array().size() != 1) return std::nullopt;
  const json::Value& inner = value.as_array().front();
  if (inner.is_string()) return fmt::format("[[{}]]", inner.as_string());
  if (inner.is_array() && inner.as_array().size() == 1 && inner.as_array().front().is_string()) {
    return fmt::format("[[{}]]", inner.as_array().front().as_string());
  }
  return std::nullopt;
}

json::Value entry_read_date_value(const FolderDate& date) {
  return json::Value(json::Object{{"allDay", json::Value(date.all_day)}, {"ms", json::Value(date.ms)}});
}

// A number written in any of the forms a person may type: "4.5", " 4.5 ", "1e3".
std::optional<double> entry_read_number(const json::Value& value) {
  if (value.is_number()) return value.as_number();
  if (!value.is_string()) return std::nullopt;
  const std::string_view text = schema::trim_unicode_space(value.as_string());
  if (text.empty()) return std::nullopt;
  double x = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, x);
  if (ec != std::errc() || ptr != end || !std::isfinite(x)) return std::nullopt;
  return x;
}

bool entry_read_is_empty(const json::Value& value) {
  return value.is_null() || (value.is_string() && value.as_string().empty()) ||
         (value.is_array() && value.as_array().empty());
}

}  // namespace

json::Value normalise_front_matter_value(const FolderModel& model, const FolderNames& names, const KeyRole& role,
                                         const json::Value& value, std::optional<std::string_view> zone) {
  if (role.kind == KeyRoleKind::Title) {
    if (value.is_null()) return value;
    if (std::optional<std::string> text = yaml_scalar_to_text(value)) return json::Value(std::move(*text));
    return value;
  }
  if (entry_read_is_empty(value)) return json::Value();
  switch (role.kind) {
    case KeyRoleKind::Icon: {
      if (std::optional<std::string> text = yaml_scalar_to_text(value)) return json::Value(std::move(*text));
      return value;
    }
    case KeyRoleKind::Date:
    case KeyRoleKind::DateEnd: {
      if (const std::optional<std::string> text = entry_read_scalar_text(value)) {
        if (const auto date = parse_folder_date(*text, zone)) return entry_read_date_value(*date);
      }
      return value;
    }
    case KeyRoleKind::Parent: {
      const std::optional<std::string> unquoted = entry_read_unquoted_link(value);
      const auto linked = resolve_folder_link(model, names, unquoted ? json::Value(*unquoted) : value);
      if (linked && *linked) return json::Value(**linked);
      return value;
    }
    case KeyRoleKind::Property:
      break;
    default:
      return value;
  }
  const core::PropertyRow* property = entry_read_property(model, role);
  if (property == nullptr) return value;
  switch (property->kind) {
    case PropertyKind::Text: {
      if (std::optional<std::string> text = yaml_scalar_to_text(value)) {
        if (text->empty()) return json::Value();
        return json::Value(std::move(*text));
      }
      return value;
    }
    case PropertyKind::Number:
      if (const auto x = entry_read_number(value)) return json::Value(number_text(*x));
      return value;
    case PropertyKind::Checkbox: {
      if (value.is_bool()) return value;
      if (value.is_string()) {
        const std::string word = lower_name(schema::trim_unicode_space(value.as_string()));
        if (word == "yes" || word == "true") return json::Value(true);
        if (word == "no" || word == "false") return json::Value(false);
      }
      return value;
    }
    case PropertyKind::Date: {
      if (const std::optional<std::string> text = entry_read_scalar_text(value)) {
        if (const auto range = parse_folder_date_range(*text, zone)) {
          json::Object out{{"allDay", json::Value(range->start.all_day)}, {"start", json::Value(range->start.ms)}};
          if (range->end) out.emplace_back("end", json::Value(range->end->ms));
          return json::Value(std::move(out));
        }
      }
      return value;
    }
    case PropertyKind::Tags:
    case PropertyKind::Media:
    case PropertyKind::Relation: {
      json::Array items;
      if (const std::optional<std::string> unquoted = entry_read_unquoted_link(value);
          unquoted && property->kind == PropertyKind::Relation) {
        items.emplace_back(*unquoted);
      } else {
        for (const json::Value& item : value_as_list(value)) {
          const std::optional<std::string> link =
              property->kind == PropertyKind::Relation ? entry_read_unquoted_link(item) : std::nullopt;
          items.push_back(link ? json::Value(*link) : item);
        }
      }
      std::vector<std::string> texts;
      if (property->kind == PropertyKind::Relation) {
        texts = relation_link_texts(model, names, items);
      } else {
        for (const json::Value& item : items) {
          const std::optional<std::string> text = entry_read_scalar_text(item);
          // Something that is no text at all must never compare equal to a text.
          texts.push_back(text ? *text : fmt::format("\x01{}", yaml_value_text(item, true)));
        }
      }
      std::ranges::sort(texts);
      if (texts.empty()) return json::Value();
      json::Array out;
      for (std::string& text : texts) out.emplace_back(std::move(text));
      return json::Value(std::move(out));
    }
    default:
      return value;
  }
}

namespace {

// One file's planning, a step per decision: the file's own side, the app's sides, the title,
// each key, the date, each document, then the verdict. A step that refuses the file says false
// and leaves its reason in `plan`; the steps after it do not run.
struct EntryPlanner {
  EntryPlanner(const FolderWorker& worker_in, FolderNames& names_in, const EntryReadSubject& subject_in)
      : worker(worker_in), names(names_in), subject(subject_in) {}

  const FolderWorker& worker;
  FolderNames& names;  // the worker's names index: the places planning gives out
  const EntryReadSubject& subject;
  EntryReadPlan plan;
  FrontKeys keys;
  std::optional<std::string_view> zone;
  const core::EntryRow* entry = nullptr;

  // The three sides compared: the file, the entry as the app would write it now, the base (the
  // text last agreed) and the base before the folder last wrote over it.
  EntrySide file;
  std::optional<TypedPlainScalars> typed;
  std::optional<EntrySide> current;
  std::optional<EntrySide> base;
  std::optional<EntrySide> before;
  std::string candidate;  // the title the file name gives

  // What the file changes.
  bool conflict = false;
  bool date_taken = false;
  std::optional<std::string> new_title;
  core::ThreeState<std::string> new_icon;
  std::vector<core::Command> key_commands;
  std::vector<core::Command> document_commands;

  void refuse(ProblemKind kind, std::string message, std::string_view fix) {
    plan.verdict = EntryPlanVerdict::refused;
    plan.kind = kind;
    plan.message = std::move(message);
    plan.fix = std::string(fix);
  }

  // The values of a parsed side by key index; false (with the plan refused when `refuse_twice`)
  // when two lines name one key.
  bool side_values(const FrontMatter& pairs, EntrySide& side, bool refuse_twice) {
    side.values.assign(keys.keys.size(), std::nullopt);
    side.written_keys.assign(keys.keys.size(), std::string_view());
    for (const FrontPair& pair : pairs) {
      const FrontKey* key = find_front_key(keys.keys, pair.key);
      if (key == nullptr) continue;
      const size_t at = static_cast<size_t>(key - keys.keys.data());
      if (side.values[at]) {
        if (refuse_twice) {
          refuse(ProblemKind::FixThese, fmt::format("The key \"{}\" appears twice in the frontmatter.", pair.key),
                 kFixFrontMatter);
        }
        return false;
      }
      side.values[at] = pair.value;
      side.written_keys[at] = pair.key;
    }
    return true;
  }

  // A parsed and split text; nothing when it does not read (a base or current side then
  // counts as none).
  std::optional<EntrySide> other_side(std::string_view text) {
    auto parts = read_front_matter(text);
    if (!parts) return std::nullopt;
    EntrySide side;
    if (!side_values(parts->pairs, side, false)) return std::nullopt;
    if (auto sections = split_sections(worker.model, keys, parts->body)) {
      side.sections = std::move(*sections);
      side.sections_read = true;
    }
    return side;
  }

  // The key check: a key of the collection, a reserved key, a formula's name (accepted and
  // skipped) or a closed property's (remembered and skipped); any other key refuses the file.
  bool check_keys(const FrontMatter& pairs) {
    std::optional<FrontKeys> with_closed;
    for (const FrontPair& pair : pairs) {
      if (find_front_key(keys.keys, pair.key) != nullptr) continue;
      if (!with_closed) with_closed = collection_keys(worker.model, subject.collection_id, true);
      if (const FrontKey* closed = find_front_key(with_closed->keys, pair.key);
          closed != nullptr && !closed->role.property_id.empty()) {
        plan.closed_line = true;
        continue;
      }
      if (names_a_formula(pair.key)) continue;
      refuse(ProblemKind::FixThese, fmt::format("`{}` is not a property of this collection.", pair.key),
             kFixUnknownKey);
      return false;
    }
    return true;
  }

  // Where a built-in key stands in the list (every list holds each built-in key once).
  size_t key_index(KeyRoleKind kind) const {
    for (size_t i = 0; i < keys.keys.size(); ++i) {
      if (keys.keys[i].role.kind == kind) return i;
    }
    return 0;
  }

  bool names_a_formula(std::string_view key) const {
    const std::string wanted = lower_name(schema::trim_unicode_space(key));
    for (const auto& [id, p] : worker.model.properties) {
      if (p.collection_id != subject.collection_id || p.deleted_at || p.kind != PropertyKind::Formula) continue;
      if (lower_name(schema::trim_unicode_space(p.name)) == wanted) return true;
    }
    return false;
  }

  // The app's time of a key's value: its field clock for a property, else the entry's update.
  int64_t app_time(const KeyRole& role) const {
    const int64_t updated = entry ? entry->updated_at : 0;
    if (role.kind != KeyRoleKind::Property || entry == nullptr) return updated;
    std::optional<int64_t> newest;
    if (const auto values = worker.model.values.find(entry->id); values != worker.model.values.end()) {
      if (const auto value = values->second.find(role.property_id); value != values->second.end()) {
        newest = schema::hlc_ms(value->second.hlc);
      }
    }
    if (const auto members = worker.model.members.find(entry->id); members != worker.model.members.end()) {
      for (const core::ValueMemberRow& m : members->second) {
        if (m.property_id != role.property_id) continue;
        if (const auto ms = schema::hlc_ms(m.hlc); ms && (!newest || *ms > *newest)) newest = ms;
      }
    }
    return newest.value_or(updated);
  }

  // The file's front matter and body, parsed here unless the caller already has them.
  const EntryFileParts* file_parts(std::optional<std::expected<EntryFileParts, std::string>>& parsed_here) {
    if (subject.parsed != nullptr) return subject.parsed;
    parsed_here = read_front_matter(subject.text);
    if (!*parsed_here) {
      refuse(ProblemKind::FixThese, parsed_here->error(), kFixFrontMatter);
      return nullptr;
    }
    return &**parsed_here;
  }

  // The file side, with the characters a person typed for a plain scalar given to a text key.
  bool read_file_side(const EntryFileParts& parts) {
    if (!side_values(parts.pairs, file, true)) return false;
    const std::optional<FrontMatterSplit> fence = split_front_matter(subject.text);
    typed.emplace(fence ? fence->front_matter : std::string_view());
    for (const FrontPair& pair : parts.pairs) {
      const FrontKey* key = find_front_key(keys.keys, pair.key);
      if (key == nullptr) continue;
      const core::PropertyRow* property = entry_read_property(worker.model, key->role);
      const bool text_key = key->role.kind == KeyRoleKind::Title || key->role.kind == KeyRoleKind::Icon ||
                            (property != nullptr && property->kind == PropertyKind::Text);
      if (!text_key) continue;
      if (const auto as_typed = typed->typed(pair.key)) {
        file.values[static_cast<size_t>(key - keys.keys.data())] = json::Value(std::string(*as_typed));
      }
    }
    auto file_sections = split_sections(worker.model, keys, parts.body);
    if (!file_sections) {
      refuse(ProblemKind::FixThese, file_sections.error(), kFixValueInFile);
      return false;
    }
    file.sections = std::move(*file_sections);
    file.sections_read = true;
    return true;
  }

  // The app's side is its file as it would be written now, read by the same rules as the
  // person's file and by the keys of the folder the file sits in: values then meet in the one
  // form both sides take through the text, also for a file moved into another collection's folder.
  void read_app_sides() {
    if (!subject.known) return;
    if (const auto rendered =
            render_entry_file(worker.model, names, subject.entry_id, folder_picture_names(worker), false)) {
      current = other_side(*rendered);
    }
    if (subject.base && !subject.base->empty()) base = other_side(*subject.base);
    if (base && subject.base_before && !subject.base_before->empty()) before = other_side(*subject.base_before);
  }

  // The title from the file name: a file without a title, or renamed with its title untouched.
  void take_title_from_file_name() {
    const size_t title_at = key_index(KeyRoleKind::Title);
    candidate = strip_id_suffix(subject.stem,
                                subject.known ? std::optional<std::string_view>(subject.entry_id) : std::nullopt);
    std::optional<json::Value>& title = file.values[title_at];
    const bool no_title = !title || title->is_null();
    const bool renamed = subject.written_stem && *subject.written_stem != subject.stem;
    const auto& base_title = base ? base->values[title_at] : std::optional<json::Value>();
    if (no_title || (renamed && base && title == base_title)) title = json::Value(candidate);
  }

  // A side's value of key `i` in the form values are compared in.
  json::Value compared_value(const std::optional<EntrySide>& side, size_t i) const {
    static const json::Value null_value;
    const KeyRole& role = keys.keys[i].role;
    const json::Value& raw = side && side->values[i] ? *side->values[i] : null_value;
    return normalise_front_matter_value(worker.model, names, role, raw, zone);
  }

  // Whether the file's value of key `i` is taken: it differs from the app's, and the base shows
  // the file changed it (the app's own later change of the same value wins). A key met without a
  // base marks the conflict.
  bool file_value_wins(size_t i) {
    static const json::Value null_value;
    const FrontKey& key = keys.keys[i];
    const json::Value& file_raw = file.values[i] ? *file.values[i] : null_value;
    const json::Value file_value = normalise_front_matter_value(worker.model, names, key.role, file_raw, zone);
    const json::Value current_value = compared_value(current, i);
    if (file_value == current_value) return false;
    if (subject.known && !base) {
      conflict = true;
      return false;
    }
    const json::Value base_value = compared_value(base, i);
    if (file_value == base_value) return false;
    const bool both_changed = current_value != base_value;
    if (both_changed && subject.file_mtime_ms < app_time(key.role)) {
      plan.kept_from_app.push_back(key.key);
      return false;
    }
    // The file's value replaces the app's: say so when the app's was a change the file never
    // held, or when the file holds what the entry's file held before the app's change.
    if (both_changed || (before && compared_value(before, i) == file_value)) plan.overwritten.push_back(key.key);
    return true;
  }

  // The change a taken value of key `i` makes.
  bool take_file_value(size_t i) {
    static const json::Value null_value;
    const FrontKey& key = keys.keys[i];
    const json::Value& file_raw = file.values[i] ? *file.values[i] : null_value;
    switch (key.role.kind) {
      case KeyRoleKind::Title: {
        std::optional<std::string> title = front_text_value(file_raw, std::nullopt);
        if (!title) {
          refuse(ProblemKind::FixThese, "`title` must be text.", kFixValueInFile);
          return false;
        }
        new_title = std::move(*title);
        return true;
      }
      case KeyRoleKind::Icon: {
        const std::optional<std::string> icon = front_text_value(file_raw, std::nullopt);
        const std::string_view trimmed = icon ? schema::trim_unicode_space(*icon) : std::string_view();
        new_icon = trimmed.empty() ? core::ThreeState<std::string>::cleared()
                                   : core::ThreeState<std::string>(std::string(trimmed));
        return true;
      }
      case KeyRoleKind::Date:
      case KeyRoleKind::DateEnd:
        date_taken = true;
        return true;
      case KeyRoleKind::Parent: {
        auto parent = resolve_folder_link(worker, file_raw);
        if (!parent) {
          refuse(ProblemKind::FixThese, fmt::format("`{}`: {}", key.key, parent.error()), kFixValueInFile);
          return false;
        }
        const std::optional<std::string> present = entry ? entry->parent_id : std::nullopt;
        if (*parent != present) key_commands.emplace_back(core::MoveEntry{std::string(subject.entry_id), *parent, {}});
        return true;
      }
      case KeyRoleKind::Property: {
        const std::optional<std::string_view> typed_text =
            file.values[i] ? typed->typed(file.written_keys[i]) : std::nullopt;
        auto commands =
            front_matter_value_commands(worker, subject.entry_id, key.role.property_id, file_raw, zone, typed_text);
        if (!commands) {
          refuse(ProblemKind::FixThese, fmt::format("`{}`: {}", key.key, commands.error()), kFixValueInFile);
          return false;
        }
        for (core::Command& c : *commands) key_commands.push_back(std::move(c));
        return true;
      }
      default:
        return true;
    }
  }

  // Keys the file cannot change: the id, the creation time, reverse relations, formulas and
  // children (computed), a property that is gone, and a date the file leaves out.
  bool key_is_read(size_t i) const {
    const KeyRole& role = keys.keys[i].role;
    if (role.kind == KeyRoleKind::Id || role.kind == KeyRoleKind::Created || role.kind == KeyRoleKind::ReverseRelation) {
      return false;
    }
    const core::PropertyRow* property = entry_read_property(worker.model, role);
    if (role.kind == KeyRoleKind::Property &&
        (property == nullptr || property->kind == PropertyKind::Formula || property->kind == PropertyKind::Children)) {
      return false;
    }
    return role.kind != KeyRoleKind::Date || file.values[i].has_value();
  }

  bool plan_keys() {
    for (size_t i = 0; i < keys.keys.size(); ++i) {
      if (!key_is_read(i) || !file_value_wins(i)) continue;
      if (!take_file_value(i)) return false;
    }
    return true;
  }

  // A taken date is read whole from the file's date and end (the base's date when the file
  // dropped it), once every key is judged.
  std::optional<core::EntryDate> new_date;
  bool plan_date() {
    if (!date_taken || conflict) return true;
    const json::Value* date = nullptr;
    const size_t date_at = key_index(KeyRoleKind::Date);
    const size_t end_at = key_index(KeyRoleKind::DateEnd);
    if (file.values[date_at]) {
      date = &*file.values[date_at];
    } else if (base && base->values[date_at]) {
      date = &*base->values[date_at];
    }
    const json::Value* date_end = file.values[end_at] ? &*file.values[end_at] : nullptr;
    auto read = read_entry_date(date, date_end, zone, entry);
    if (!read) {
      refuse(ProblemKind::FixThese, read.error(), kFixValueInFile);
      return false;
    }
    new_date = std::move(*read);
    return true;
  }

  // The data's present Markdown of one of the entry's documents.
  std::string data_markdown(const std::string& property_id) const {
    const auto documents_of_entry = worker.model.documents.find(std::string(subject.entry_id));
    if (documents_of_entry == worker.model.documents.end()) return {};
    const auto doc = documents_of_entry->second.find(property_id);
    return doc == documents_of_entry->second.end() ? std::string() : doc->second.markdown;
  }

  static std::string section_text(const std::optional<EntrySide>& side, const std::string& property_id) {
    if (!side || !side->sections_read) return {};
    const auto found = side->sections.find(property_id);
    return found == side->sections.end() ? std::string() : found->second;
  }

  // One document section: new text for a new entry; else merged three ways with the app's and
  // the base's, and written when the merge differs from the data.
  void plan_section(const std::string& property_id) {
    const auto in_file = file.sections.find(property_id);
    if (in_file == file.sections.end()) return;
    const std::string& file_text = in_file->second;
    BodyLinks file_links = convert_body_links(worker, file_text);
    for (std::string& item : file_links.unresolved) plan.unmatched.push_back(std::move(item));
    if (!subject.known) {
      if (!file_links.text.empty()) {
        document_commands.emplace_back(core::EditDocument{std::string(subject.entry_id), property_id,
                                                          core::DocEdit(core::ReplaceMarkdown{file_links.text})});
      }
      return;
    }
    const std::string current_text = section_text(current, property_id);
    if (file_text == current_text) return;
    if (!base || !base->sections_read) {
      conflict = true;
      return;
    }
    const std::string base_text = section_text(base, property_id);
    if (base_text == file_text) return;
    Merge3Result merged = merge3(base_text, current_text, file_text, worker.merge_clock);
    plan.merge_conflicts += merged.conflicts;
    std::string merged_data =
        merged.text == file_text ? std::move(file_links.text) : convert_body_links(worker, merged.text).text;
    const std::string present = data_markdown(property_id);
    if (merged_data == present) return;
    if (before && before->sections_read && section_text(before, property_id) == file_text) {
      const auto property = worker.model.properties.find(property_id);
      plan.overwritten.push_back(property == worker.model.properties.end() ? property_id : property->second.name);
    }
    document_commands.emplace_back(core::EditDocument{std::string(subject.entry_id), property_id,
                                                      core::DocEdit(core::ReplaceMarkdown{merged_data})});
    plan.edits.push_back(DocumentEdit{std::string(subject.entry_id), property_id, present, std::move(merged_data)});
  }

  // Documents, section by section in the order of the collection's document and grid lists.
  void plan_documents() {
    for (const std::string& id : keys.document_properties) plan_section(id);
    for (const std::string& id : keys.grid_properties) plan_section(id);
  }

  // A conflict keeps nothing of the plan; otherwise the entry's own change comes first, then the
  // values' and the documents'.
  void finish() {
    if (conflict) {
      plan.verdict = EntryPlanVerdict::conflict;
      plan.commands.clear();
      plan.edits.clear();
      plan.merge_conflicts = 0;
      plan.overwritten.clear();
      plan.kept_from_app.clear();
      return;
    }
    if (!subject.known) {
      core::CreateEntry create;
      create.id = std::string(subject.entry_id);
      create.collection_id = std::string(subject.collection_id);
      create.title = new_title ? std::move(*new_title) : candidate;
      if (new_icon.is_set()) create.icon = new_icon.value();
      create.date = std::move(new_date);
      plan.commands.emplace_back(std::move(create));
    } else if (new_title || !new_icon.is_absent() || new_date) {
      core::UpdateEntry update;
      update.id = std::string(subject.entry_id);
      update.title = std::move(new_title);
      update.icon = std::move(new_icon);
      update.date = std::move(new_date);
      plan.commands.emplace_back(std::move(update));
    }
    for (core::Command& c : key_commands) plan.commands.push_back(std::move(c));
    for (core::Command& c : document_commands) plan.commands.push_back(std::move(c));
  }

  EntryReadPlan run() {
    std::optional<std::expected<EntryFileParts, std::string>> parsed_here;
    const EntryFileParts* parts = file_parts(parsed_here);
    if (parts == nullptr) return std::move(plan);
    if (subject.known && parts->pairs.empty()) {
      plan.verdict = EntryPlanVerdict::no_front_matter;
      return std::move(plan);
    }
    keys = collection_keys(worker.model, subject.collection_id, false);
    if (subject.known) {
      entry = &worker.model.entries.at(std::string(subject.entry_id));
      if (entry->date_tz && !entry->date_tz->empty()) zone = *entry->date_tz;
    } else {
      zone = subject.default_zone;
    }
    if (!check_keys(parts->pairs) || !read_file_side(*parts)) return std::move(plan);
    read_app_sides();
    take_title_from_file_name();
    if (!plan_keys() || !plan_date()) return std::move(plan);
    plan_documents();
    finish();
    return std::move(plan);
  }
};

}  // namespace

EntryReadPlan plan_entry_read(const FolderWorker& worker, FolderNames& names, const EntryReadSubject& subject) {
  EntryPlanner planner(worker, names, subject);
  return planner.run();
}

}  // namespace tw::folder
