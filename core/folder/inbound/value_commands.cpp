/*
 * Reads one front-matter value against its property and answers with commands or a message,
 * changing nothing itself. Control enters at front_matter_value_commands, which finds the property
 * in the model and puts back typed text where YAML lost it, then passes to
 * value_commands_for_kind. That function sends member kinds to member_commands, drops kinds the
 * file does not set, turns empty values into a clearing command and hands the rest to one reader
 * per kind. The worker and its model are read through const references, and the stored rows decide
 * both the zone of a date and which members need a change. read_entry_date and resolve_folder_link
 * are separate entry points that share the small helpers.
 */
#include "core/folder/inbound/value_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include "core/folder/format/entry_dates.h"
#include "core/folder/format/folder_names.h"
#include "core/folder/format/front_matter.h"
#include "core/folder/format/front_values.h"
#include "core/folder/format/mentions.h"
#include "core/folder/model/visibility.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/model/enums.h"
#include "core/tools/lists/text_lists.h"

namespace tw::folder {
namespace {

using core::Command;
using core::MemberKind;
using core::PropertyKind;
using core::ValueData;

// Stored attachment paths are compared without this prefix, so media_member takes it off what was
// typed. The slash belongs to it, which leaves a path such as "Attachments2/x" untouched.
constexpr std::string_view kAttachmentsPrefix = "Attachments/";

using Commands = std::expected<std::vector<Command>, std::string>;

// The ids come in as views and are copied into the command, so it may outlive the caller's
// strings. A default ValueData makes this the command that clears.
Command set_value_command(std::string_view entry_id, std::string_view property_id, ValueData value) {
  return core::SetValue{std::string(entry_id), std::string(property_id), std::move(value)};
}

// Numbers, booleans and maps are not empty, so 0, false and {} go on to the reader of their kind.
// A text of blanks counts as empty; a list counts only when it has no elements, whatever those
// elements are.
bool value_is_empty(const json::Value& value) {
  if (value.is_null()) return true;
  if (value.is_string()) return schema::trim_unicode_space(value.as_string()).empty();
  if (value.is_array()) return value.as_array().empty();
  return false;
}

// "[[Books/Dune]]" typed without quotes reads in YAML as a list holding a list of one text; that
// is the link the person wrote, never an empty value.
std::optional<std::string> unquoted_wiki_link(const json::Value& value) {
  // Both levels must hold exactly one element and the innermost must be a text. [["Books/Dune"]]
  // gives "[[Books/Dune]]", while ["Books/Dune"], [["a", "b"]] and [[1]] give nothing and stay
  // ordinary lists.
  if (!value.is_array() || value.as_array().size() != 1) return std::nullopt;
  const json::Value& inner = value.as_array().front();
  if (!inner.is_array() || inner.as_array().size() != 1 || !inner.as_array().front().is_string()) return std::nullopt;
  return "[[" + inner.as_array().front().as_string() + "]]";
}

// A direct comparison does not depend on the locale and takes a negative char, which std::isdigit
// does not allow.
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal floating-point text: a sign, digits with an optional fraction and exponent, or inf,
// infinity or nan in any case. Hexadecimal, digit separators and blanks inside do not read.
std::optional<double> decimal_number(std::string_view text) {
  // The shape is checked by hand first and the conversion comes last. std::from_chars takes no
  // leading plus, so the sign is removed here and put back in the return.
  std::string_view rest = text;
  const bool negative = !rest.empty() && rest.front() == '-';
  // One sign at most comes off: in "--5" the second minus is left, the digit scan finds nothing
  // and the text is refused.
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) rest.remove_prefix(1);
  if (tools::equals_ascii_nocase(rest, "inf") || tools::equals_ascii_nocase(rest, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (tools::equals_ascii_nocase(rest, "nan")) return std::nan("");
  size_t i = 0;
  // Counts digits on both sides of the point together, so "5." and ".5" pass while "." alone is
  // refused.
  size_t digits = 0;
  while (i < rest.size() && ascii_digit(rest[i])) ++i, ++digits;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && ascii_digit(rest[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
    // Remembers where the exponent digits must begin; "1e" and "1e+" end with i still here and are
    // refused.
    const size_t exponent_start = i;
    while (i < rest.size() && ascii_digit(rest[i])) ++i;
    if (i == exponent_start) return std::nullopt;
  }
  // Whatever the scan did not reach makes the text no number: "0x1F" stops at the x and "1,5" at
  // the comma, both with i at 1.
  if (i != rest.size()) return std::nullopt;
  double number = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
  // On this error from_chars leaves `number` as it was and does not tell overflow from underflow,
  // so strtod decides between them. The copy supplies the terminating null that a view does not
  // promise.
  if (error == std::errc::result_out_of_range) {
    // Too large reads as infinity and too small as zero, as any float reader gives them.
    number = std::strtod(std::string(rest).c_str(), nullptr);
  } else if (error != std::errc() || end != rest.data() + rest.size()) {
    return std::nullopt;
  }
  // For "-2.5E-1" the conversion saw "2.5E-1" and gave 0.25, which becomes -0.25 here.
  return negative ? -number : number;
}

// Looks up by entry and then by property; null means that either step found nothing. The pointer
// leads into the model, so it holds only while that row stays in place.
const core::ValueRow* stored_value(const FolderModel& model, std::string_view entry_id, std::string_view property_id) {
  const auto values = model.values.find(std::string(entry_id));
  if (values == model.values.end()) return nullptr;
  const auto found = values->second.find(std::string(property_id));
  return found == values->second.end() ? nullptr : &found->second;
}

// A quoted number is taken as well as a plain one. The text is trimmed first because
// decimal_number refuses blanks. Infinity passes as a number here, so the engine that applies the
// command has to decide on it.
Commands number_commands(std::string_view entry_id, std::string_view property_id, const json::Value& value) {
  std::optional<double> number;
  if (value.is_number()) {
    number = value.as_number();
  } else if (value.is_string()) {
    number = decimal_number(schema::trim_unicode_space(value.as_string()));
  }
  if (!number) return std::unexpected(std::string("must be a number."));
  ValueData data;
  data.num = *number;
  return std::vector<Command>{set_value_command(entry_id, property_id, std::move(data))};
}

Commands checkbox_commands(std::string_view entry_id, std::string_view property_id, const json::Value& value) {
  // Stays unset until a known word or a real boolean is seen, so "maybe" and the number 1 both end
  // in the message. ' Yes ' is trimmed and compared without case, giving true.
  std::optional<bool> flag;
  if (value.is_bool()) {
    flag = value.as_bool();
  } else if (value.is_string()) {
    const std::string_view text = schema::trim_unicode_space(value.as_string());
    if (tools::equals_ascii_nocase(text, "yes") || tools::equals_ascii_nocase(text, "true")) flag = true;
    if (tools::equals_ascii_nocase(text, "no") || tools::equals_ascii_nocase(text, "false")) flag = false;
  }
  if (!flag) return std::unexpected(std::string("must be true or false."));
  ValueData data;
  data.boolean = *flag;
  return std::vector<Command>{set_value_command(entry_id, property_id, std::move(data))};
}

Commands date_commands(const FolderModel& model, std::string_view entry_id, std::string_view property_id,
                       const json::Value& value, std::optional<std::string_view> default_zone) {
  std::optional<std::string_view> zone = default_zone;
  const core::ValueRow* stored = stored_value(model, entry_id, property_id);
  // The stored zone replaces the default. With Asia/Tokyo stored and Europe/Helsinki as default,
  // "2026-10-11 09:00" is read as 00:00 UTC, not 06:00 UTC.
  if (stored != nullptr && stored->date_tz) zone = *stored->date_tz;
  // An empty zone text means no zone. This runs after the stored zone was taken, so a stored empty
  // zone also switches the default off.
  if (zone && zone->empty()) zone.reset();
  const std::optional<std::string> text = yaml_scalar_to_text(value);
  if (!text) return std::unexpected(std::string("must be a date like 2026-10-11, or start/end."));
  auto range = parse_folder_date_range(*text, zone);
  if (!range) return std::unexpected(std::move(range.error()));
  ValueData data;
  data.date_start = range->start.ms;
  if (range->end) data.date_end = range->end->ms;
  if (zone) data.date_tz = std::string(*zone);
  // The flag comes from the start alone; the end of the range does not affect it.
  data.all_day = range->start.all_day;
  return std::vector<Command>{set_value_command(entry_id, property_id, std::move(data))};
}

// Both keys may be missing, and null counts as missing, so {num: null} yields an empty ValueData,
// the same command as a blank value. Unlike a number property, a quoted '3' is refused for `num`.
Commands measure_commands(std::string_view entry_id, std::string_view property_id, const json::Value& value) {
  if (!value.is_object()) return std::unexpected(std::string("must look like {\"num\": 0, \"json\": \u2026}."));
  ValueData data;
  if (const json::Value* num = value.find("num"); num != nullptr && !num->is_null()) {
    if (!num->is_number()) return std::unexpected(std::string("`num` must be a number."));
    data.num = num->as_number();
  }
  if (const json::Value* json = value.find("json"); json != nullptr && !json->is_null()) data.json = *json;
  return std::vector<Command>{set_value_command(entry_id, property_id, std::move(data))};
}

// The text an element names for tags and media; a single scalar keeps what the person typed.
std::optional<std::string> element_text(const json::Value& element, bool single,
                                        std::optional<std::string_view> typed) {
  // `typed` holds the characters of the whole value, so it fits only a value that is one scalar.
  // "Tags: 007" looks for the tag "007", whereas an element of a list uses the text form of what
  // YAML read.
  if (single && typed && (element.is_number() || element.is_bool())) return std::string(*typed);
  return yaml_scalar_to_text(element);
}

std::expected<std::string, std::string> media_member(const FolderModel& model, const std::string& written) {
  // `path` is a view that shrinks as prefixes come off, while `written` stays whole for the
  // message. "Attachments/Attachments/2026-10/photo.jpg" is compared as "2026-10/photo.jpg".
  std::string_view path = schema::trim_unicode_space(written);
  while (path.starts_with(kAttachmentsPrefix)) path.remove_prefix(kAttachmentsPrefix.size());
  // Stored paths are compared as texts only: nothing from the file ever reaches the disk here.
  std::vector<const core::AttachmentRow*> found;
  // A deleted attachment, or one the folder does not show, is passed over even when its path
  // matches, so the person gets the same answer as for a file that does not exist.
  for (const auto& [id, row] : model.attachments) {
    if (!row.deleted_at && row.path == path && attachment_in_folder(model, id)) found.push_back(&row);
  }
  if (found.empty()) return std::unexpected(fmt::format("there is no file \"{}\". Add files in the app.", written));
  // Two attachments may share a stored path; the lowest id is the one the folder shows there.
  return (*std::ranges::min_element(found, {}, &core::AttachmentRow::id))->id;
}

// Works in three stages: resolve what the file lists to ids, collect the stored members the file
// can show, then emit the difference. Each refusal returns before the first command is built, so a
// half-read list changes nothing.
Commands member_commands(const FolderWorker& worker, std::string_view entry_id, const core::PropertyRow& property,
                         MemberKind kind, const json::Value& value, std::optional<std::string_view> typed) {
  const FolderModel& model = worker.model;
  json::Array elements;
  // The link must be unwrapped before the value is split into elements. Otherwise the element
  // would be the inner list ["Books/Dune"], which resolve_folder_link refuses. Tags and files are
  // not unwrapped, so "[[Sci-Fi]]" gets their message.
  if (kind == MemberKind::Relation && unquoted_wiki_link(value)) {
    elements.emplace_back(*unquoted_wiki_link(value));
  } else {
    elements = value_as_list(value);
  }
  // Taken from the value itself, since `elements` is a list even when one scalar was typed.
  const bool single = !value.is_array();
  std::vector<std::string> listed;
  std::unordered_set<std::string> seen;
  for (const json::Value& element : elements) {
    std::string id;
    if (kind == MemberKind::Tag) {
      const std::optional<std::string> name = element_text(element, single, typed);
      if (!name) return std::unexpected(std::string("tags are names."));
      auto tag = resolve_folder_tag(model, property.id, *name);
      if (!tag) return std::unexpected(std::move(tag.error()));
      id = std::move(*tag);
    } else if (kind == MemberKind::Relation) {
      auto link = resolve_folder_link(worker, element);
      if (!link) return std::unexpected(std::move(link.error()));
      // A blank link names nothing and is skipped without refusing the rest of the list.
      if (!*link) continue;
      id = std::move(**link);
    } else {
      const std::optional<std::string> path = element_text(element, single, typed);
      if (!path) return std::unexpected(std::string("files are paths like \"Attachments/2026-10/photo.jpg\"."));
      auto attachment = media_member(model, *path);
      if (!attachment) return std::unexpected(std::move(attachment.error()));
      id = std::move(*attachment);
    }
    // Duplicates are dropped by id, not by spelling: "Sci-Fi" and " sci-fi" are one tag. The set
    // copies the id before it is moved into `listed`, which keeps the order of the file.
    if (seen.insert(id).second) listed.push_back(std::move(id));
  }
  // Counted after duplicates are gone, so [Sci-Fi, sci-fi] passes for a property of one tag and
  // [Sci-Fi, Classic] does not.
  if (kind == MemberKind::Tag && !property.config.multiple && listed.size() > 1) {
    return std::unexpected(std::string("holds one tag only."));
  }
  // Members the file cannot show (a private related entry, a file kept out) are never removed
  // by it: the file never listed them.
  std::vector<const core::ValueMemberRow*> current;
  bool holds_unshown = false;
  for (const core::ValueMemberRow* member : entry_property_members(model, entry_id, property.id)) {
    if (member->kind != kind) continue;
    // A hidden member stays out of `current`, so the removal loop below cannot reach it. The flag
    // remembers it for the check on properties that hold one member.
    if ((kind == MemberKind::Relation && !entry_in_folder(model, member->member_id)) ||
        (kind == MemberKind::File && !attachment_in_folder(model, member->member_id))) {
      holds_unshown = true;
      continue;
    }
    current.push_back(member);
  }
  // A property that holds one member replaces it on every add, so a list of several would keep
  // only the last, and any add would drop a member the file never showed.
  if (kind != MemberKind::Tag && !property.config.multiple && !listed.empty()) {
    // An empty list does not get this far: it adds nothing, so it can only remove the member the
    // file shows.
    const bool relation = kind == MemberKind::Relation;
    if (listed.size() > 1)
      return std::unexpected(std::string(relation ? "holds one link only." : "holds one file only."));
    if (holds_unshown) {
      return std::unexpected(std::string(
          relation ? "already links an entry that the folder does not show, so it can only be changed in the app."
                   : "already holds a file that the folder does not show, so it can only be changed in the app."));
    }
  }
  // The first loop both emits removals and fills `current_ids`, so it must finish before additions
  // are chosen. With Classic stored and [Sci-Fi] listed, the result is remove Classic, then add
  // Sci-Fi.
  std::vector<Command> commands;
  std::unordered_set<std::string> current_ids;
  for (const core::ValueMemberRow* member : current) {
    current_ids.insert(member->member_id);
    if (!seen.contains(member->member_id)) {
      commands.emplace_back(core::RemoveMember{std::string(entry_id), property.id, kind, member->member_id});
    }
  }
  for (const std::string& id : listed) {
    // Members already stored give no command, so reading an unchanged file again yields an empty
    // list.
    if (!current_ids.contains(id)) {
      commands.emplace_back(core::AddMember{std::string(entry_id), property.id, kind, id, std::nullopt});
    }
  }
  return commands;
}

// What a date key holds: nothing for an absent key or null, else its text form; a list or map is
// refused, since keeping the stored date instead would quietly drop what was typed.
std::expected<std::optional<std::string>, std::string> date_key_text(const json::Value* value, std::string_view key) {
  // Three outcomes: an error, an empty optional for no value, or a text that may still be blank.
  // The caller decides what a blank text means.
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (std::optional<std::string> text = yaml_scalar_to_text(*value)) return text;
  return std::unexpected(fmt::format("`{}` must be a date like 2026-10-11.", key));
}

Commands value_commands_for_kind(const FolderWorker& worker, std::string_view entry_id,
                                 const core::PropertyRow& property, const json::Value& value,
                                 std::optional<std::string_view> default_zone, std::optional<std::string_view> typed) {
  const FolderModel& model = worker.model;
  const std::string_view property_id = property.id;
  // Must come before the emptiness check: for these kinds an empty value means an empty list,
  // which becomes removals and not a setValue.
  if (const std::optional<MemberKind> kind = core::member_kind_of(property.kind)) {
    return member_commands(worker, entry_id, property, *kind, value, typed);
  }
  // These kinds also leave before the emptiness check, since a blank key would otherwise produce a
  // command that clears them.
  switch (property.kind) {
    case PropertyKind::Document:
    case PropertyKind::Grid:
    case PropertyKind::Formula:
    case PropertyKind::Children:
      return std::vector<Command>{};
    default:
      break;
  }
  // The readers below can count on a value that is not empty. This holds for json properties too,
  // where [] or a blank text clears and does not get stored.
  if (value_is_empty(value)) return std::vector<Command>{set_value_command(entry_id, property_id, ValueData{})};
  switch (property.kind) {
    case PropertyKind::Text: {
      std::optional<std::string> text = front_text_value(value, typed);
      if (!text) return std::unexpected(std::string("must be text."));
      ValueData data;
      data.text = std::move(*text);
      return std::vector<Command>{set_value_command(entry_id, property_id, std::move(data))};
    }
    case PropertyKind::Number:
      return number_commands(entry_id, property_id, value);
    case PropertyKind::Checkbox:
      return checkbox_commands(entry_id, property_id, value);
    case PropertyKind::Date:
      return date_commands(model, entry_id, property_id, value, default_zone);
    case PropertyKind::Json: {
      ValueData data;
      data.json = value;
      return std::vector<Command>{set_value_command(entry_id, property_id, std::move(data))};
    }
    case PropertyKind::Stopwatch:
    case PropertyKind::Scaler:
      return measure_commands(entry_id, property_id, value);
    default:
      return std::vector<Command>{};
  }
}

}  // namespace

std::optional<std::string> front_text_value(const json::Value& value, std::optional<std::string_view> typed) {
  // Must come before the text form: 007 has been read as the number 7, whose text would be "7". A
  // value that did read as a text ignores `typed`.
  if (typed && !value.is_string()) return std::string(*typed);
  if (std::optional<std::string> text = yaml_scalar_to_text(value)) return text;
  return unquoted_wiki_link(value);
}

std::expected<std::vector<Command>, std::string> front_matter_value_commands(
    const FolderWorker& worker, std::string_view entry_id, std::string_view property_id, const json::Value& value,
    std::optional<std::string_view> default_zone, std::optional<std::string_view> typed) {
  const FolderModel& model = worker.model;
  const auto found = model.properties.find(std::string(property_id));
  if (found == model.properties.end()) return std::vector<Command>{};
  const core::PropertyRow& property = found->second;
  // A plain number too large for a float reads as null; what was typed is no empty value.
  json::Value typed_instead;
  // "Rating: 1e400" arrives as null with "1e400" typed. Passed on as null it would clear the
  // rating; as a text it reaches number_commands and reads as infinity.
  if (value.is_null() && typed) typed_instead = json::Value(std::string(*typed));
  // A default json::Value is null, so this test also tells whether the replacement was made. Both
  // candidates live until the call below returns.
  const json::Value& read = typed_instead.is_null() ? value : typed_instead;
  return value_commands_for_kind(worker, entry_id, property, read, default_zone, typed);
}

std::expected<core::EntryDate, std::string> read_entry_date(const json::Value* date, const json::Value* date_end,
                                                            std::optional<std::string_view> zone,
                                                            const core::EntryRow* current) {
  if (zone && zone->empty()) zone.reset();
  core::EntryDate out;
  auto start_text = date_key_text(date, "date");
  if (!start_text) return std::unexpected(std::move(start_text.error()));
  if (!*start_text) {
    if (current == nullptr) return std::unexpected(std::string("`date` must be a date like 2026-10-11."));
    // Start and all-day flag are carried over together. The current end is not: without a
    // `date_end` the result has no end.
    out.start = current->date_start;
    out.all_day = current->all_day;
  } else {
    auto start = parse_folder_date(**start_text, zone);
    if (!start) return std::unexpected("`date`: " + start.error());
    out.start = start->ms;
    out.all_day = start->all_day;
  }
  auto end_text = date_key_text(date_end, "date_end");
  if (!end_text) return std::unexpected(std::move(end_text.error()));
  // A `date_end` of blanks counts as no end and is not sent to the parser.
  if (*end_text && !schema::trim_unicode_space(**end_text).empty()) {
    auto end = parse_folder_date(**end_text, zone);
    if (!end) return std::unexpected("`date_end`: " + end.error());
    // Compared with the start in use, whether it was typed or kept from `current`. An end equal to
    // the start is accepted.
    if (end->ms < out.start) return std::unexpected(std::string("`date_end` is before `date`."));
    out.end = end->ms;
  }
  if (zone) out.tz = std::string(*zone);
  return out;
}

std::expected<std::optional<std::string>, std::string> resolve_folder_link(const FolderWorker& worker,
                                                                           const json::Value& value) {
  // Rewrites the list form as the quoted text and passes it to the overload that takes the model
  // and the names, so both spellings get the same lookup and messages.
  if (std::optional<std::string> link = unquoted_wiki_link(value)) {
    return resolve_folder_link(worker.model, worker.names, json::Value(std::move(*link)));
  }
  // Has to stand before the refusal of lists: [] means that no link is set.
  if (value.is_array() && value.as_array().empty()) return std::optional<std::string>();
  if (value.is_array() || value.is_object()) {
    // Any other list or map is no link; reading it as none would clear what the person set.
    return std::unexpected(std::string("must be a link like \"[[Collection/Title]]\"."));
  }
  return resolve_folder_link(worker.model, worker.names, value);
}

}  // namespace tw::folder
