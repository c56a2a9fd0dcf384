/*
 * Carries out the two commands that write file records inside an open write. Each one makes all
 * its checks first and then hands a complete row to the writer in a single call, so a refused
 * command has changed nothing. How much is checked depends on the caller: the importer passes the
 * fewest checks, other callers must also send a plain path, and AI-side callers must further use
 * the app's own path for a file that no other record holds. An update starts from the stored row
 * and replaces just the fields that were sent.
 */
#include "core/tarnwick-core/cases/attachment_cases.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/json/message_text.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/attachments/attachment_paths.h"
#include "core/tarnwick-core/cases/attachment_cases_files.h"
#include "core/tarnwick-core/cases/chat_cases_checks.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/write/apply_row_changes.h"
#include "core/tarnwick-core/write/command_frame.h"
#include "core/tarnwick-core/write/write_services.h"

namespace tw::core {
namespace {

using schema::ActorKind;

constexpr std::string_view kPlainPathFix = "Send a plain path such as \"2026-10/pancakes.jpg\".";

// Empty, climbing out with "..", rooted, or naming a drive or stream: not inside the folder.
bool leaves_attachments_folder(std::string_view path) {
  return path.empty() || path.find("..") != std::string_view::npos || path.front() == '/' || path.front() == '\\' ||
         path.find(':') != std::string_view::npos;
}

bool ai_side(const OpenWrite& w) {
  const Actor& a = w.actor();
  // This test has to come first: an import stays off the AI side even while an automation runs.
  if (a.kind == ActorKind::Import) return false;
  return acts_for_ai(a) || a.not_unlocked || w.services.automation_running() || in_automation();
}

EngineError invalid(std::string message, std::string_view fix) {
  return EngineError::make(ErrorCode::Invalid, std::move(message), std::string(fix));
}

}  // namespace

// A gap is only remembered and is written as one space before the next character, so white space
// at either end disappears: "  a \t b " becomes "a b", and a text of nothing but white space
// becomes empty.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool gap = false;
  for (std::string_view rest = text; !rest.empty();) {
    const std::string_view before = rest;
    const auto c = schema::decode_utf8(rest);
    // A byte that does not decode is stepped over here so that the loop moves on. It counts as
    // text, not as a gap, and is copied unchanged below.
    if (!c) rest.remove_prefix(1);
    if (c && schema::is_unicode_white_space(*c)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    // Copies exactly the bytes consumed in this round, so a character of several bytes stays
    // whole.
    out.append(before.substr(0, before.size() - rest.size()));
  }
  return out;
}

// The limit itself is allowed: 2000 characters pass and 2001 do not. Characters are counted, not
// bytes.
bool description_too_long(std::string_view text) { return char_count(text) > kDescriptionLimit; }
bool file_text_too_long(std::string_view text) { return char_count(text) > kFileTextLimit; }

Result<void> add_attachment(OpenWrite& w, const AddAttachment& c) {
  Connection& conn = w.conn();
  const bool importer = w.actor().kind == ActorKind::Import;
  // A creation time sent by anyone but the importer is refused outright, not silently ignored.
  if (!importer && c.created_at) return fail(times_on_create_refusal());
  auto stored = read_attachment_row(conn, c.id);
  if (!stored) return fail(std::move(stored.error()));
  // The check is told whether the id is already stored. Where it lets such an id through, the
  // stored record is written over below.
  if (auto r = check_new_id(w.actor(), stored->has_value(), "attachment", c.id); !r) return fail(std::move(r.error()));
  if (leaves_attachments_folder(c.path)) {
    return fail(invalid(fmt::format("\"{}\" is not a path inside Attachments/.", json::shown_in_message(c.path)),
                        "Send a relative path such as \"2026-10/pancakes.jpg\"."));
  }
  if (c.size < 0) return fail(invalid("size cannot be negative.", "Send the file size in bytes."));
  if (!importer) {
    if (auto problem = file_path_problem(c.path)) return fail(invalid(std::move(*problem), kPlainPathFix));
    if (ai_side(w)) {
      if (!is_app_attachment_path(c.path, c.id)) {
        return fail(EngineError::make(ErrorCode::NotAllowed, "Only the app chooses where a file is kept.",
                                      "Add the file with the app's own add-a-file call."));
      }
      auto sharing = attachments_sharing_file(conn, c.path, c.sha256);
      if (!sharing) return fail(std::move(sharing.error()));
      // The record's own id does not count, so adding the same record again is not blocked by
      // itself.
      if (std::any_of(sharing->begin(), sharing->end(), [&](const std::string& id) { return id != c.id; })) {
        return fail(EngineError::make(ErrorCode::NotAllowed, "That file is already recorded.",
                                      "Use the file's own record, or add it from the app."));
      }
    }
  }

  const int64_t now = w.writer.at;
  // The row is built from the command alone. When a stored record is written over, its creation
  // time is the one thing that can carry over.
  AttachmentRow row;
  row.id = c.id;
  row.path = c.path;
  row.name = c.name;
  row.mime = c.mime;
  row.size = c.size;
  row.sha256 = c.sha256;
  row.width = c.width;
  row.height = c.height;
  row.description = c.description;
  row.text = c.text;
  row.hlc = w.writer.hlc;
  // The sent time wins, then the stored record's, then the write's clock. Only an import can still
  // have a sent time here: one that sends 100 gets 100 as both creation and update time.
  row.created_at = c.created_at ? *c.created_at : *stored ? (*stored)->created_at : now;
  row.updated_at = importer ? row.created_at : now;
  // The file-link check before the line lets an AI link the file it has just added.
  if (!*stored && ai_side(w)) w.added_attachments.insert(c.id);
  return apply_row_changes(w.writer, put_attachment_change(std::move(row)));
}

Result<void> update_attachment(OpenWrite& w, const UpdateAttachment& c) {
  Connection& conn = w.conn();
  const bool importer = w.actor().kind == ActorKind::Import;
  auto stored = read_attachment_row(conn, c.id);
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) return fail(EngineError::not_found("file", c.id));
  AttachmentRow row = std::move(**stored);
  // Access is checked before the Trash, because the Trash message gives the file's name.
  if (auto r = check_attachment_change(conn, w.actor(), c.id); !r) return r;
  if (row.deleted_at && !importer) {
    return fail(EngineError::make(ErrorCode::InTrash, fmt::format("The file \"{}\" ({}) is in the Trash.", row.name, c.id),
                                  "Restore it first."));
  }
  // A field that was not sent keeps its stored text, and one sent without a value clears it. A
  // description that collapses to nothing is cleared as well, so an empty text is never stored.
  if (!c.description.is_absent()) {
    row.description = std::nullopt;
    if (c.description.is_set()) {
      std::string collapsed = collapse_white_space(c.description.value());
      if (description_too_long(collapsed)) {
        return fail(invalid(fmt::format("A file description is at most {} characters.", kDescriptionLimit),
                            "Send a shorter description."));
      }
      if (!collapsed.empty()) row.description = std::move(collapsed);
    }
  }
  // Works like the description, except that white space is kept exactly as sent; only a truly
  // empty text clears the field.
  if (!c.text.is_absent()) {
    row.text = std::nullopt;
    if (c.text.is_set() && !c.text.value().empty()) {
      if (file_text_too_long(c.text.value())) {
        return fail(invalid(fmt::format("The text of a file is at most {} characters.", kFileTextLimit),
                            "Send a shorter text."));
      }
      row.text = c.text.value();
    }
  }
  // The importer's update keeps the stored time.
  if (importer) return apply_row_changes(w.writer, put_attachment_change(std::move(row)));
  row.updated_at = w.writer.at;
  return apply_row_change_with_new_time(w.writer, put_attachment_change(std::move(row)));
}

}  // namespace tw::core
