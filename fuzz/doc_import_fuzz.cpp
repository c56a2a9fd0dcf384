// Opens arbitrary bytes as a snapshot document and imports them into a blank document and into a
// document with history. An import that is refused must leave that document's version and its
// updates export as they were; a document that opens must export a snapshot that opens again, and
// its state-only snapshot (trimmed history, states at the start and at the latest version) must
// open at the same version; a shallow snapshot of it must load back into an empty document; a
// document that took the bytes must export a snapshot and updates that bring fresh documents (for
// a trimmed history: documents holding its shallow root) to the same history, version and text.
//
// Two forms of input: the blob as given, and, after a first byte '!', a blob whose checksum is
// put right before use, so that mutations reach the decoders of the body instead of stopping at
// the checksum.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "crdt/doc/doc_core.h"
#include "crdt/doc/handler.h"
#include "crdt/doc/vorn_doc.h"
#include "crdt/encoding/export_header.h"
#include "crdt/state/snapshot_codec.h"

namespace {

using namespace vorn;

std::vector<std::uint8_t> all_updates(VornDoc& doc) {
  auto blob = doc.export_with_mode({ExportMode::Updates{}});
  if (!blob) std::abort();
  return *blob;
}

std::string text_of(const VornDoc& doc) {
  auto text = TextHandler::root(doc, "markdown");
  if (!text) std::abort();
  auto s = text->to_string();
  return s ? *s : std::string("<unreadable>");
}

// The document's own exports, imported into fresh documents, give the same document. A document
// whose history was trimmed holds no changes below its shallow root, so its updates are checked
// on a document that has that root already: one opened from its snapshot.
void check_exports_reimport(VornDoc& doc) {
  const std::vector<std::uint8_t> history = all_updates(doc);
  const bool trimmed = !DocInternal::core(doc).oplog.lock_oplog()->dag().shallow_root_frontiers().empty();
  auto snapshot = doc.export_with_mode({ExportMode::Snapshot{}});
  auto updates = doc.export_with_mode({ExportMode::Updates{}});
  if (!snapshot || !updates) std::abort();
  auto receive = [&](std::initializer_list<const std::vector<std::uint8_t>*> blobs) {
    auto fresh = VornDoc::create();
    if (!fresh || !fresh->set_peer_id(99) || !fresh->start_auto_commit()) std::abort();
    for (const std::vector<std::uint8_t>* blob : blobs) {
      if (!fresh->import_update_blob(*blob)) std::abort();
    }
    if (fresh->oplog_vv() != doc.oplog_vv() || all_updates(*fresh) != history) std::abort();
    if (!doc.is_detached() && text_of(*fresh) != text_of(doc)) std::abort();
  };
  receive({&*snapshot});
  if (trimmed) {
    receive({&*snapshot, &*updates});
  } else {
    receive({&*updates});
  }
}

// A snapshot the engine wrote loads into an empty document.
void load_into_empty(const std::vector<std::uint8_t>& blob) {
  auto parsed = read_export_header(blob, true);
  if (!parsed) std::abort();
  auto sections = read_snapshot_sections(Bytes::copy(parsed->body));
  if (!sections) std::abort();
  auto doc = VornDoc::create();
  if (!doc) std::abort();
  auto log = DocInternal::core(*doc).oplog.lock_oplog();
  auto cell = DocInternal::core(*doc).state.lock_state();
  if (!load_snapshot(*log, cell->state, cell->store, *sections, InternalString())) std::abort();
}

constexpr std::uint8_t kChecksumFixed = '!';

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool fix_checksum = size > 0 && data[0] == kChecksumFixed;
  std::vector<std::uint8_t> fixed;
  if (fix_checksum) {
    fixed.assign(data + 1, data + size);
    if (fixed.size() >= kExportHeaderSize) seal_export_blob(fixed);
  }
  const std::span<const std::uint8_t> bytes =
      fix_checksum ? std::span<const std::uint8_t>(fixed) : std::span<const std::uint8_t>(data, size);
  if (auto opened = VornDoc::open_snapshot(bytes)) {
    auto again = opened->export_with_mode({ExportMode::Snapshot{}});
    if (!again) std::abort();
    if (!VornDoc::open_snapshot(*again)) std::abort();
    // Damage met only while moving between versions is reported, not written.
    if (auto state_only = opened->export_with_mode({ExportMode::StateOnly{}})) {
      auto reopened = VornDoc::open_snapshot(*state_only);
      if (!reopened || reopened->oplog_vv() != opened->oplog_vv()) std::abort();
    }
    if (auto shallow = opened->export_with_mode({ExportMode::ShallowSnapshot{opened->oplog_frontiers()}})) {
      load_into_empty(*shallow);
    }
  }

  auto blank = VornDoc::create();
  if (!blank || !blank->set_peer_id(2) || !blank->start_auto_commit()) std::abort();
  if (blank->import_update_blob(bytes)) {
    check_exports_reimport(*blank);
  } else if (blank->oplog_vv() != VersionVector{}) {
    std::abort();
  }

  auto doc = VornDoc::create();
  if (!doc || !doc->set_peer_id(1) || !doc->start_auto_commit()) std::abort();
  if (!TextHandler::root(*doc, "markdown")->insert(0, "ab") || !doc->commit()) std::abort();
  const VersionVector vv = doc->oplog_vv();
  const std::vector<std::uint8_t> before = all_updates(*doc);
  if (doc->import_update_blob(bytes)) {
    check_exports_reimport(*doc);
  } else if (doc->oplog_vv() != vv || all_updates(*doc) != before || text_of(*doc) != "ab") {
    std::abort();
  }
  return 0;
}
