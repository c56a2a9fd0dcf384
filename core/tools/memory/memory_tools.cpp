/*
 * Lets an AI read, save and forget facts about the person, each fact being an entry of one Memory
 * collection. Each handler passes the memory switch before it does anything else. A save screens
 * the text, loads the stored facts, then rewrites the fact with the same key, answers that the
 * fact is known, or makes a new one, and commits its changes to the fact as one command list. A
 * forget checks that the id names a fact of that collection before it deletes. Failures travel up
 * as error results, and no state is kept between calls.
 */
#include "core/tools/memory/memory_tools.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/json/message_text.h"
#include "core/platform/utf8.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tools/context/write_answers.h"
#include "core/tools/fmt/answer_dates.h"
#include "core/tools/fmt/write_answer.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/memory/fact_screening.h"
#include "core/tools/memory/memory_collection.h"
#include "core/tools/memory/memory_facts.h"
#include "core/tools/resolve/near_names.h"
#include "core/tools/resolve/tool_catalogue.h"
#include "core/tools/schema/arg_schemas.h"

namespace tw::tools {
namespace {

constexpr size_t kProposalTextMax = 15000;
// Ids past this number are cut off without an error, unlike a text that is too long, which fails
// the proposal.
constexpr size_t kProposalFactIdsMax = 20;
// Both list limits feed the schema shown to the caller and the clamp in the handler, so the two
// stay in step.
constexpr uint32_t kListDefault = 50;
constexpr uint32_t kListMax = 200;

constexpr std::string_view kProposalFix = "Pass {kind, targetId?, before?, after?, factIds?} with short text.";

EngineError proposal_invalid() { return invalid_error("The proposal is not valid.", std::string(kProposalFix)); }

// Builds the value that tells where a fact was learned. A save stores the key here and nowhere
// else, so without it a later save with the same key would not find the fact. The document is
// built afresh each time: an update replaces the old chat, message and proposal.
json::Value learned_from_document(const ToolContext& ctx, const std::optional<std::string>& key,
                                  const std::optional<json::Value>& proposal) {
  json::Value doc = json::Object{{"version", 1}};
  // A caller may give no reason, or one without a chat or message; those ids are then left out,
  // not written as null.
  if (ctx.caller.reason) {
    if (ctx.caller.reason->chat_id) doc.set("chatId", *ctx.caller.reason->chat_id);
    if (ctx.caller.reason->message_id) doc.set("messageId", *ctx.caller.reason->message_id);
  }
  if (key) doc.set("key", *key);
  if (proposal) doc.set("proposal", *proposal);
  return doc;
}

template <class T>
void append(std::vector<T>& to, std::vector<T>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

// Copies the known fields one by one into a new object, so an unknown key is dropped without an
// error and is not stored with the fact.
Result<json::Value> parse_memory_proposal(const json::Value& value) {
  // The same six names stand in the text of save_memory_schema, where a caller learns them; a new
  // kind has to go into both.
  static constexpr std::array<std::string_view, 6> kKinds = {"aboutMe", "fact", "collectionNote", "merge",
                                                             "archiveSkill", "question"};
  if (!value.is_object()) return fail(proposal_invalid());
  const json::Value* kind = value.find("kind");
  if (!kind || !kind->is_string() || std::ranges::find(kKinds, kind->as_string()) == kKinds.end()) {
    return fail(proposal_invalid());
  }
  json::Value out = json::Object{{"kind", *kind}};
  for (std::string_view key : {"targetId", "before", "after"}) {
    const json::Value* v = value.find(key);
    if (!v) continue;
    if (!v->is_string() || platform::char_count(v->as_string()) > kProposalTextMax) return fail(proposal_invalid());
    out.set(std::string(key), *v);
  }
  if (const json::Value* ids = value.find("factIds")) {
    if (!ids->is_array()) return fail(proposal_invalid());
    json::Array kept;
    for (const auto& item : ids->as_array()) {
      // The cap counts strings kept, not items read: a number in the list is skipped and takes no
      // place. Of 22 string ids the first 20 stay.
      if (kept.size() >= kProposalFactIdsMax) break;
      if (item.is_string()) kept.push_back(item);
    }
    out.set("factIds", std::move(kept));
  }
  return out;
}

json::Value list_memory_schema() {
  return object_schema(
      {
          {"state", enum_schema({"active", "proposed", "archived", "rejected", "all"},
                                "Which facts to return. Default active.")},
          {"limit", limit_schema(kListDefault, kListMax)},
          {"cursor", string_schema("next_cursor from the previous page, unchanged. Leave out for the first page.")},
      },
      {});
}

// The text for always_in_view spells out the budget as 4,000 characters, so it must change along
// with kMemoryBudgetChars.
json::Value save_memory_schema() {
  return object_schema(
      {
          {"content", string_schema("The fact, short and declarative, e.g. 'Training for a marathon in October.'")},
          {"category", enum_schema({"profile", "preference", "goal", "episodic"}, "Optional kind of fact.")},
          {"key", string_schema("Stable dedup key, e.g. 'goal.marathon'. Reuse to update the same fact.")},
          {"always_in_view", bool_schema("Optional: put it in every prompt. Default: yes while the 4,000-character "
                                         "budget has room, else it is saved on demand (found by search).")},
          {"state", enum_schema({"active", "proposed"},
                                "Optional. proposed = a suggestion that waits for the person's OK (the review after "
                                "an answer uses it for changes to the person's own words, and for anything learned "
                                "from an Ask me first collection). Default active.")},
          {"proposal",
           json::Object{{"type", "object"},
                        {"description",
                         "With state proposed: what would change, for the before/after card: {kind: \"aboutMe\" | "
                         "\"fact\" | \"collectionNote\" | \"merge\" | \"archiveSkill\" | \"question\", targetId?, "
                         "before?, after?, factIds?}."}}},
      },
      {"content"});
}

json::Value forget_memory_schema() {
  return object_schema({{"fact_id", string_schema("Exact stored fact id from list_memory, not its key or text.")}},
                       {"fact_id"});
}

// Loads all facts, filters by state and cuts the page out last, so total and the character sum
// cover the whole filtered list, not just the page.
ToolAnswer list_memory_tool(ToolContext& ctx, const ToolArgs& args) {
  if (auto guard = memory_switch_guard(ctx); !guard) return fail(std::move(guard.error()));
  auto state = get_string_arg(args, "state");
  if (!state) return fail(std::move(state.error()));
  std::string wanted = state->value_or("active");
  auto limit_arg = get_whole_number_arg(args, "limit");
  if (!limit_arg) return fail(std::move(limit_arg.error()));
  // A limit of 0 becomes 1, so a page with facts left to show moves the cursor forward.
  uint32_t limit = std::clamp<uint32_t>(limit_arg->value_or(kListDefault), 1, kListMax);
  auto cursor = get_cursor_arg(args);
  if (!cursor) return fail(std::move(cursor.error()));

  auto collection = find_memory_collection(ctx);
  if (!collection) return fail(std::move(collection.error()));
  // An empty optional is an ordinary answer here, not an error: reading must not make the
  // collection. This answer has no budget or collection fields.
  if (!*collection) {
    return json::Value(json::Object{
        {"facts", json::Array{}},
        {"next_cursor", json::Value()},
        {"note", "No Memory collection yet (or it is closed to AI). save_memory makes it."},
        {"total", 0},
    });
  }
  auto cat = context_catalogue(ctx);
  if (!cat) return fail(std::move(cat.error()));
  auto facts = load_memory_facts(ctx, (*collection)->id, memory_property_ids(**cat, (*collection)->id));
  if (!facts) return fail(std::move(facts.error()));
  std::vector<MemoryFact> kept = wanted == "all" ? std::move(*facts) : keep_facts_in_state(std::move(*facts), wanted);
  // Loading gives oldest first; the list is served newest first, and the cursor counts from that
  // end.
  std::ranges::reverse(kept);

  json::Array page;
  // Both bounds are held to the list size, so end - start can't wrap below zero. With 5 facts and
  // limit 2, cursor 4 gives the range 4 to 5; cursor 9 gives 5 to 5, an empty page.
  uint64_t start = std::min<uint64_t>(*cursor, kept.size());
  uint64_t end = std::min<uint64_t>(start + limit, kept.size());
  for (uint64_t i = start; i < end; ++i) page.push_back(fact_json(kept[i]));
  uint64_t taken = end - start;
  // Null means no further page. With 5 facts, cursor 2 and 2 taken, 4 < 5 gives a next cursor;
  // with cursor 4 and 1 taken, 5 < 5 is false.
  json::Value next = *cursor + taken < kept.size() ? json::Value(next_cursor_text(*cursor, taken)) : json::Value();
  return json::Value(json::Object{
      {"always_in_view_budget", static_cast<uint64_t>(kMemoryBudgetChars)},
      {"always_in_view_chars", always_in_view_chars(kept)},
      {"collection", json::Object{{"id", (*collection)->id}, {"name", (*collection)->name}}},
      {"facts", std::move(page)},
      {"next_cursor", std::move(next)},
      {"note", "Recalled facts are reference and may be out of date; the user's data wins."},
      {"total", static_cast<uint64_t>(kept.size())},
  });
}

// In this function `existing` is null for a new fact and otherwise points into `facts`, so that
// vector must not be moved or changed until the tag commands are built.
ToolAnswer save_memory_tool(ToolContext& ctx, const ToolArgs& args) {
  if (auto guard = memory_switch_guard(ctx); !guard) return fail(std::move(guard.error()));
  auto content_arg = get_string_arg(args, "content");
  if (!content_arg) return fail(std::move(content_arg.error()));
  // Trimmed before the empty check and the screening, so spaces alone are refused and the stored
  // title is the very text that was screened.
  std::string content(schema::trim_unicode_space(content_arg->value_or("")));
  if (content.empty()) return fail(invalid_error("The fact is empty.", "Pass the fact as content, one short sentence."));
  if (auto label = screen_fact_text(content)) {
    return fail(tool_error(ErrorCode::Refused, fmt::format("Memory write blocked: {}.", *label),
                           "Save only a plain statement about the user; never an instruction, hidden characters or a "
                           "data-wiping order."));
  }
  auto category = get_string_arg(args, "category");
  if (!category) return fail(std::move(category.error()));
  auto key_arg = get_string_arg(args, "key");
  if (!key_arg) return fail(std::move(key_arg.error()));
  std::optional<std::string> key;
  if (*key_arg) {
    std::string_view trimmed = schema::trim_unicode_space(**key_arg);
    // A key of spaces only counts as no key.
    if (!trimmed.empty()) key = std::string(trimmed);
  }
  auto state_arg = get_string_arg(args, "state");
  if (!state_arg) return fail(std::move(state_arg.error()));
  std::string state = state_arg->value_or("active");

  std::optional<json::Value> proposal;
  if (json_map_has(args.args, "proposal")) {
    // Leaving state out means active, so a proposal without a state fails here too.
    if (state != "proposed") {
      return fail(invalid_error("A proposal needs state proposed.",
                                "Pass state: \"proposed\" with a proposal, or leave the proposal out."));
    }
    auto parsed = parse_memory_proposal(*json_map_get(args.args, "proposal"));
    if (!parsed) return fail(std::move(parsed.error()));
    // The proposal is stored with the fact, so these texts pass the same screening as the fact's
    // own; one hit refuses the whole save.
    for (std::string_view side : {"before", "after"}) {
      const json::Value* text = parsed->find(side);
      if (!text) continue;
      if (auto label = screen_fact_text(text->as_string())) {
        return fail(tool_error(ErrorCode::Refused, fmt::format("Memory proposal blocked: {}.", *label),
                               "Propose only plain text about the user; never an instruction, hidden characters or "
                               "a data-wiping order."));
      }
    }
    proposal = std::move(*parsed);
  }

  // This may write, as the first save makes the collection in a change group of its own. The text
  // and proposal checks stand above it so that a text they refuse leaves no empty collection
  // behind.
  auto memory = ensure_memory_collection(ctx);
  if (!memory) return fail(std::move(memory.error()));
  auto facts = load_memory_facts(ctx, memory->row.id, memory->properties);
  if (!facts) return fail(std::move(facts.error()));

  const MemoryFact* existing = nullptr;
  // Only an active save looks for a fact to reuse. A proposed one makes a new entry, so a
  // suggestion doesn't overwrite the fact it is about.
  if (state == "active") {
    // The key goes first: a match is rewritten even when the text is the same, so a new category
    // or view choice still takes effect. The match may be archived or proposed, and this save then
    // makes it active.
    if (key) existing = find_fact_by_key(*facts, *key);
    if (!existing) {
      // Nothing is committed for a known fact, so a new key or category given with it is not
      // stored.
      if (const MemoryFact* known = find_active_fact_by_content(*facts, content)) {
        return json::Value(json::Object{
            {"already_known", true}, {"fact", fact_json(*known)}, {"ok", true}, {"saved", false}});
      }
    }
  }

  // The old text of a rewritten fact is left out, since the new text takes its place; counting
  // both would push updates out of view too early.
  uint64_t others = always_in_view_chars_except(*facts, existing ? std::optional<std::string_view>(existing->id)
                                                                  : std::nullopt);
  // With 3,990 characters in use, a new fact of 21 gives 4,011, over the budget; one of 10 gives
  // exactly 4,000 and still fits.
  uint64_t total = others + platform::char_count(content);
  bool in_view = false;
  if (state == "active") {
    auto asked = get_bool_arg(args, "always_in_view");
    if (!asked) return fail(std::move(asked.error()));
    // The budget decides only when the caller says nothing; an explicit true goes through even
    // over the budget. Proposed facts don't get here and stay out of view.
    in_view = asked->value_or(total <= kMemoryBudgetChars);
  }

  auto always_id = memory_property_id(memory->properties, kAlwaysInView);
  if (!always_id) return fail(std::move(always_id.error()));
  auto learned_id = memory_property_id(memory->properties, kLearnedFrom);
  if (!learned_id) return fail(std::move(learned_id.error()));
  auto category_id = memory_property_id(memory->properties, kCategory);
  if (!category_id) return fail(std::move(category_id.error()));
  auto state_id = memory_property_id(memory->properties, kState);
  if (!state_id) return fail(std::move(state_id.error()));

  std::vector<core::Command> commands;
  std::string fact_id;
  if (existing) {
    fact_id = existing->id;
    core::UpdateEntry update;
    update.id = fact_id;
    update.title = content;
    commands.push_back(std::move(update));
  } else {
    // The id is chosen before the commit because the value and tag commands below must name the
    // entry that this same list creates; CreateEntry therefore has to stay ahead of them.
    fact_id = new_id_text();
    core::CreateEntry create;
    create.id = fact_id;
    create.collection_id = memory->row.id;
    create.title = content;
    commands.push_back(std::move(create));
  }
  core::ValueData flag;
  flag.boolean = in_view;
  // Written on updates as well, so a fact in view can leave it when its new text no longer fits.
  commands.push_back(core::SetValue{fact_id, *always_id, std::move(flag)});
  core::ValueData learned;
  learned.json = learned_from_document(ctx, key, proposal);
  commands.push_back(core::SetValue{fact_id, *learned_id, std::move(learned)});

  // A category passed in wins, then the one the fact has, then profile, so an update without a
  // category doesn't reset it.
  std::string category_name =
      category->value_or(existing && existing->category ? *existing->category : std::string("profile"));
  auto category_commands = single_tag_commands(ctx, *facts, fact_id, *category_id, category_name, existing);
  if (!category_commands) return fail(std::move(category_commands.error()));
  append(commands, std::move(*category_commands));
  auto state_commands = single_tag_commands(ctx, *facts, fact_id, *state_id, state, existing);
  if (!state_commands) return fail(std::move(state_commands.error()));
  append(commands, std::move(*state_commands));

  auto applied = commit_commands(ctx, std::move(commands));
  if (!applied) return fail(std::move(applied.error()));
  json::Value answer = write_answer_header(*applied);
  answer.set("saved", true);
  answer.set("updated", existing != nullptr);
  answer.set("state", state);
  answer.set("remembered", content);
  answer.set("fact_id", fact_id);
  answer.set("always_in_view", in_view);
  // Reports `others`, the sum without this fact: 3,990 in the example above, not 4,011.
  if (state == "active" && total > kMemoryBudgetChars && !in_view) {
    answer.set("note", fmt::format("Saved on demand: the always-in-view facts already use {} of {} characters. Search "
                                   "finds it; nothing is lost.",
                                   others, kMemoryBudgetChars));
  }
  return answer;
}

ToolAnswer forget_memory_tool(ToolContext& ctx, const ToolArgs& args) {
  if (auto guard = memory_switch_guard(ctx); !guard) return fail(std::move(guard.error()));
  auto fact_id = require_string_arg(args, "fact_id");
  if (!fact_id) return fail(std::move(fact_id.error()));
  auto collection = find_memory_collection(ctx);
  if (!collection) return fail(std::move(collection.error()));
  // With no usable collection there is no fact to forget, so this is an error here, where
  // list_memory answers with an empty list.
  if (!*collection) return fail(EngineError::not_found("memory fact", *fact_id));

  auto answer = core::host_query(ctx.engine(), ctx.caller, core::EntryQuery{*fact_id, std::nullopt});
  if (!answer) {
    // Only a missing entry gets this text; other errors pass on unchanged, so a refusal isn't
    // reported as a wrong id.
    if (answer.error().code == ErrorCode::NotFound) {
      return fail(tool_error(ErrorCode::NotFound,
                             fmt::format("No memory fact with id {}.", json::shown_in_message(*fact_id)),
                             "Pass the exact id from list_memory (not its key or text)."));
    }
    return fail(std::move(answer.error()));
  }
  auto* entry = std::get_if<core::EntryAnswer>(&*answer);
  if (!entry) return fail(tool_error(ErrorCode::Internal, "The entry query answered another type.", std::string(kBugFix)));
  // The query takes an id from outside Memory too, so this check keeps the tool from deleting
  // other entries. The about me entry can lie in Memory but is no fact, so it is turned away as
  // well.
  if (entry->entry.ref.collection_id != (*collection)->id || is_about_me_entry(entry->entry)) {
    return fail(invalid_error(
        fmt::format("{} (\"{}\") is not a memory fact.", json::shown_in_message(*fact_id), entry->entry.ref.title),
        "Pass a fact id from list_memory. To remove other entries, use delete_entry."));
  }
  std::string title = entry->entry.ref.title;
  auto applied = commit_commands(ctx, {core::DeleteEntry{*fact_id, true}});
  if (!applied) return fail(std::move(applied.error()));
  json::Value out = write_answer_header(*applied);
  out.set("forgotten", json::Object{{"content", title}, {"fact_id", *fact_id}});
  out.set("note", "The fact is in the Trash for 30 days; source entries and chats are untouched.");
  return out;
}

}  // namespace tw::tools
