// Reads arbitrary bytes as each of the folder's own records: the manifest (also as the path
// index loads it), owner.lock, status.json, files-here.json, and the import request, answer and
// report. A reader either refuses with a message or gives a record that its writer writes in a
// form that reads back to the same record and writes the very same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/folder/disk/manifest_index.h"
#include "core/folder/disk/records.h"
#include "core/folder/disk/records_import.h"

namespace {

template <class Read, class Write>
void folder_record_round_trip(std::string_view text, Read read, Write write) {
  auto first = read(text);
  if (!first) {
    if (first.error().message.empty()) std::abort();
    return;
  }
  const std::string written = write(*first);
  auto again = read(written);
  if (!again || !(*again == *first) || write(*again) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::folder;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  folder_record_round_trip(text, manifest_from_json, [](const Manifest& m) { return write_manifest_json(m); });
  folder_record_round_trip(text, owner_lock_from_json, write_owner_lock_json);
  folder_record_round_trip(text, folder_status_from_json, write_folder_status_json);
  folder_record_round_trip(text, files_here_from_json, write_files_here_json);
  folder_record_round_trip(text, import_request_from_json, write_import_request_json);
  folder_record_round_trip(text, import_result_from_json, write_import_result_json);
  folder_record_round_trip(text, import_report_from_json,
                           [](const ImportReport& r) { return write_import_report_json(r); });

  // The index keeps only records that fit their paths, and what it saves loads again whole.
  const LoadedManifest loaded = manifest_from_bytes(text);
  for (const auto& [item, path] : loaded.index.by_item) {
    const FileRec* record = folder_index_record(loaded.index, path);
    if (record == nullptr || record->kind != item.kind || record->id != item.id) std::abort();
  }
  const LoadedManifest saved = manifest_from_bytes(manifest_text(loaded.index));
  if (saved.warning || saved.index.files != loaded.index.files || saved.index.version != loaded.index.version) {
    std::abort();
  }
  return 0;
}
