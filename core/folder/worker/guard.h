// Before the command line opens an engine on a data folder that holds no database (which would
// start a new, empty account there), it asks whether the visible folder tells of an account the
// data folder lacks: the data folder may have been moved or lost while the folder survived. And
// the visible folder's place, for commands that need it before any engine is open.
//
// Nothing here fails: a manifest that cannot be read counts as one without entries, and a data
// folder whose main.sqlite cannot be looked at counts as holding none.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tw::folder {

// Nothing when the data folder holds main.sqlite, or the folder shows no account; otherwise the
// refusal: "Tarnwick did not find your data in {data}, but your folder {folder} holds your
// account's database (in {folder}/.tarnwick). So it did not start a new, empty account." when
// the folder's `.tarnwick` holds main.sqlite, else "... holds {n entries} from your account. So
// it did not start a new, empty account." when its manifest records entry files ("1 entry",
// "2 entries").
std::optional<std::string> check_data_not_lost(const std::filesystem::path& data_folder,
                                               const std::filesystem::path& folder);

// The visible folder of the data location (TW_FOLDER, the pointer file or the default folder).
std::filesystem::path folder_location();

}  // namespace tw::folder
