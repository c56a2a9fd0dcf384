// Opens arbitrary bytes as a snapshot document and imports them into a document with history.
// An import that is refused must leave that document's version and its updates export as they
// were; a document that opens must export a snapshot that opens again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "crdt/doc/handler.h"
#include "crdt/doc/vorn_doc.h"

namespace {

using namespace vorn;

std::vector<std::uint8_t> all_updates(VornDoc& doc) {
  auto blob = doc.export_with_mode({ExportMode::Updates{}});
  if (!blob) std::abort();
  return *blob;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto opened = VornDoc::open_snapshot(bytes)) {
    auto again = opened->export_with_mode({ExportMode::Snapshot{}});
    if (!again || !VornDoc::open_snapshot(*again)) std::abort();
  }

  auto doc = VornDoc::create();
  if (!doc || !doc->set_peer_id(1) || !doc->start_auto_commit()) std::abort();
  if (!TextHandler::root(*doc, "markdown")->insert(0, "ab") || !doc->commit()) std::abort();
  const VersionVector vv = doc->oplog_vv();
  const std::vector<std::uint8_t> before = all_updates(*doc);
  if (!doc->import_update_blob(bytes)) {
    if (doc->oplog_vv() != vv || all_updates(*doc) != before) std::abort();
  }
  return 0;
}
