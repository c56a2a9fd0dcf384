#include "core/tarnwick-core/sync/apply/remote_documents.h"

#include <span>
#include <utility>

#include "core/json/value.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/documents/documents.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/apply/pull_context.h"
#include "core/tarnwick-core/sync/apply/remove_item.h"
#include "core/tarnwick-core/sync/apply/row_writes.h"
#include "core/tarnwick-core/sync/ops.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_small.h"
#include "core/tarnwick-core/write/document_rows.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {

namespace {

// Where the merge starts from and which clock and time the written row keeps.
struct RemoteDocBase {
  std::optional<Blob> state;
  bool from_local = false;  // the base is the stored document's own state (or its text)
  std::string hlc;
  int64_t updated_at = 0;
};

// The local incarnation is newer: the incoming text is kept aside when it says something else,
// and the local document stays as it is. An update the CRDT engine cannot read is passed over,
// since nothing of it would be applied anyway.
Result<bool> keep_remote_text_aside(PullApplyContext& context, const DocumentRow& local, std::string_view inc,
                                    std::span<const uint8_t> update) {
  auto incoming = import_document_update(std::nullopt, context.crdt_peer, update);
  if (!incoming) return false;
  if (incoming->markdown != local.markdown) {
    if (auto r = record_conflict_copy(*context.writer, *context.report, local.entry_id, local.property_id, inc,
                                      incoming->markdown);
        !r) {
      return fail(std::move(r.error()));
    }
  }
  return false;
}

// Writes the merged document under the clock and time it keeps, stamps the sender's clocks over
// what the write path set, and records the incarnation and version now held.
Result<void> write_merged_document(PullApplyContext& context, std::string_view key, std::string_view entry_id,
                                   std::string_view property_id, std::string_view inc, const RemoteDocBase& keep,
                                   DocumentText merged, const Blob& merged_version) {
  Writer& writer = *context.writer;
  note_remote_clock(context, keep.hlc);
  writer.hlc = keep.hlc;
  const int64_t group_time = writer.at;
  writer.at = keep.updated_at;
  auto written = write_document_row(writer,
                                    DocumentRow{.entry_id = std::string(entry_id),
                                                .property_id = std::string(property_id),
                                                .markdown = std::move(merged.markdown),
                                                .hlc = keep.hlc,
                                                .updated_at = keep.updated_at},
                                    std::move(merged.snapshot));
  writer.at = group_time;
  if (!written) return fail(std::move(written.error()));
  if (auto r = stamp_row_clocks(writer.connection(), "document", key, keep.hlc, std::nullopt, keep.updated_at); !r) {
    return fail(std::move(r.error()));
  }
  return sync_doc_put(writer.connection(), entry_id, property_id, inc, merged_version);
}

}  // namespace

Result<bool> apply_remote_doc(PullApplyContext& context, std::string_view key, std::string_view inc,
                              std::string_view hlc, int64_t updated_at, std::string_view update,
                              const std::optional<std::vector<std::string>>& pc) {
  Writer& writer = *context.writer;
  Connection& conn = writer.connection();

  const size_t colon = key.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view entry_id = key.substr(0, colon);
  const std::string_view property_id = key.substr(colon + 1);

  const std::optional<std::vector<uint8_t>> bytes = base64_decode_lenient(update);
  if (!bytes) return false;

  auto tomb = sync_tomb_hlc(conn, "document", key);
  if (!tomb) return fail(std::move(tomb.error()));
  if (*tomb && std::string_view(**tomb) > inc) return false;

  std::optional<std::span<const std::string>> parent_clocks;
  if (pc) parent_clocks = std::span<const std::string>(*pc);
  auto present = units_present(writer, "document", key, json::Value(), parent_clocks);
  if (!present) return fail(std::move(present.error()));
  if (!*present) return false;

  auto local = read_document_row(conn, entry_id, property_id);
  if (!local) return fail(std::move(local.error()));

  RemoteDocBase keep;
  keep.hlc = std::string(hlc);
  keep.updated_at = updated_at;
  if (*local) {
    const DocumentRow& row = **local;
    auto local_inc = sync_doc_inc(conn, entry_id, property_id);
    if (!local_inc) return fail(std::move(local_inc.error()));
    const std::string local_inc_text = local_inc->value_or(std::string());

    if (local_inc_text > inc) return keep_remote_text_aside(context, row, inc, *bytes);

    if (local_inc_text < inc) {
      // A newer incarnation takes the document's place; the text it replaces is kept aside.
      const std::string old_markdown = row.markdown;
      if (auto r = remove_synced_row(writer, "document", key); !r) return fail(std::move(r.error()));
      if (auto r = record_conflict_copy(writer, *context.report, entry_id, property_id, local_inc_text, old_markdown);
          !r) {
        return fail(std::move(r.error()));
      }
    } else {
      auto stored = read_document_crdt(conn, entry_id, property_id);
      if (!stored) return fail(std::move(stored.error()));
      if (*stored && !(*stored)->empty()) {
        keep.state = std::move(*stored);
        keep.from_local = true;
      } else if (!row.markdown.empty()) {
        // A document written before it had a CRDT state: its text becomes a state first, so that
        // it stays in the merge.
        auto fresh = set_document_markdown(std::nullopt, context.crdt_peer, row.markdown);
        if (!fresh) return fail(std::move(fresh.error()));
        keep.state = std::move(fresh->snapshot);
        keep.from_local = true;
      }
      if (row.hlc > keep.hlc) keep.hlc = row.hlc;
      if (row.updated_at > keep.updated_at) keep.updated_at = row.updated_at;
    }
  }

  auto merged = import_document_update(keep.state, context.crdt_peer, *bytes);
  if (!merged) return fail(std::move(merged.error()));
  auto merged_version = document_version(merged->snapshot);
  if (!merged_version) return fail(std::move(merged_version.error()));

  if (*local && keep.from_local && keep.hlc == (*local)->hlc && keep.updated_at == (*local)->updated_at) {
    auto base_version = document_version(keep.state);
    if (!base_version) return fail(std::move(base_version.error()));
    if (*base_version == *merged_version) return false;
  }

  if (auto r = write_merged_document(context, key, entry_id, property_id, inc, keep, std::move(*merged),
                                     *merged_version);
      !r) {
    return fail(std::move(r.error()));
  }
  return true;
}

Result<void> record_conflict_copy(Writer& writer, PullReport& report, std::string_view entry_id,
                                  std::string_view property_id, std::string_view inc, std::string_view markdown) {
  if (tw::schema::trim_unicode_space(markdown).empty()) return {};
  Connection& conn = writer.connection();
  auto attached = locked_attached(conn);
  if (!attached) return fail(std::move(attached.error()));
  // The group's wall-clock time stands for "now": every line and time the group writes agrees.
  const int64_t now = writer.at;
  const std::string_view sql =
      *attached ? "INSERT INTO locked.sync_conflict (entry_id, property_id, inc, markdown, at) VALUES (?1, ?2, ?3, ?4, ?5)"
                : "INSERT INTO main.sync_conflict (entry_id, property_id, inc, markdown, at) VALUES (?1, ?2, ?3, ?4, ?5)";
  if (auto r = execute_cached(conn, sql, {entry_id, property_id, inc, markdown, now}); !r) {
    return fail(std::move(r.error()));
  }
  ++report.conflict_copies;
  return {};
}

}  // namespace tw::core::sync
