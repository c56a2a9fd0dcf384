// Any bytes as names of downloaded files (split at line feeds) and as attachment record paths:
// every name maps to the id before its first ".", the first name of an id in byte order wins,
// and a path the fill accepts never leads out of the data folder's "Attachments/".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/importer/files/attachment_place.h"
#include "core/importer/files/fill_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> names;
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    names.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  const auto by_id = tw::importer::source_files_by_id(names);
  for (const std::string& name : names) {
    // Each name's id is mapped, to this name or to one before it in byte order.
    const std::string id = tw::importer::source_files_by_id({name}).begin()->first;
    auto chosen = by_id.find(id);
    if (chosen == by_id.end() || name < chosen->second) std::abort();
  }
  const std::filesystem::path attachments = "data/Attachments";
  for (const std::string& path : names) {
    if (!tw::importer::attachment_path_writable(path)) continue;
    const std::filesystem::path target = (attachments / path).lexically_normal();
    auto rel = target.lexically_relative(attachments);
    if (rel.empty() || *rel.begin() == ".." || rel.is_absolute()) std::abort();
    if (tw::importer::partial_file_path(target).parent_path() != target.parent_path()) std::abort();
  }
  return 0;
}
