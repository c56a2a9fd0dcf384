/*
 * Decides whether a path lies in a cloud drive or on a network drive by comparing text, not by
 * resolving links on disk. Both sides of a comparison pass through normalize_for_compare, so case,
 * slash style and invalid bytes cannot make equal folders differ. detect_cloud_drive tries
 * configured locations first (variables, Dropbox's settings, iCloud folders under home) and falls
 * back on the names of the path's components. folder_place_kind asks about the network only when
 * no cloud drive was found. No state is kept between calls, so each call reads the variables and
 * settings again.
 */
#include "core/tarnwick-core/locations/cloud_places.h"

#include <utf8proc.h>

#include "core/json/tree.h"
#include "core/platform/environment.h"
#include "core/platform/utf8.h"
#include "core/platform/whole_file.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;

// The text with every invalid sequence as U+FFFD and every character in its full lower-case
// form (capital I with a dot becomes i and a combining dot), for comparisons only.
std::string lower_valid_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    // ASCII is lowered by hand without a library call. Bytes of a longer sequence are 0x80 or
    // above, so they never take this branch.
    if (p[i] < 0x80) {
      const char c = static_cast<char>(p[i++]);
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      continue;
    }
    const platform::Utf8Sequence seq = platform::check_utf8_sequence(p + i, text.size() - i);
    // One bad sequence becomes one U+FFFD, and bad_length bytes are skipped, so "/x/" followed by
    // the byte FF ends in EF BF BD.
    if (seq.width == 0) {
      out += "\xEF\xBF\xBD";
      i += seq.bad_length;
      continue;
    }
    // The result of the decode can be ignored because check_utf8_sequence has already accepted
    // these bytes.
    utf8proc_int32_t c = 0;
    (void)utf8proc_iterate(p + i, static_cast<utf8proc_ssize_t>(seq.width), &c);
    i += seq.width;
    // utf8proc_tolower maps one character to one character and so cannot give the two-character
    // form. The bytes C4 B0 must become 69 CC 87.
    if (c == 0x130) {
      out += "i\xCC\x87";
    } else {
      platform::append_utf8(out, static_cast<char32_t>(utf8proc_tolower(c)));
    }
  }
  return out;
}

