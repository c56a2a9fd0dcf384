// The restore planner's rows that belong to no collection: attachments, settings, chats and
// their messages. They decide by clock alone: a row the person never changed here still keeps
// its fields unless the folder's clock is greater, because these rows carry no per-entry
// freedom.
#include <algorithm>
#include <tuple>
#include <unordered_set>

#include "core/folder/restore/restore_plan_state.h"
#include "core/tarnwick-core/attachments/attachment_paths.h"

namespace tw::folder::restore_plan {

using namespace tw::core;

namespace {

// Whether the write path takes this stored path for a new record: a plain relative path inside
// the Attachments folder whose every piece any system can hold. A folder's database may hold
// another (written elsewhere, or tampered with); adding it would make the whole batch fail.
bool takes_attachment_path(std::string_view path) {
  return !path.empty() && path.find("..") == std::string_view::npos && !file_path_problem(path).has_value();
}

}  // namespace

void plan_attachments(PlannerState& s) {
  const auto current = rows_by_id(s.current.attachments);
  for (const AttachmentRow& a : s.folder.attachments) {
    if (a.deleted_at) continue;
    auto it = current.find(a.id);
    if (it == current.end()) {
      if (!takes_attachment_path(a.path)) continue;
      s.emit(AddAttachment{a.id, a.path, a.name, a.mime, a.size, a.sha256, a.width, a.height, a.description, a.text,
                           s.kept_time(a.created_at)});
      s.plan.attachments.push_back(a);
      ++s.plan.counts.files;
      continue;
    }
    const AttachmentRow& here = *it->second;
    // The file, its path, name, size and hash stay as they are here: only the words about it
    // can come back.
    s.plan.attachments.push_back(here);
    if (here.description == a.description && here.text == a.text) continue;
    if (!clock_greater(a.hlc, here.hlc)) {
      ++s.plan.counts.kept_newer;
      continue;
    }
    s.emit(UpdateAttachment{a.id, changed_optional(here.description, a.description), changed_optional(here.text, a.text)});
    ++s.plan.counts.files;
  }
}

void plan_settings(PlannerState& s) {
  const auto current = rows_by_key(s.current.settings, [](const SettingRow& r) -> std::string_view { return r.key; });
  for (const SettingRow& setting : s.folder.settings) {
    auto it = current.find(setting.key);
    if (it != current.end()) {
      const SettingRow& here = *it->second;
      if (here.json == setting.json) continue;
      if (!clock_greater(setting.hlc, here.hlc)) {
        ++s.plan.counts.kept_newer;
        continue;
      }
    }
    s.emit(SetSetting{setting.key, setting.json});
    ++s.plan.counts.settings;
  }
}

void plan_chats(PlannerState& s) {
  const auto current = rows_by_id(s.current.chats);
  std::unordered_set<std::string_view> all_chats;
  for (const ChatRow& c : s.current.chats) all_chats.insert(c.id);
  for (const ChatRow& c : s.folder.chats) all_chats.insert(c.id);
  const auto current_entries = rows_by_id(s.current.entries);

  for (const ChatRow& chat : s.folder.chats) {
    if (chat.deleted_at) continue;
    if (chat.agent_entry_id) {
      auto agent = current_entries.find(*chat.agent_entry_id);
      const bool agent_live_here = agent != current_entries.end() && !agent->second->deleted_at;
      // A chat whose agent is gone on both sides cannot be placed; its messages go with it.
      if (!agent_live_here && !s.planned_entry_ids.contains(*chat.agent_entry_id)) continue;
    }
    auto it = current.find(chat.id);
    if (it != current.end()) {
      const ChatRow& here = *it->second;
      if (here.deleted_at) continue;
      s.known_chats.insert(chat.id);
      if (here.title == chat.title && here.summary == chat.summary) continue;
      if (!clock_greater(chat.hlc, here.hlc)) {
        ++s.plan.counts.kept_newer;
        continue;
      }
      UpdateChat update;
      update.id = chat.id;
      update.title = changed_optional(here.title, chat.title);
      update.summary = changed_optional(here.summary, chat.summary);
      update.closed = changed_plain(here.closed_at.has_value(), chat.closed_at.has_value());
      s.emit(std::move(update));
      ++s.plan.counts.chats;
      continue;
    }
    std::optional<std::string> continued_from;
    if (chat.continued_from && all_chats.contains(*chat.continued_from)) continued_from = chat.continued_from;
    const bool keeps_times = s.keeps_times();
    s.emit(CreateChat{chat.id, chat.title, chat.agent_entry_id, chat.incognito, chat.summary, std::move(continued_from),
                      s.kept_time(chat.created_at), s.kept_time(chat.updated_at),
                      keeps_times ? chat.closed_at : std::nullopt, std::nullopt});
    if (chat.closed_at && !keeps_times) {
      // Only the importer may create a chat closed; everyone else closes it right after.
      UpdateChat close;
      close.id = chat.id;
      close.closed = true;
      s.emit(std::move(close));
    }
    ++s.plan.counts.chats;
    s.known_chats.insert(chat.id);
  }
}

void plan_messages(PlannerState& s) {
  std::unordered_set<std::string_view> current_ids;
  current_ids.reserve(s.current.chat_messages.size());
  for (const ChatMessageRow& m : s.current.chat_messages) current_ids.insert(m.id);

  std::vector<const ChatMessageRow*> taken;
  for (const ChatMessageRow& m : s.folder.chat_messages) {
    if (m.deleted_at || !s.known_chats.contains(m.chat_id) || current_ids.contains(m.id)) continue;
    taken.push_back(&m);
  }
  std::sort(taken.begin(), taken.end(), [](const ChatMessageRow* a, const ChatMessageRow* b) {
    return std::tie(a->created_at, a->id) < std::tie(b->created_at, b->id);
  });
  for (const ChatMessageRow* m : taken) {
    s.emit(AppendMessage{m->id, m->chat_id, m->role, m->parts, m->meta, s.kept_time(m->created_at)});
    ++s.plan.counts.messages;
  }
}

}  // namespace tw::folder::restore_plan
