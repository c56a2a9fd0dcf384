/*
 * Decides whether an ai, twk or mcp caller may store a question under an asks key.
 * check_question_write is the entry point: a document whose kind is "permission" goes to
 * validate_question, and the rest goes through item_question_form_problem and then
 * item_question_data_problem. The form check has to come first, because it turns away the null
 * document that the data check would dereference. Checks stop at the first failure, which becomes
 * a Refused error with a fix text, while storage errors pass up as they are.
 */
#include "core/tarnwick-core/privacy/approval_questions.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "core/schema/permissions/ai_permissions.h"
#include "core/schema/permissions/tool_catalogue.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/cases/chat_cases_checks.h"
#include "core/tarnwick-core/cases/setting_cases_checks.h"
#include "core/tarnwick-core/privacy/setting_document.h"
#include "core/tarnwick-core/read/row_reads.h"

namespace tw::core {
namespace {

using schema::ActorKind;
using schema::PermissionLevel;

constexpr size_t kPlainNameMaxBytes = 100;
constexpr size_t kQuestionFieldMaxBytes = 200;

// Keep these in lower case: only the candidate name is lowered before the comparison.
constexpr std::array<std::string_view, 5> kReservedNames = {"everyone", "user", "any", "all", "you"};
// "kind" is left out on purpose of the form: an item question that carries one, with a value other
// than "permission", fails on this list.
constexpr std::array<std::string_view, 10> kItemQuestionFields = {
    "version", "program", "actorKind", "target", "collectionId", "collectionName", "entryId", "at", "aiKey", "aiName"};
constexpr std::array<std::string_view, 16> kPermissionQuestionFields = {
    "kind",  "version",    "program",        "actorKind",    "aiKey",  "aiName", "tool", "toolLabel",
    "group", "groupLabel", "permissionKind", "permissionId", "target", "what",   "at",   "chatId"};
// The groups a change can touch beyond its tool's own group.
constexpr std::array<std::string_view, 3> kTouchedGroups = {"always_read", "automations", "trash_collections"};

EngineError question_refusal(std::string_view key, std::string_view reason, std::string_view fix) {
  return EngineError::make(ErrorCode::Refused, fmt::format("Settings document \"{}\": {}", key, reason),
                           std::string(fix));
}

// Gives a pointer into `doc`, so it is good only while `doc` lives; the text views built on it
// below share that limit.
const json::Value* member(const json::Value& doc, std::string_view name) {
  return doc.is_object() ? doc.find(name) : nullptr;
}

// The member's text, or none when it is missing or not a text.
std::optional<std::string_view> question_text_member(const json::Value& doc, std::string_view name) {
  const json::Value* v = member(doc, name);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->as_string());
}

// The member's text, empty when it is missing or not a text.
std::string_view text_or_empty(const json::Value& doc, std::string_view name) {
  return question_text_member(doc, name).value_or(std::string_view());
}

// A text of at most 200 bytes that is not blank once trimmed.
bool is_filled_field(const std::optional<std::string_view>& text) {
  // The size is taken before trimming, so padding counts: 201 bytes fail even when most of them
  // are spaces.
  return text && text->size() <= kQuestionFieldMaxBytes && !schema::trim_unicode_space(*text).empty();
}

// Judges names only. A missing field passes here, so required fields need their own check.
template <size_t N>
bool only_fields(const json::Value& doc, const std::array<std::string_view, N>& allowed) {
  if (!doc.is_object()) return false;
  return std::all_of(doc.as_object().begin(), doc.as_object().end(), [&](const auto& m) {
    return std::find(allowed.begin(), allowed.end(), std::string_view(m.first)) != allowed.end();
  });
}

bool names_callers_kind(const Actor& caller, const json::Value& doc) {
  const auto kind = question_text_member(doc, "actorKind");
  return kind && schema::actor_kind_from_name(*kind) == caller.kind;
}

bool is_asking_kind(const Actor& caller) {
  return caller.kind == ActorKind::Ai || caller.kind == ActorKind::Twk || caller.kind == ActorKind::Mcp;
}

// Looks at the entry's own choice. An entry that merely follows an Ask me first collection is
// asked about through the collection.
bool is_ask_first(const EntryRow& entry) { return entry.ai == AiAccess::Ask; }

}  // namespace

bool is_program_name_for_questions(std::string_view text) {
  if (text.empty() || text.size() > kPlainNameMaxBytes) return false;
  if (schema::trim_unicode_space(text) != text) return false;
  std::u32string lower;
  // decode_utf8 takes the decoded character off the front of `rest`, which is what ends the loop;
  // bytes that do not decode refuse the whole name.
  for (std::string_view rest = text; !rest.empty();) {
    const auto c = schema::decode_utf8(rest);
    if (!c) return false;
    // The second range covers DEL and the C1 controls, so the bytes C2 85 (U+0085) are refused
    // although neither is an ASCII control.
    if (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F) || *c == '%' || *c == '*' || *c == '?') return false;
    // One character can have a lower form of several, so they are appended one by one.
    for (char32_t l : schema::lower_form(*c)) lower.push_back(l);
  }
  // Compares the whole name, not its words: "YOU" becomes "you" and is refused, while "Everyone
  // else" passes.
  return std::none_of(kReservedNames.begin(), kReservedNames.end(), [&](std::string_view word) {
    return std::equal(lower.begin(), lower.end(), word.begin(), word.end(),
                      [](char32_t a, char b) { return a == static_cast<unsigned char>(b); });
  });
}

