/*
 * Turns the parts of a stored chat message into searchable text and splits text into lower-cased
 * words. One shared builder walks the parts and asks a callback about each labelled reference:
 * message_search_text answers from the caller's rights through reference_visible, while
 * message_any_caller_text answers "both" and touches no storage. Answers found by reading rows are
 * kept in the context, which the search passes along from message to message. Errors from those
 * reads travel up through the builder to chat_message_hit unchanged.
 */
#include "core/tarnwick-core/read/chat_search_text.h"

#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "core/platform/utf8.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/row_reads.h"

namespace tw::core {
namespace {

// Whether the caller may see the item a reference names. A read that fails remembers nothing.
Result<bool> reference_visible(ChatSearchContext& context, const RefPart& ref) {
  // A caller that is neither an AI nor a browser still locked sees every label, so no row is read
  // and the map stays empty, even for an item that is gone.
  if (!acts_for_ai(context.caller) && !context.caller.not_unlocked) return true;
  auto key = std::make_pair(ref.kind, ref.id);
  if (auto it = context.visible.find(key); it != context.visible.end()) return it->second;

  bool visible = false;
  if (ref.kind == "entry") {
    auto entry = read_entry_row(context.conn, ref.id);
    if (!entry) return fail(std::move(entry.error()));
    if (*entry) {
      auto collection = read_collection_row(context.conn, (*entry)->collection_id);
      if (!collection) return fail(std::move(collection.error()));
      // The entry's collection takes part in the decision, so an entry with no flag of its own can
      // still be refused; a collection row that is not found also gives false.
      visible = *collection && may_read_entry(context.caller, **entry, **collection);
    }
  } else if (ref.kind == "collection") {
    auto collection = read_collection_row(context.conn, ref.id);
    if (!collection) return fail(std::move(collection.error()));
    visible = *collection && may_read_collection(context.caller, **collection);
  }
  // A kind other than entry or collection arrives here still false, and that refusal is remembered
  // too.
  context.visible.emplace(std::move(key), visible);
  return visible;
}

// The pieces of a message's search text, joined with "\n". `shown(ref)` says whether a labelled
// reference shows its label (true), "@[private]" (false), or both (nullopt, for the widest text).
template <typename Shown>
Result<std::string> search_text_of(const std::vector<MessagePart>& parts, Shown shown) {
  std::string text;
  // A flag rather than a test for empty text, because an empty first piece must still be followed
  // by a separator: the texts "" and "a" give "\na".
  bool first = true;
  const auto piece = [&](std::string_view a, std::string_view b = {}) {
    if (!first) text += '\n';
    first = false;
    text += a;
    text += b;
  };
  for (const MessagePart& part : parts) {
    if (const auto* t = std::get_if<TextPart>(&part)) {
      piece(t->text);
    } else if (std::holds_alternative<FilePart>(part)) {
      piece("[file]");
    } else if (const auto* ref = std::get_if<RefPart>(&part)) {
      // Skipped before a piece is started, so a reference without a label leaves no blank line.
      if (!ref->label) continue;
      auto visible = shown(*ref);
      if (!visible) return fail(std::move(visible.error()));
      // With nullopt both this line and the next add a piece; with true or false exactly one of
      // them does.
      if (!*visible || **visible) piece("@", *ref->label);
      if (!*visible || !**visible) piece("@[private]");
    } else if (const auto* call = std::get_if<ToolCallPart>(&part)) {
      piece("\u2192 ", call->name);
    }
  }
  return text;
}

}  // namespace

std::vector<std::string> message_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  while (!text.empty()) {
    std::string_view rest = text;
    auto c = schema::decode_utf8(rest);
    // A byte that does not decode is stepped over alone and ends the current word, so the loop
    // moves on through malformed text.
    if (!c) rest.remove_prefix(1);
    if (c && schema::is_letter_or_number(*c)) {
      // One character may lower to several, so each is appended in turn.
      for (char32_t l : schema::lower_form(*c)) platform::append_utf8(word, l);
    } else if (!word.empty()) {
      // The exchange leaves the word empty for the next run; without that, later words would grow
      // from earlier ones.
      words.push_back(std::exchange(word, {}));
    }
    text = rest;
  }
  // Text that ends in a letter or digit has no separator after it to push the last word.
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

Result<std::string> message_search_text(ChatSearchContext& context, const std::vector<MessagePart>& parts) {
  return search_text_of(parts, [&](const RefPart& ref) -> Result<std::optional<bool>> {
    auto visible = reference_visible(context, ref);
    if (!visible) return fail(std::move(visible.error()));
    return *visible;
  });
}

std::string message_any_caller_text(const std::vector<MessagePart>& parts) {
  // No item is read, so nothing can fail.
  auto text = search_text_of(parts, [](const RefPart&) -> Result<std::optional<bool>> { return std::nullopt; });
  return text ? std::move(*text) : std::string();
}

Result<ChatMessageHit> chat_message_hit(ChatSearchContext& context, const ChatMessageRow& row) {
  auto text = message_search_text(context, row.parts);
  if (!text) return fail(std::move(text.error()));
  return ChatMessageHit{row.id, row.chat_id, std::move(*text), std::nullopt, row.created_at, row.role};
}

}  // namespace tw::core
