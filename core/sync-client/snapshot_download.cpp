/*
 * Downloads an account's snapshot in runs of parts, joins them in one buffer and refuses whatever
 * does not fit the box's own description. snapshot_layout turns that description into a
 * SnapshotInfo whose numbers agree with each other, and the arithmetic after it rests on that. The
 * buffer's size is the only record of progress: next_snapshot_parts derives the next run from it,
 * and append_snapshot_parts takes data only when it starts there and has the run's exact length.
 * Failed calls and broken layouts come back as errors, an ending without a snapshot as an empty
 * optional.
 */
#include "core/sync-client/snapshot_download.h"

#include <algorithm>

#include "core/platform/utf8.h"
#include "core/sync-client/api_records.h"
#include "core/sync-client/box_call.h"
#include "core/sync-client/endpoints.h"

namespace tw::sync_client {

std::expected<SnapshotInfo, LayoutError> snapshot_layout(const json::Value& answer) {
  const std::optional<uint64_t> bytes = uint_member(answer, "bytes");
  // Checked before the part rules, so a description wrong in both ways reports TooBig. From here
  // bytes is at least 1, which makes whole_parts at least 1 too.
  if (!bytes || *bytes == 0 || *bytes > kMaxSnapshotBytes) return std::unexpected(LayoutError::TooBig);

  SnapshotInfo info;
  info.bytes = *bytes;
  info.part = uint_member(answer, "part").value_or(0);
  const std::optional<uint64_t> parts = uint_member(answer, "parts");
  info.call_parts = uint_member(answer, "callParts").value_or(0);
  // A run must hold at least one part, so an absent, mistyped or zero callParts means one part per
  // call.
  if (info.call_parts == 0) info.call_parts = 1;

  // An absent part was read as 0 and stops here, before it can divide.
  if (info.part == 0 || info.part > kMaxSnapshotPartBytes) return std::unexpected(LayoutError::BadParts);
  // Rounds up without a sum that could overflow: 10 bytes in parts of 4 give 2 + 1 = 3, 8 bytes
  // give 2 + 0.
  const uint64_t whole_parts = info.bytes / info.part + (info.bytes % info.part != 0 ? 1 : 0);
  if (!parts || *parts != whole_parts) return std::unexpected(LayoutError::BadParts);
  if (info.call_parts > kMaxSnapshotCallParts) return std::unexpected(LayoutError::BadParts);
  info.parts = *parts;
  info.gen = uint_member(answer, "gen");
  return info;
}

std::string snapshot_buffer(const SnapshotInfo& info) {
  std::string buffer;
  // Reserves one part at most, not the whole size the box claims; the buffer grows further only as
  // data arrives.
  buffer.reserve(static_cast<size_t>(std::min(info.bytes, info.part)));
  return buffer;
}

NextParts next_snapshot_parts(const SnapshotInfo& info, uint64_t received) {
  // Must come before the remainder test: a finished 10 bytes in parts of 4 leaves 2 over and would
  // count as Bad.
  if (received == info.bytes) return {NextParts::Kind::Done, 0, 0};
  if (info.part == 0 || received > info.bytes || received % info.part != 0) return {};
  const uint64_t first = received / info.part;
  if (first >= info.parts) return {};
  return {NextParts::Kind::Next, first, std::min(info.parts - first, info.call_parts)};
}

bool append_snapshot_parts(const SnapshotInfo& info, std::string& buffer, uint64_t first, uint64_t count,
                           std::string_view data) {
  // With 8 bytes in parts of 4, first 2 has start and end both at 8, so an empty run would pass
  // the length check.
  if (data.empty()) return false;
  // Indexes come from the box's description: keep every product within range before comparing.
  if (info.part == 0 || first > info.bytes / info.part) return false;
  // first is at most bytes / part here, so the product cannot pass bytes.
  const uint64_t start = info.part * first;
  if (buffer.size() != start) return false;
  // count is capped at parts before it is multiplied. For 10 bytes in parts of 4, run (2, 1) ends
  // at min(10, 12) = 10, so 2 bytes are due.
  const uint64_t end = std::min(info.bytes, info.part * (first + std::min(count, info.parts)));
  if (end < start || data.size() != end - start) return false;
  buffer.append(data);
  return true;
}

namespace {

// The cover its maker sent beside the snapshot, with the download's defaults for what is
// absent or of another type.
SnapshotCopy snapshot_copy_from(const json::Value& answer, std::string_view base, std::string snapshot) {
  SnapshotCopy copy;
  copy.base = std::string(base);
  // This names the device in the answer, not the one that asked for the download.
  copy.device = text_member(answer, "device").value_or("");
  copy.snapshot = std::move(snapshot);
  copy.hash = text_member(answer, "hash").value_or("");
  copy.sig = text_member(answer, "sig").value_or("");
  copy.seq = uint_member(answer, "seq").value_or(0);
  return copy;
}

json::Value snapshot_part_body(std::string_view base, std::string_view device, const SnapshotInfo& info,
                               const NextParts& run) {
  return json::Value(json::Object{{"base", json::Value(base)},
                                  {"count", json::Value(run.count)},
                                  {"device", json::Value(device)},
                                  {"gen", json::Value(info.gen.value_or(0))},
                                  {"part", json::Value(run.first)}});
}

CloudResult<std::optional<SnapshotCopy>> download_whole_snapshot(CloudApi& api, std::string_view base,
                                                                 std::string_view device) {
  CloudResult<Answer> answer = box_call(api, kSnapshotGetPath, snapshot_ask_body(base, device));
  if (!answer) return cloud_fail(std::move(answer.error()));
  if (answer->status != 200) return std::nullopt;
  std::optional<std::string> text = text_member(answer->body, "snapshot");
  if (!text || text->empty()) return std::nullopt;
  return snapshot_copy_from(answer->body, base, std::move(*text));
}

}  // namespace

CloudResult<std::optional<SnapshotCopy>> download_snapshot(CloudApi& api, std::string_view base,
                                                           std::string_view device) {
  CloudResult<Answer> described = box_call(api, kSnapshotInfoPath, snapshot_ask_body(base, device));
  if (!described) return cloud_fail(std::move(described.error()));
  // Both the status and the code must match; a 404 with another code goes on to the whole-snapshot
  // call.
  if (described->status == 404 && answer_error_code(described->body) == kCodeNoSnapshot) return std::nullopt;
  if (described->status != 200) return download_whole_snapshot(api, base, device);

  std::expected<SnapshotInfo, LayoutError> layout = snapshot_layout(described->body);
  if (!layout) {
    return cloud_fail(CloudError::refused(
        std::string(layout.error() == LayoutError::TooBig ? kCodeSnapshotTooBig : kCodeBadSnapshotParts)));
  }
  const SnapshotInfo& info = *layout;

  std::string buffer = snapshot_buffer(info);
  // Ends because each accepted run adds at least one byte. With 10 bytes, parts of 4 and two per
  // call, run (0, 2) brings 8 bytes, (2, 1) brings 2, then Done.
  for (;;) {
    const NextParts run = next_snapshot_parts(info, buffer.size());
    if (run.kind == NextParts::Kind::Done) break;
    if (run.kind == NextParts::Kind::Bad) return cloud_fail(CloudError::refused(std::string(kCodeBadSnapshotPart)));
    CallResult<Fetched> fetched = api.fetch(kSnapshotPartGetPath, snapshot_part_body(base, device, info, run));
    if (!fetched) return cloud_fail(cloud_error_from_call(std::move(fetched.error())));
    // A part call turned down ends the download without a snapshot; the next round starts over.
    if (!fetched->bytes) return std::nullopt;
    if (!append_snapshot_parts(info, buffer, run.first, run.count, *fetched->bytes)) {
      return cloud_fail(CloudError::refused(std::string(kCodeBadSnapshotPart)));
    }
  }
  // Checked on the joined text, since a character of several bytes may be split between two parts.
  if (!platform::is_valid_utf8(buffer)) return cloud_fail(CloudError::refused(std::string(kCodeDamagedSnapshot)));
  return snapshot_copy_from(described->body, base, std::move(buffer));
}

}  // namespace tw::sync_client
