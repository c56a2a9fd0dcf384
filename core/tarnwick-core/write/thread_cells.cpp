/*
 * Holds the state in thread_local variables that the functions below read and change for the
 * calling thread alone. Contents stay until they are cleared, replaced or taken, so one call's
 * state reaches the next on a reused thread unless someone resets it. The getters return
 * references, which show later changes.
 */
#include "core/tarnwick-core/write/thread_cells.h"

#include <algorithm>
#include <utility>

namespace tw::core {
namespace {

thread_local std::optional<std::vector<ApprovalGrant>> t_grants;
thread_local std::vector<std::string> t_permission_keys;
thread_local std::optional<std::vector<std::string>> t_created_tags;
thread_local bool t_skill_use = false;

}  // namespace

void set_thread_grants(std::vector<ApprovalGrant> grants) { t_grants = std::move(grants); }
void clear_thread_grants() { t_grants.reset(); }
const std::optional<std::vector<ApprovalGrant>>& thread_grants() { return t_grants; }

void note_permission_key(std::string_view key) {
  if (std::find(t_permission_keys.begin(), t_permission_keys.end(), key) == t_permission_keys.end()) {
    t_permission_keys.emplace_back(key);
  }
}
const std::vector<std::string>& noted_permission_keys() { return t_permission_keys; }
void clear_permission_keys() { t_permission_keys.clear(); }

void set_skill_use_mark(bool on) { t_skill_use = on; }
bool skill_use_mark() { return t_skill_use; }

void begin_created_tags() { t_created_tags.emplace(); }
void note_created_tag(std::string_view tag_id) {
  if (t_created_tags) t_created_tags->emplace_back(tag_id);
}
const std::optional<std::vector<std::string>>& created_tags() { return t_created_tags; }
// Moving alone would leave the optional engaged with an emptied vector, and created_tags() would
// still report an open list.
std::optional<std::vector<std::string>> take_created_tags() { return std::exchange(t_created_tags, std::nullopt); }

}  // namespace tw::core
