/*
 * Answers a make_setup call by turning the caller's names and ids into a PackRequest, handing it
 * to build_setup_pack and wrapping the result as JSON. Collections are resolved through the
 * context first. Skills entries and automations are then looked up in one account index, which the
 * builder reads too, so picks and pack come from the same reading. The steps run in a fixed order
 * and the first failure is returned, so that order decides which refusal a caller with several
 * mistakes sees. The finished pack is measured against the install limits before collections are
 * noted as used and the answer is put together.
 */
#include "core/tools/setup/make_setup.h"

#include <algorithm>
#include <fmt/format.h>

#include "core/json/write.h"
#include "core/schema/unicode_text.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/resolve/near_names.h"
#include "core/tools/resolve/resolvers.h"
#include "core/tools/schema/arg_schemas.h"

namespace tw::tools {
namespace {

constexpr std::string_view kNoCollection = "make_setup needs at least one collection.";
constexpr std::string_view kNoCollectionFix = R"(Pass collections: ["Tasks"] (names or ids from list_collections).)";
constexpr std::string_view kSkillFix = "Pass a Skills entry's title or id (query_entries on Skills lists them).";
constexpr std::string_view kAutomationFix = "Pass an automation's name or id from list_automations.";

// Looks in two passes, so an exact id wins even when an earlier record has that text as its name.
// The second pass compares name_key forms, which is how " WEEKLY REVIEW " finds "Weekly Review".
// When several records share a name, the first in the span is taken. The pointer returned points
// into records, so the caller has to keep that storage alive while using it.
template <class Record, class Id, class Name>
Result<const Record*> find_picked(std::span<const Record> records, std::string_view text, Id&& matches_id, Name&& name_of,
                                  std::string_view kind, std::string_view fix) {
  for (const auto& r : records) {
    if (matches_id(r)) return &r;
  }
  const std::string wanted = name_key(text);
  for (const auto& r : records) {
    if (name_key(name_of(r)) == wanted) return &r;
  }
  // Names are gathered only once both passes have failed, to offer near matches in the error.
  std::vector<std::string> names;
  names.reserve(records.size());
  for (const auto& r : records) names.emplace_back(name_of(r));
  return std::unexpected(not_found_error(kind, text, near_names(text, names), fix));
}

// The install's limits, applied before answering: a pack that install_setup would refuse is no
// use to anyone, and the person learns it here rather than in the other account.
Result<void> check_pack_fits(const SetupPack& pack, const json::Value& document) {
  // The size is that of the written JSON text, not of the structs, and a pack of exactly
  // kSetupMaxBytes still passes. Size is tested before the counts, so a pack that breaks both
  // limits gets the size message.
  if (json::to_text(document).size() > kSetupMaxBytes) {
    return std::unexpected(invalid_error(std::string(kSetupTooBigMessage), std::string(kSetupSplitFix)));
  }
  if (pack_over_limits(pack)) {
    return std::unexpected(invalid_error(std::string(kSetupOverLimitsMessage), std::string(kSetupSplitFix)));
  }
  return {};
}

json::Value added_items(std::span<const PackAddition> added) {
  json::Array out;
  out.reserve(added.size());
  for (const auto& a : added) out.emplace_back(json::Object{{"by", a.by}, {"name", a.name}, {"why", a.why}});
  return json::Value(std::move(out));
}

json::Value text_items(std::span<const std::string> texts) {
  json::Array out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.emplace_back(t);
  return json::Value(std::move(out));
}

}  // namespace

// Only collections and name are required. The argument check uses this to refuse a call without
// them before make_setup_tool runs.
json::Value make_setup_input_schema() {
  return object_schema(
      {{"collections", string_list_schema("The collections to share, by name or id.")},
       {"skills", string_list_schema("Optional: Skills entries to share (any Kind), by title or id.")},
       {"automations", string_list_schema("Optional: automations to share, by name or id (list_automations). One that "
                                          "needs something outside the setup stays out, named in left.")},
       {"name", string_schema(R"(The setup's name, e.g. "Areas, projects, goals and tasks".)")},
       {"description", string_schema("Optional: one or two plain lines on what it is for.")},
       {"icon", string_schema("Optional: one emoji.")}},
      {"collections", "name"});
}

// Builds the sentence from distinct names, so Notes added twice gives "Notes was added too", in
// the singular. Names keep the order in which they first appear.
std::optional<std::string> describe_added(std::span<const PackAddition> added) {
  if (added.empty()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& a : added) {
    if (std::ranges::find(names, a.name) == names.end()) names.push_back(a.name);
  }
  std::string list = names.back();
  if (names.size() > 1) {
    std::string head = names.front();
    // Stops before the last name, which is joined with "and". For Areas, Goals and Habits the loop
    // adds only ", Goals", giving "Areas, Goals and Habits".
    for (size_t i = 1; i + 1 < names.size(); ++i) head += ", " + names[i];
    list = head + " and " + names.back();
  }
  const bool one = names.size() == 1;
  // The skill wording needs every addition to come from a skill. One relation or child collection
  // among them switches the whole sentence to "what you picked links to".
  const bool all_skill = std::ranges::all_of(added, [](const PackAddition& a) { return a.why == "skill"; });
  const std::string reason =
      std::string(all_skill ? "a skill you picked applies to " : "what you picked links to ") + (one ? "it" : "them");
  return fmt::format("{} {} added too: {}.", list, one ? "was" : "were", reason);
}

ToolAnswer make_setup_tool(ToolContext& ctx, const ToolArgs& args) {
  PackRequest request;
  auto collections = get_string_list_arg(args, "collections");
  if (!collections) return std::unexpected(std::move(collections.error()));
  for (const auto& text : collections->value_or(std::vector<std::string>{})) {
    auto c = resolve_plain_collection(ctx, text);
    if (!c) return std::unexpected(std::move(c.error()));
    // Duplicates are dropped after resolving, by id, so "Books", "BOOKS" and the collection's id
    // count as one pick. The order of first mention is kept and becomes the order in the pack.
    if (std::ranges::find(request.collections, c->id) == request.collections.end()) request.collections.push_back(c->id);
  }
  // An absent list and an empty one both end here, since value_or turns the first into the second.
  if (request.collections.empty()) {
    return std::unexpected(invalid_error(std::string(kNoCollection), std::string(kNoCollectionFix)));
  }

  auto index = read_account_index(ctx);
  if (!index) return std::unexpected(std::move(index.error()));

  // find_picked returns pointers into this vector, so it has to stay in place until the loop below
  // has copied the ids out.
  const std::vector<SkillEntry> skills = read_skills(*index);
  auto skill_texts = get_string_list_arg(args, "skills");
  if (!skill_texts) return std::unexpected(std::move(skill_texts.error()));
  for (const auto& text : skill_texts->value_or(std::vector<std::string>{})) {
    auto found = find_picked<SkillEntry>(
        skills, text, [&](const SkillEntry& s) { return s.id == text; },
        [](const SkillEntry& s) -> std::string_view { return s.title; }, "Skills entry", kSkillFix);
    if (!found) return std::unexpected(std::move(found.error()));
    // The same entry named twice is pushed twice. The builder walks the account's entries and asks
    // whether each is listed, so it is still packed once.
    request.skills.push_back((*found)->id);
  }

  const std::vector<AutomationRecord> automations = read_automations(*index);
  auto automation_texts = get_string_list_arg(args, "automations");
  if (!automation_texts) return std::unexpected(std::move(automation_texts.error()));
  for (const auto& text : automation_texts->value_or(std::vector<std::string>{})) {
    // An automation can be given by its id, by its settings key such as "Automations/stamp", or by
    // name. Id and key must match exactly.
    auto found = find_picked<AutomationRecord>(
        automations, text, [&](const AutomationRecord& a) { return a.id == text || a.key == text; },
        [](const AutomationRecord& a) -> std::string_view { return a.name; }, "automation", kAutomationFix);
    if (!found) return std::unexpected(std::move(found.error()));
    request.automations.push_back((*found)->id);
  }

  auto name = require_string_arg(args, "name");
  if (!name) return std::unexpected(std::move(name.error()));
  request.name = std::move(*name);
  auto description = get_string_arg(args, "description");
  if (!description) return std::unexpected(std::move(description.error()));
  request.description = description->value_or("");
  auto icon = get_string_arg(args, "icon");
  if (!icon) return std::unexpected(std::move(icon.error()));
  // An icon of nothing but spaces leaves request.icon unset, so the pack carries null and not an
  // empty string.
  if (*icon) {
    std::string_view trimmed = schema::trim_unicode_space(**icon);
    if (!trimmed.empty()) request.icon = std::string(trimmed);
  }

  PackBuild built = build_setup_pack(*index, request);
  json::Value pack = setup_pack_to_value(built.pack);
  // Measured on the same value that is returned below. A refusal leaves here before any collection
  // is noted as used.
  if (auto fits = check_pack_fits(built.pack, pack); !fits) return std::unexpected(std::move(fits.error()));
  // Goes over the request and not the built pack, so collections that were pulled in by a relation
  // or a skill are not noted.
  for (const auto& id : request.collections) note_collection_used(ctx, id);

  std::vector<std::string> names;
  names.reserve(built.pack.collections.size());
  for (const auto& c : built.pack.collections) names.push_back(c.name);
  auto line = describe_added(built.added);
  // Only the JSON value is moved into the answer; built.pack is a separate object, so its counts
  // can still be read after the move.
  return json::Value(json::Object{{"added", added_items(built.added)},
                                  {"added_line", line ? json::Value(*line) : json::Value()},
                                  {"automations", static_cast<uint64_t>(built.pack.automations.size())},
                                  {"collections", text_items(names)},
                                  {"file_name", setup_file_name(built.pack.name)},
                                  {"left", text_items(built.left)},
                                  {"pack", std::move(pack)},
                                  {"skills", static_cast<uint64_t>(built.pack.skills.size())}});
}

}  // namespace tw::tools
