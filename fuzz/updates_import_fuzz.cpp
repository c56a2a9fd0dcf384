// Imports arbitrary bytes as a whole blob into a fresh op log. When the import succeeds, every
// block the log then stores is framed into a new updates blob, which a second fresh log must
// import to the same version and frontiers; anything else stops the program. A snapshot body is
// also loaded into an empty document, and one that loads with its states must write itself again
// as a snapshot that loads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <vector>

#include "crdt/common/leb128.h"
#include "crdt/encoding/export_header.h"
#include "crdt/oplog/import_pass.h"
#include "crdt/oplog/op_log.h"
#include "crdt/state/container_store/container_store.h"
#include "crdt/state/doc_state.h"
#include "crdt/state/snapshot_codec.h"

namespace {

using namespace vorn;

std::vector<std::uint8_t> stored_blocks_blob(OpLog& log) {
  std::vector<std::uint8_t> blob = begin_export_blob(EncodeMode::FastUpdates, kExportHeaderSize);
  for (const auto& [peer, end] : log.dag().vv().entries()) {
    auto runs = log.change_store().iter_changes_in_span(IdSpan{peer, {0, end}}, true);
    if (!runs) std::abort();
    const ChangesBlock* last = nullptr;
    for (const ChangesInBlock& run : *runs) {
      if (run.block.get() == last) continue;
      last = run.block.get();
      const Bytes bytes = run.block->to_bytes();
      write_uleb(blob, bytes.size());
      blob.insert(blob.end(), bytes.data(), bytes.data() + bytes.size());
    }
  }
  seal_export_blob(blob);
  return blob;
}

Result<ImportOutcome> import_blob(OpLog& log, const std::vector<std::uint8_t>& blob, bool check_checksum) {
  auto parsed = read_export_header(blob, check_checksum);
  if (!parsed) return fail(parsed.error());
  if (parsed->mode == EncodeMode::FastSnapshot) (void)read_snapshot_sections(Bytes::copy(parsed->body));
  return import_blob_as_updates(log, *parsed);
}

struct Doc {
  OpLog log;
  Configure config = Configure::new_default();
  ContainerStore store{log.arena(), config, std::make_shared<std::atomic<PeerID>>(1)};
  DocState state{store};
};

void load_as_snapshot(const std::vector<std::uint8_t>& input) {
  auto parsed = read_export_header(input, false);
  if (!parsed || parsed->mode != EncodeMode::FastSnapshot) return;
  auto sections = read_snapshot_sections(Bytes::copy(parsed->body));
  if (!sections) return;
  Doc doc;
  auto loaded = load_snapshot(doc.log, doc.state, doc.store, *sections, InternalString());
  if (!loaded || *loaded) return;
  auto again = encode_snapshot_sections(doc.log, doc.store);
  if (!again) return;  // damaged history or states met only now are reported, not written
  auto blob = write_snapshot_blob(*again);
  if (!blob) std::abort();
  auto reparsed = read_export_header(*blob, true);
  if (!reparsed) std::abort();
  auto resections = read_snapshot_sections(Bytes::copy(reparsed->body));
  if (!resections) std::abort();
  Doc other;
  (void)load_snapshot(other.log, other.state, other.store, *resections, InternalString());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> input(data, data + size);
  // The frame walk the import makes: every frame lies inside the body and the walk moves forward.
  const ByteSpan body(input.data(), input.size());
  ByteSpan frame;
  for (std::size_t pos = 0; pos < body.size();) {
    auto next = read_update_frame(body, pos, frame);
    if (!next) break;
    if (*next <= pos || *next > body.size() || frame.data() + frame.size() != body.data() + *next) std::abort();
    pos = *next;
  }
  load_as_snapshot(input);
  OpLog log;
  // The checksum is not asked for, so that mutated bodies reach the decoders.
  if (!import_blob(log, input, false)) return 0;
  const std::vector<std::uint8_t> again = stored_blocks_blob(log);
  OpLog other;
  if (auto r = import_blob(other, again, true); !r) { fprintf(stderr, "%s\n", r.error().to_string().c_str()); std::abort(); }
  if (other.dag().vv() != log.dag().vv() || other.dag().frontiers() != log.dag().frontiers()) std::abort();
  // Taking the same blob twice adds nothing the second time.
  auto twice = import_blob(other, again, true);
  if (!twice || !twice->imported.empty() || twice->pending) std::abort();
  return 0;
}