std::optional<std::string_view> item_question_form_problem(const Actor& caller, bool exists,
                                                           const json::Value* document) {
  // Tested before the null document, so removing a stored question gives this reason, and the next
  // one is left for a removal where nothing is stored.
  if (exists) return "an AI or outside tool may only file a new question, never change one.";
  if (!document) return "an AI or outside tool may not remove a question.";
  const json::Value& doc = *document;
  if (!is_filled_field(question_text_member(doc, "target")) || !is_filled_field(question_text_member(doc, "collectionId")) ||
      !is_filled_field(question_text_member(doc, "collectionName"))) {
    return "a question needs target, collectionId and collectionName.";
  }
  const auto program = question_text_member(doc, "program");
  if (!is_filled_field(program) || *program != caller.program) return "a question must name the program that asks.";
  // `program` equals the caller's name by now, so judging the caller's name judges the document's
  // too.
  if (!is_program_name_for_questions(caller.program)) {
    return "the program's name is not a plain name (no \"*\", wildcards or reserved words).";
  }
  if (!names_callers_kind(caller, doc)) return "a question must name the kind of program that asks.";

  const auto own_key = caller.ai_key();
  if (const json::Value* key = member(doc, "aiKey")) {
    // A text must equal the caller's own key; a value that is not a text, such as null, agrees
    // only when the caller has no key. Leaving aiKey out passes, unlike in a permission question.
    const bool agrees = key->is_string() ? own_key && key->as_string() == *own_key : !own_key;
    if (!agrees) return "aiKey and aiName are only the asking AI's own.";
  }
  if (const json::Value* name = member(doc, "aiName")) {
    // Only a paired caller has a name to give here: "aiName":"twk" is refused for an unpaired twk,
    // even though it is the program's name.
    if (!name->is_string() || !caller.paired || name->as_string() != caller.paired->name) {
      return "aiKey and aiName are only the asking AI's own.";
    }
  }
  if (!only_fields(doc, kItemQuestionFields)) return "a question has only the fields of the Approve card.";
  return std::nullopt;
}

// The outer Result fails only for storage errors; a reason inside it means refused, and an empty
// optional means the question agrees with the data. Expects a document that passed the form check,
// since a missing text is read as empty here.
Result<std::optional<std::string_view>> item_question_data_problem(Connection& conn, const json::Value& doc) {
  using Problem = std::optional<std::string_view>;
  constexpr std::string_view kNotAsked = "the question is about something that is not set to Ask me first.";
  constexpr std::string_view kWrongTarget = "the question's target must be the entry it names, else its collection.";

  auto collection = read_collection_row(conn, text_or_empty(doc, "collectionId"));
  if (!collection) return fail(std::move(collection.error()));
  std::optional<EntryRow> entry;
  const auto entry_id = question_text_member(doc, "entryId");
  if (entry_id) {
    auto row = read_entry_row(conn, *entry_id);
    if (!row) return fail(std::move(row.error()));
    entry = std::move(*row);
  }
  // Something in the Trash cannot be asked about: the person could not find the item to answer.
  if (*collection && (*collection)->deleted_at) collection->reset();
  // A trashed entry is treated like a missing one, so both get the same reason.
  if (entry && entry->deleted_at) entry.reset();

  if (!*collection) return Problem("the question names no collection that exists.");
  const CollectionRow& c = **collection;
  // Exact comparison, case included: the card must show the name the person knows, so "journal"
  // fails for "Journal".
  if (text_or_empty(doc, "collectionName") != c.name) {
    return Problem("the question's collection name is not the collection's name.");
  }
  const std::string_view target = text_or_empty(doc, "target");
  // An empty entryId counts as none, and the question is then about the collection.
  if (entry_id && !entry_id->empty()) {
    if (!entry || entry->collection_id != c.id) return Problem("the question's entry is not in that collection.");
    if (!is_ask_first(*entry)) return Problem("the question names an entry that is not itself set to Ask me first.");
    // Hidden, on the entry or its collection, gets the same reason as a collection that is not Ask
    // me first, so the refusal does not mention that something is hidden.
    if (entry->hidden || c.hidden) return Problem(kNotAsked);
    if (target != entry->id) return Problem(kWrongTarget);
    return Problem();
  }
  // With no entry named, the collection's own choice decides; for an entry above, the collection's
  // choice was not consulted.
  if (c.hidden || c.ai != AiAccess::Ask) return Problem(kNotAsked);
  if (target != c.id) return Problem(kWrongTarget);
  return Problem();
}

