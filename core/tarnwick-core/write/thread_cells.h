// The per-thread cells of one caller's work: the approval grants loaded for an AI's call, the
// permission keys its checks consulted, the mark of a batch that only counts a skill's use, and
// the tags an automation run created on the way.
// Each thread has its own cells, so two callers served at once on two threads never see each
// other's; nothing here locks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/actor_kind.h"

namespace tw::core {

// One of the person's answers kept in the setting "Privacy/approvals", as held in memory.
struct ApprovalGrant {
  std::string target{};   // the collection or entry (or other target form) the answer is about
  std::string program{};  // the caller's program; "*" matches every program
  std::optional<std::string> ai_key{};
  bool said_yes = false;
  std::optional<schema::ActorKind> kind{};  // a grant without a kind never matches
  bool operator==(const ApprovalGrant&) const = default;
};

// Replaces this thread's grants (loaded, possibly empty); clear_thread_grants unloads them.
void set_thread_grants(std::vector<ApprovalGrant> grants);
void clear_thread_grants();
// This thread's grants, or none when none are loaded.
const std::optional<std::vector<ApprovalGrant>>& thread_grants();

// Appends the key unless an equal text is already noted.
void note_permission_key(std::string_view key);
// The keys noted on this thread, each once, in the order first noted.
const std::vector<std::string>& noted_permission_keys();
// Empties the list, as a write does before its checks begin.
void clear_permission_keys();

// The mark of a batch that only counts the use of a skill: set or cleared once per batch before
// its commands run, cleared before every write.
void set_skill_use_mark(bool on);
bool skill_use_mark();

// Opens this thread's list of created tags, empty, dropping any earlier list.
void begin_created_tags();
// Adds a tag id while a list is open; does nothing otherwise.
void note_created_tag(std::string_view tag_id);
// The open list, or none.
const std::optional<std::vector<std::string>>& created_tags();
// Closes the list and gives what it held (none when no list was open).
std::optional<std::vector<std::string>> take_created_tags();

}  // namespace tw::core