// Treats an empty value like an unset one. Otherwise an empty APPDATA would turn into the relative
// path Dropbox/info.json, looked up in the working directory.
std::optional<std::string> set_and_not_empty(const EnvLookup& lookup, std::string_view name) {
  std::optional<std::string> value = lookup(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// HOME, or USERPROFILE when HOME is unset; nothing when HOME is set but empty, so that an
// emptied HOME switches the home-based rules off.
std::optional<std::string> cloud_home_folder(const EnvLookup& lookup) {
  std::optional<std::string> home = lookup("HOME");
  if (!home) home = lookup("USERPROFILE");
  if (!home || home->empty()) return std::nullopt;
  return home;
}

// Whether Dropbox's info.json at `file` names a Dropbox folder that holds `normalized`. A file
// that is missing, unreadable or not a JSON object of objects is passed over.
bool dropbox_info_holds(const fs::path& file, std::string_view normalized) {
  auto text = platform::read_whole_file(file);
  if (!text) return false;
  auto tree = json::Tree::parse(*text);
  if (!tree) return false;
  const json::Node& root = tree->node(tree->root());
  if (root.kind != json::NodeKind::Object) return false;
  // A file may list several accounts, and each is tried until one holds the path.
  for (uint32_t k = 0; k < root.size; ++k) {
    const json::Node& account = tree->node(tree->member(root, k).value);
    if (account.kind != json::NodeKind::Object) continue;
    for (uint32_t m = 0; m < account.size; ++m) {
      const json::Member& member = tree->member(account, m);
      if (tree->key(member) != "path") continue;
      const json::Node& path = tree->node(member.value);
      if (path.kind == json::NodeKind::String && path_is_within(normalized, fs::path(std::string(tree->string(path))))) {
        return true;
      }
      // Only the first "path" member of an account counts. If it is not a string or does not hold
      // the path, the search goes on with the next account.
      break;
    }
  }
  return false;
}

// The files where Dropbox keeps its folders' places: under the Windows app data folders, and
// ~/.dropbox, where the Linux client keeps the same file.
bool in_dropbox_folder(std::string_view normalized, const EnvLookup& lookup) {
  for (std::string_view name : {"APPDATA", "LOCALAPPDATA"}) {
    std::optional<std::string> folder = set_and_not_empty(lookup, name);
    if (folder && dropbox_info_holds(fs::path(*folder) / "Dropbox" / "info.json", normalized)) return true;
  }
  std::optional<std::string> home = cloud_home_folder(lookup);
  return home && dropbox_info_holds(fs::path(*home) / ".dropbox" / "info.json", normalized);
}

// Expects one component already in lower case. "onedrive-backup" matches through the hyphen rule,
// while "onedrivefiles" and "onedriveold" match nothing.
std::optional<std::string_view> place_of_component(std::string_view c) {
  if (component_matches(c, "onedrive") || (c.size() > 8 && c.starts_with("onedrive-"))) return kOneDrivePlace;
  if (component_matches(c, "dropbox")) return kDropboxPlace;
  if (component_matches(c, "google drive") || c == "my drive" || c == "googledrive" || c.starts_with("googledrive-")) {
    return kGoogleDrivePlace;
  }
  // iCloud does not go through component_matches: "icloud drive (archive)" is accepted, but a " -
  // " suffix is not.
  if (c == "icloud drive" || c == "iclouddrive" || c == "mobile documents" || c.starts_with("icloud drive (")) {
    return kICloudDrivePlace;
  }
  return std::nullopt;
}

}  // namespace

EnvLookup process_env_lookup() {
  return [](std::string_view name) -> std::optional<std::string> {
    std::optional<std::string> value = platform::env_var(name);
    // Text that is not valid UTF-8 counts as unset, as EnvLookup promises, so the rule that asked
    // for it is skipped.
    if (value && !platform::is_valid_utf8(*value)) return std::nullopt;
    return value;
  };
}

std::string normalize_for_compare(const fs::path& path) {
  fs::path full = path;
  // An empty path stays empty, which lets path_is_within reject an empty folder.
  if (!path.empty()) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    // Dots are folded before backslashes become slashes, and only in the text, so symbolic links
    // are not followed. "/a/b/../C\D//" becomes "/a/C\D/" here and "/a/c/d" at the end.
    if (!ec) full = absolute.lexically_normal();
  }
  std::string text = lower_valid_text(full.native());
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// `normalized` must come from normalize_for_compare, since only the folder is normalised here. The
// character after the shared prefix must be a slash, so "/a/b" holds "/a/b/c" but not "/a/bc".
bool path_is_within(std::string_view normalized, const fs::path& folder) {
  const std::string base = normalize_for_compare(folder);
  // The root also normalises to the empty text. Without this check it would be a prefix of every
  // absolute path.
  if (base.empty()) return false;
  return normalized == base || (normalized.starts_with(base) && normalized.size() > base.size() &&
                                normalized[base.size()] == '/');
}

bool component_matches(std::string_view component, std::string_view lower_name) {
  if (!component.starts_with(lower_name)) return false;
  const std::string_view rest = component.substr(lower_name.size());
  return rest.empty() || rest.starts_with(" - ") || rest.starts_with(" (");
}

// `lookup` must be callable, because calling an empty std::function throws. in_cloud_drive and
// folder_place_kind put the process environment in its place before they call this.
std::optional<std::string> detect_cloud_drive(const fs::path& path, const EnvLookup& lookup) {
  const std::string p = normalize_for_compare(path);
  // The configured folders come before the component names, so a drive folder with an unrelated
  // name such as "Sky" is still found.
  for (std::string_view name : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) {
    std::optional<std::string> folder = set_and_not_empty(lookup, name);
    if (folder && path_is_within(p, fs::path(*folder))) return std::string(kOneDrivePlace);
  }
  if (in_dropbox_folder(p, lookup)) return std::string(kDropboxPlace);
  if (std::optional<std::string> home = cloud_home_folder(lookup)) {
    const fs::path library = fs::path(*home) / "Library";
    if (path_is_within(p, library / "Mobile Documents") || path_is_within(p, library / "CloudStorage" / "iCloud Drive")) {
      return std::string(kICloudDrivePlace);
    }
  }
  size_t start = 0;
  // For "/a" the passes see the empty component before the slash, then "a" with the end of the
  // text as its border; start is then 3, past the size of 2. Empty components match no rule.
  while (start <= p.size()) {
    size_t slash = p.find('/', start);
    if (slash == std::string::npos) slash = p.size();
    if (std::optional<std::string_view> place = place_of_component(std::string_view(p).substr(start, slash - start))) {
      return std::string(*place);
    }
    start = slash + 1;
  }
  return std::nullopt;
}

bool in_cloud_drive(const fs::path& path, const EnvLookup& lookup) {
  return detect_cloud_drive(path, lookup ? lookup : process_env_lookup()).has_value();
}

bool is_network_path(const fs::path& path, const platform::FileSystemTypeProbe& probe) {
  std::error_code ec;
  fs::path full = fs::absolute(path, ec);
  // When the absolute path cannot be formed, the probe is asked about the path as given.
  if (ec) full = path;
  return platform::on_network_file_system(full, probe);
}

std::optional<std::string> folder_place_kind(const fs::path& path, const EnvLookup& lookup,
                                             const platform::FileSystemTypeProbe& probe) {
  // The cloud check comes first so that a Dropbox folder on a network mount is reported as
  // Dropbox.
  if (std::optional<std::string> drive = detect_cloud_drive(path, lookup ? lookup : process_env_lookup())) return drive;
  if (is_network_path(path, probe)) return std::string(kNetworkDrivePlace);
  return std::nullopt;
}

}  // namespace tw::core
