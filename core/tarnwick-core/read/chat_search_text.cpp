#include "core/tarnwick-core/read/chat_search_text.h"

#include <string_view>
#include <variant>

#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/row_reads.h"

namespace tw::core {
namespace {

// Whether the caller may see the item a reference names. A read that fails remembers nothing.
Result<bool> reference_visible(ChatSearchContext& context, const RefPart& ref) {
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
      visible = *collection && may_read_entry(context.caller, **entry, **collection);
    }
  } else if (ref.kind == "collection") {
    auto collection = read_collection_row(context.conn, ref.id);
    if (!collection) return fail(std::move(collection.error()));
    visible = *collection && may_read_collection(context.caller, **collection);
  }
  context.visible.emplace(std::move(key), visible);
  return visible;
}

}  // namespace

Result<std::string> message_search_text(ChatSearchContext& context, const std::vector<MessagePart>& parts) {
  std::string text;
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
      if (!ref->label) continue;
      auto visible = reference_visible(context, *ref);
      if (!visible) return fail(std::move(visible.error()));
      if (*visible) {
        piece("@", *ref->label);
      } else {
        piece("@[private]");
      }
    } else if (const auto* call = std::get_if<ToolCallPart>(&part)) {
      piece("\u2192 ", call->name);
    }
  }
  return text;
}

Result<ChatMessageHit> chat_message_hit(ChatSearchContext& context, const ChatMessageRow& row) {
  auto text = message_search_text(context, row.parts);
  if (!text) return fail(std::move(text.error()));
  return ChatMessageHit{row.id, row.chat_id, std::move(*text), std::nullopt, row.created_at, row.role};
}

}  // namespace tw::core
