/*
 * Reads and writes the small JSON record that holds the person's choice about automatic updates.
 * Both directions go through one field table, so the key names and their order are kept in one
 * place. A read turns a missing, unreadable or damaged file into the default record, while a write
 * reports its error to the caller. The overloads without a path or a clock fill in
 * updates_file_path() and the system clock.
 */
#include "core/sync-client/update_choice.h"

#include "core/json/codec.h"
#include "core/platform/atomic_file.h"
#include "core/platform/clock.h"
#include "core/platform/environment.h"
#include "core/platform/user_folders.h"
#include "core/platform/whole_file.h"

namespace tw::json {

template <>
struct Record<sync_client::Choice> {
  using C = sync_client::Choice;
  static constexpr std::string_view name = "Choice";
  // The tuple's order is the order of the keys in the file. version and auto may be absent and
  // then keep the struct's initial values; chosenAt and chosenBy are optionals and stay empty.
  static constexpr auto fields =
      std::make_tuple(field<&C::version>("version").defaulted(), field<&C::automatic>("auto").defaulted(),
                      field<&C::chosenAt>("chosenAt"), field<&C::chosenBy>("chosenBy"));
};

}  // namespace tw::json

namespace tw::sync_client {

namespace fs = std::filesystem;

fs::path updates_file_path() {
  if (auto named = platform::env_var_nonempty("TW_UPDATES_FILE")) return fs::path(*named);
  return platform::home_folder() / ".tarnwick" / "updates.json";
}

std::optional<Choice> parse_update_choice(std::string_view text) {
  auto choice = json::from_text<Choice>(text);
  if (!choice) return std::nullopt;
  return std::move(*choice);
}

std::string update_choice_text(const Choice& choice) { return json::indent_json(json::to_json(choice)); }

Choice read_update_choice(const fs::path& path) {
  auto text = platform::read_whole_file(path);
  if (!text) return Choice{};
  // A damaged file must not decide for the person: it counts as no choice made.
  return parse_update_choice(*text).value_or(Choice{});
}

Choice read_update_choice() { return read_update_choice(updates_file_path()); }

std::expected<Choice, std::error_code> write_update_choice(const fs::path& path, bool automatic,
                                                           std::string_view chosen_by, const platform::Clock& clock) {
  Choice choice;
  choice.version = 1;
  choice.automatic = automatic;
  choice.chosenAt = clock.now_ms();
  choice.chosenBy = std::string(chosen_by);
  // A bare file name has an empty parent path, so there is no folder to make.
  if (const fs::path parent = path.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(ec);
  }
  // Only the last extension is replaced: updates.json gives updates.json.tmp, and a name without
  // one, such as choice, gives choice.json.tmp. The temporary file stays in the target's folder,
  // so the rename does not cross file systems.
  fs::path temp = path;
  temp.replace_extension("json.tmp");
  // The desktop app reads the same file: it must see the old or the new choice, never a part.
  if (auto written = platform::replace_file_atomically(path, temp, update_choice_text(choice),
                                                       platform::FileAccess::Shared);
      !written) {
    return std::unexpected(written.error());
  }
  return choice;
}

std::expected<Choice, std::error_code> write_update_choice(const fs::path& path, bool automatic,
                                                           std::string_view chosen_by) {
  return write_update_choice(path, automatic, chosen_by, platform::system_clock());
}

std::expected<Choice, std::error_code> save_update_choice(bool automatic, std::string_view chosen_by) {
  return write_update_choice(updates_file_path(), automatic, chosen_by);
}

}  // namespace tw::sync_client
