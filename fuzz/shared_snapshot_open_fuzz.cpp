// Opens arbitrary bytes as a snapshot document twice: from a copy of the body, and sharing bytes
// handed over (which the caller lets go of before the document is read). Both must refuse with
// the same error, or open the same document: the same texts, version and exports.
//
// Two forms of input: the blob as given, and, after a first byte '!', a blob whose checksum is
// put right before use, so that mutations reach the checks of the body instead of stopping at
// the checksum.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "crdt/doc/handler.h"
#include "crdt/doc/vorn_doc.h"
#include "crdt/encoding/export_header.h"

namespace {

using namespace vorn;

std::string root_text(const VornDoc& doc, std::string_view name) {
  auto text = TextHandler::root(doc, name);
  if (!text) std::abort();
  auto s = text->to_string();
  return s ? *s : std::string("<unreadable>");
}

std::vector<std::uint8_t> exported(VornDoc& doc, const ExportMode& mode) {
  auto blob = doc.export_with_mode(mode);
  return blob ? *blob : std::vector<std::uint8_t>{};
}

constexpr std::uint8_t kSealFirst = '!';

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool seal = size > 0 && data[0] == kSealFirst;
  std::vector<std::uint8_t> blob = seal ? std::vector<std::uint8_t>(data + 1, data + size)
                                        : std::vector<std::uint8_t>(data, data + size);
  if (seal && blob.size() >= kExportHeaderSize) seal_export_blob(blob);

  auto copied = VornDoc::open_snapshot(blob);
  auto shared = VornDoc::open_shared_snapshot(Bytes::copy(blob));
  if (copied.has_value() != shared.has_value()) std::abort();
  if (!copied) {
    if (copied.error().to_string() != shared.error().to_string()) std::abort();
    return 0;
  }
  if (copied->oplog_vv() != shared->oplog_vv() || copied->oplog_frontiers() != shared->oplog_frontiers()) std::abort();
  for (const char* name : {"markdown", "notes"}) {
    if (root_text(*copied, name) != root_text(*shared, name)) std::abort();
  }
  if (exported(*copied, {ExportMode::Snapshot{}}) != exported(*shared, {ExportMode::Snapshot{}})) std::abort();
  if (exported(*copied, {ExportMode::Updates{}}) != exported(*shared, {ExportMode::Updates{}})) std::abort();
  return 0;
}
