/*
 * Works out the sealed chats and left-out attachments by growing both sets until nothing changes.
 * Attachments held or linked by private entries come first, then the messages of each chat are
 * read once into ChatFacts, and then sweeps over those facts let the two sets feed each other.
 * Nothing is ever taken out of either set, so the result does not depend on the order of the hash
 * maps.
 */
#include "core/folder/model/sealed_sets.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/folder/model/row_id_sets.h"
#include "core/folder/model/visibility.h"
#include "core/tarnwick-core/model/message_part.h"
#include "core/tarnwick-core/storage/text_links.h"

namespace tw::folder {
namespace {

// What the sweeps need to know of one chat, so that its messages are scanned once however many
// sweeps follow. Both pointers lead into the chat's row in the model; chat_facts sets them before
// any return, and chat_must_seal follows them without a null check.
struct ChatFacts {
  const std::optional<std::string>* agent_entry = nullptr;
  const std::optional<std::string>* continued_from = nullptr;
  std::vector<std::string> attachment_ids;  // first appearance order, no repeats
  bool mentions_private = false;
};

ChatFacts chat_facts(const FolderModel& model, const core::ChatRow& chat, std::string& scratch) {
  ChatFacts facts;
  facts.agent_entry = &chat.agent_entry_id;
  facts.continued_from = &chat.continued_from;
  auto messages = model.chat_messages.find(chat.id);
  if (messages == model.chat_messages.end()) return facts;
  std::string id;
  for (const core::ChatMessageRow& message : messages->second) {
    // The caller's buffer is shared by all messages and chats to save allocations, so the text of
    // the message before must go first.
    scratch.clear();
    core::write_message_parts_json(scratch, message.parts);
    // Returning false keeps the search going after a private entry is found, since later
    // attachment ids are needed if the chat is sealed.
    core::any_uuid(scratch, [&](std::string_view found) {
      id.assign(found);
      if (model.entries.contains(id)) {
        if (entry_is_private(model, id)) facts.mentions_private = true;
      } else if (model.attachments.contains(id)) {
        if (std::ranges::find(facts.attachment_ids, id) == facts.attachment_ids.end()) facts.attachment_ids.push_back(id);
      }
      return false;
    });
  }
  return facts;
}

// Judges by the sets as they stand now: a chat that passes in one sweep can fail in the next, but
// never the other way round.
bool chat_must_seal(const FolderModel& model, const ChatFacts& facts, const IdSet& sealed, const IdSet& left_out) {
  if (facts.mentions_private) return true;
  if (*facts.agent_entry && entry_is_private(model, **facts.agent_entry)) return true;
  if (*facts.continued_from && sealed.contains(**facts.continued_from)) return true;
  return std::ranges::any_of(facts.attachment_ids, [&](const std::string& a) { return left_out.contains(a); });
}

}  // namespace

SealedSets compute_sealed_sets(const FolderModel& model) {
  SealedSets out;
  IdSet& left_out = out.left_out_attachments;
  // Most entries hold no file and link none, so what they hold is looked at before whether they
  // are private, which costs two lookups.
  for (const auto& [entry, members] : model.members) {
    const bool holds_file = std::ranges::any_of(
        members, [](const core::ValueMemberRow& m) { return m.kind == core::MemberKind::File; });
    if (holds_file && entry_is_private(model, entry)) add_kept_out_file_values(left_out, members, model);
  }
  std::vector<std::string> links;
  for (const auto& [entry, documents] : model.documents) {
    links.clear();
    for (const auto& [_, document] : documents) {
      for (std::string& id : core::attachment_links_in_markdown(document.markdown)) links.push_back(std::move(id));
    }
    if (links.empty() || !entry_is_private(model, entry)) continue;
    for (std::string& id : links) {
      if (model.attachments.contains(id)) left_out.insert(std::move(id));
    }
  }

  // The keys are views of the ids in model.chats, which does not change during the call.
  std::unordered_map<std::string_view, ChatFacts> chats;
  chats.reserve(model.chats.size());
  std::string scratch;
  for (const auto& [id, chat] : model.chats) chats.emplace(id, chat_facts(model, chat, scratch));

  // Sealing a chat can seal others (a chat that continues it, or that names an attachment it
  // made left out), so sweep until a sweep seals nothing; no chat is sealed twice, so it ends.
  for (bool sealed_one = true; sealed_one;) {
    sealed_one = false;
    // What is sealed here counts at once for chats met later in the same sweep. Say B continues A,
    // and A names a private entry: in the order A, B one sweep seals both, while in the order B, A
    // the second sweep seals B. A last sweep that seals nothing ends the loop either way.
    for (const auto& [id, facts] : chats) {
      if (out.sealed_chats.contains(std::string(id))) continue;
      if (!chat_must_seal(model, facts, out.sealed_chats, left_out)) continue;
      out.sealed_chats.emplace(id);
      for (const std::string& a : facts.attachment_ids) left_out.insert(a);
      sealed_one = true;
    }
  }
  return out;
}

}  // namespace tw::folder
