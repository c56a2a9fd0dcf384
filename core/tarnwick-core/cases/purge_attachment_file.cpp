#include "core/tarnwick-core/cases/purge_attachment_file.h"

#include <system_error>
#include <vector>

#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {
namespace {

// Whether `inner` is `outer` or lies below it; both already resolved.
bool is_inside(const std::filesystem::path& outer, const std::filesystem::path& inner) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> attachment_file_in_app_data(const std::optional<std::filesystem::path>& app_data,
                                                       std::string_view stored_path) {
  std::string text(stored_path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (text.empty() || text.front() == '/') return std::nullopt;
  // "C:..." names a drive on the systems the data also travels to.
  if (text.size() >= 2 && text[1] == ':') return std::nullopt;

  std::vector<std::string_view> parts;
  for (size_t start = 0; start <= text.size();) {
    const size_t slash = text.find('/', start);
    const size_t end = slash == std::string::npos ? text.size() : slash;
    const std::string_view part = std::string_view(text).substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  if (!parts.empty() && parts.front() == kAttachmentsFolderName) parts.erase(parts.begin());
  if (parts.empty()) return std::nullopt;

  std::string relative(kAttachmentsFolderName);
  for (std::string_view part : parts) {
    relative += '/';
    relative += part;
  }
  if (!app_data) return relative;

  // A linked folder on the way could lead anywhere: the folder that holds the file must resolve
  // inside the attachments folder. The file itself is removed as a name, never followed.
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::weakly_canonical(*app_data / kAttachmentsFolderName, ec);
  if (ec) return std::nullopt;
  const std::filesystem::path holder = std::filesystem::weakly_canonical((*app_data / relative).parent_path(), ec);
  if (ec || !is_inside(base, holder)) return std::nullopt;
  return relative;
}

}  // namespace tw::core
