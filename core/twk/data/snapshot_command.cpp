/*
 * Turns an account snapshot into JSON text and sends it to a C stream in pieces. The fixed fields
 * and the row arrays are appended to one shared string, which goes to fwrite when a row brings it
 * to 8192 bytes and once more at the end. A failed write travels up as false, and the error is
 * then built from the errno kept beside the string.
 */
#include "core/twk/data/snapshot_command.h"

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/tarnwick-core/engine.h"
#include "core/json/write.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/twk/output/error_output.h"

namespace tw::cli {
namespace {

// Zero is replaced by EIO, since the message for code 0 would describe a success.
EngineError snapshot_write_error(int error) {
  return plain_error("Writing standard output failed: " +
                     std::error_code(error != 0 ? error : EIO, std::generic_category()).message());
}

// Whole pieces are kept until the buffer holds this much, then written out at once.
constexpr size_t kSnapshotBuffer = 8192;

class SnapshotOut {
 public:
  // Twice the threshold, so a row of up to 8192 bytes added to a buffer just below the limit needs
  // no reallocation.
  explicit SnapshotOut(std::FILE* out) : out_(out) { text_.reserve(2 * kSnapshotBuffer); }

  // The reference stays valid across flushes: clear() empties the string but does not replace it.
  std::string& text() { return text_; }
  // Writes the buffer out once it is full enough; false after a failed write.
  bool flush_if_full() { return text_.size() < kSnapshotBuffer || flush(); }
  bool flush() {
    if (text_.empty()) return true;
    const size_t written = std::fwrite(text_.data(), 1, text_.size(), out_);
    const bool whole = written == text_.size();
    if (!whole) error_ = errno;
    // Cleared after a failure too, so the unwritten rest is dropped and must not be retried.
    text_.clear();
    return whole;
  }
  EngineError error() const { return snapshot_write_error(error_); }

 private:
  std::FILE* out_;
  std::string text_;
  int error_ = 0;
};

// Starts with a comma, so the object must already hold a member.
template <class Row>
bool write_rows(SnapshotOut& out, std::string_view key, const std::vector<Row>& rows) {
  std::string& text = out.text();
  text += ",\"";
  text += key;
  text += "\":[";
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) text += ',';
    core::write_row_json(text, rows[i]);
    // Checked after a whole row: 8100 bytes plus a row of 300 go out as one write of 8400.
    if (!out.flush_if_full()) return false;
  }
  text += ']';
  return true;
}

}  // namespace

Result<void> write_account_snapshot(const core::AccountSnapshot& s, std::FILE* stream) {
  SnapshotOut out(stream);
  std::string& text = out.text();
  text += "{\"schemaVersion\":";
  text += std::to_string(s.schema_version);
  text += ",\"seq\":";
  text += std::to_string(s.seq);
  text += ",\"deviceId\":";
  json::write_string(text, s.device_id);
  text += ",\"at\":";
  text += std::to_string(s.at < 0 ? 0 : s.at);
  // The order here is the key order of the output, and && skips the remaining arrays after a
  // failed write.
  const bool whole = write_rows(out, "collections", s.collections) && write_rows(out, "properties", s.properties) &&
                     write_rows(out, "entries", s.entries) && write_rows(out, "values", s.values) &&
                     write_rows(out, "valueMembers", s.value_members) && write_rows(out, "tags", s.tags) &&
                     write_rows(out, "propertyTags", s.property_tags) && write_rows(out, "documents", s.documents) &&
                     write_rows(out, "globalCollections", s.global_collections) &&
                     write_rows(out, "settings", s.settings) && write_rows(out, "attachments", s.attachments) &&
                     write_rows(out, "chats", s.chats) && write_rows(out, "chatMessages", s.chat_messages);
  if (!whole) return fail(out.error());
  text += '}';
  // Sends what never reached the threshold, which for a small account is the whole object.
  if (!out.flush()) return fail(out.error());
  return {};
}

Result<void> cmd_snapshot(core::Engine& engine, const core::Actor& caller, std::FILE* out) {
  auto snapshot = core::host_snapshot(engine, caller);
  if (!snapshot) return fail(std::move(snapshot.error()));
  if (auto written = write_account_snapshot(*snapshot, out); !written) return written;
  if (std::fputc('\n', out) == EOF) return fail(snapshot_write_error(errno));
  // What the stream still buffers is written at exit; an error of that last write is not the
  // command's.
  std::fflush(out);
  return {};
}

}  // namespace tw::cli