Result<void> validate_question(Connection& conn, const Actor& caller, std::string_view key, bool exists,
                               const json::Value& doc) {
  auto refuse = [&](std::string_view reason) { return fail(question_refusal(key, reason, kQuestionAskFix)); };
  if (exists) return refuse("an AI or outside tool may only file a new question, never change one.");
  if (!only_fields(doc, kPermissionQuestionFields)) return refuse("a question has only the fields of the prompt.");
  if (text_or_empty(doc, "program") != caller.program || !is_program_name_for_questions(caller.program)) {
    return refuse("a question must name the program that asks, by a plain name.");
  }
  if (!names_callers_kind(caller, doc)) return refuse("a question must name the kind of program that asks.");
  // A caller without a key gives "", which matches a missing aiKey; a caller with one must state
  // it.
  const std::string ai_key = caller.ai_key().value_or(std::string());
  if (text_or_empty(doc, "aiKey") != ai_key) return refuse("a question must name the AI that asks.");
  if (const json::Value* name = member(doc, "aiName")) {
    if (!name->is_string() || !caller.paired || name->as_string() != caller.paired->name) {
      return refuse("aiName is only the paired AI's own name.");
    }
  }
  const schema::ToolInfo* tool = schema::find_tool_info(text_or_empty(doc, "tool"));
  if (!tool) return refuse("a question must name a tool.");
  const schema::PermissionGroupInfo* group = schema::permission_group_info(tool->group);
  if (!group) return refuse("the tool has no group.");
  // The person reads these labels on the card, so they must be the catalogue's exact texts and not
  // the AI's wording.
  if (text_or_empty(doc, "toolLabel") != tool->label || text_or_empty(doc, "group") != group->name ||
      text_or_empty(doc, "groupLabel") != group->label) {
    return refuse("the tool's label and group must be the engine's.");
  }

  auto security = read_setting_document(conn, "security");
  if (!security) return fail(std::move(security.error()));
  // With no security document stored, the permission lookups below work from an empty value.
  const json::Value settings = security->value_or(json::Value());

  const std::string_view kind = text_or_empty(doc, "permissionKind");
  const std::string_view id = text_or_empty(doc, "permissionId");
  // Stays empty unless the question names something it may ask about, so the one test after the
  // branches refuses wrong kinds, unknown groups and unrelated groups alike.
  std::optional<PermissionLevel> state;
  if (kind == "tool" && id == tool->name) {
    state = schema::tool_permission(settings, ai_key, tool->name);
  } else if (kind == "group" && schema::permission_group_info(id)) {
    // A read-only tool changes nothing, so "read" cannot name always_read, whereas "log_entry"
    // can.
    const bool touched =
        !tool->read_only && std::find(kTouchedGroups.begin(), kTouchedGroups.end(), id) != kTouchedGroups.end();
    if (id == tool->group || touched) state = schema::group_permission(settings, ai_key, id);
  }
  if (!state) return refuse("the question must name the tool, its own group, or a group the change touches.");
  // For kind "group" and id "entries" the target has to be "group:entries"; the bare "entries" is
  // refused.
  if (text_or_empty(doc, "target") != fmt::format("{}:{}", kind, id)) {
    return fail(
        question_refusal(key, fmt::format("the question's target must be \"{}:{}\".", kind, id), kQuestionAskFix));
  }
  // Counts characters, not bytes: 300 times "é" is 600 bytes and still fits.
  if (char_count(text_or_empty(doc, "what")) > kQuestionLineMaxChars) return refuse("the question's line is too long.");
  // Both other outcomes are refused: what is allowed needs no question, and what is set to never
  // is not open to one.
  if (*state != PermissionLevel::Ask) return refuse("the person did not set this to Ask first.");
  return {};
}

Result<void> check_question_write(Connection& conn, const Actor& caller, std::string_view key, bool exists,
                                  const json::Value* document) {
  if (!is_asking_kind(caller)) return {};
  const bool asks = is_asks_setting_key(key);
  // A removal has no document to show its kind, so removing a permission question also goes down
  // the item path and is refused there.
  if (asks && document && question_text_member(*document, "kind") == std::optional<std::string_view>("permission")) {
    return validate_question(conn, caller, key, exists, *document);
  }
  if (!asks) return {};
  if (auto problem = item_question_form_problem(caller, exists, document)) {
    return fail(question_refusal(key, *problem, kQuestionFormFix));
  }
  auto problem = item_question_data_problem(conn, *document);
  // Two layers to unwrap: first a storage error, then the reason. A data problem carries the Ask
  // fix, while a form problem above carries the Form fix.
  if (!problem) return fail(std::move(problem.error()));
  if (*problem) return fail(question_refusal(key, **problem, kQuestionAskFix));
  return {};
}

}  // namespace tw::core
