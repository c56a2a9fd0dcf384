// Markdown files dropped into the inbox, read into a row for a fixed collection: any bytes give
// one row or one row error, never a crash or a hang. A row always has a title, its body is the
// end of the decoded file, and its keys and body meet the collection's key map and sections as
// the import meets them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder/disk/file_ops.h"
#include "core/folder/format/entry_sections.h"
#include "core/folder/format/front_keys.h"
#include "core/folder/format/front_matter.h"
#include "core/folder/inbox/inbox_files.h"
#include "fuzz/scratch_files.h"

namespace {

using tw::folder::FrontKey;
using tw::folder::KeyRole;
using tw::folder::KeyRoleKind;
using tw::folder::SectionProperty;

const std::vector<FrontKey>& books_keys() {
  static const std::vector<FrontKey> keys = {
      {"id", {KeyRoleKind::Id, ""}},
      {"title", {KeyRoleKind::Title, ""}},
      {"date", {KeyRoleKind::Date, ""}},
      {"date_end", {KeyRoleKind::DateEnd, ""}},
      {"parent", {KeyRoleKind::Parent, ""}},
      {"icon", {KeyRoleKind::Icon, ""}},
      {"Rating", {KeyRoleKind::Property, "p-rating"}},
      {"Tags", {KeyRoleKind::Property, "p-tags"}},
      {"Straße", {KeyRoleKind::Property, "p-street"}},
      {"created", {KeyRoleKind::Created, ""}},
  };
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static const std::filesystem::path folder = scratch_folder("inbox");
  const std::filesystem::path path = folder / "Dune.md";
  put_scratch_file(path, bytes);

  std::vector<tw::folder::InboxRow> rows;
  tw::folder::ImportReport report;
  tw::folder::read_inbox_file(path, std::string("Books"), rows, report);
  if (rows.size() + report.failed != 1) std::abort();
  if (rows.empty()) {
    if (report.errors.size() != 1 || report.errors[0].row != "Dune.md" || report.errors[0].message.empty()) {
      std::abort();
    }
    return 0;
  }
  const tw::folder::InboxRow& row = rows.front();
  if (row.label != "Dune.md" || row.collection_hint != "Books" || row.from_csv || !row.body) std::abort();
  const std::string decoded = tw::folder::decode_file_text(bytes).text;
  if (!std::string_view(decoded).ends_with(*row.body)) std::abort();

  bool titled = false;
  for (const auto& pair : row.keys) {
    const FrontKey* key = tw::folder::find_front_key(books_keys(), pair.key);
    if (key && key->role.kind == KeyRoleKind::Title) {
      titled = true;
      (void)tw::folder::yaml_scalar_to_text(pair.value);
    }
    (void)tw::folder::value_as_list(pair.value);
  }
  if (!titled) std::abort();

  static const std::vector<SectionProperty> kDocuments = {{"p-notes", "Notes"}, {"p-log", " Log "}};
  static const std::vector<SectionProperty> kGrids = {{"p-board", "Board"}};
  (void)tw::folder::split_body_sections(kDocuments, kGrids, *row.body);
  return 0;
}
