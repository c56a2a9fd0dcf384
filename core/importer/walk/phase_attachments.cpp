// v1 attachment records as attachment records of the current model, each with a path of its own
// under its month folder, and the list of files to place once the commands are applied. Equal
// contents share one file; the bytes themselves are written later, never by the walk.
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/core-pure/formula/civil_time.h"
#include "core/importer/convert/presets_views.h"
#include "core/importer/source/v1_columns.h"
#include "core/importer/source/v1_copy.h"
#include "core/importer/walk/phases.h"
#include "core/platform/utf8.h"

namespace tw::importer {

namespace {

constexpr int64_t kEarliestMonthMs = -377'705'023'201'000;
constexpr int64_t kLatestMonthMs = 253'402'207'200'000;
constexpr int64_t kDayMs = 86'400'000;

// The first record's fields that the attachment record has a place for, or that say nothing.
constexpr std::string_view kPlacedFields[] = {"id",          "width",          "height",           "sha256",
                                              "user_id",     "byte_size",      "mime_type",        "created_at",
                                              "description", "extracted_text", "original_filename"};

bool is_placed_field(std::string_view key) {
  for (std::string_view k : kPlacedFields) {
    if (k == key) return true;
  }
  return false;
}

bool is_empty_leftover(const json::Value& v) {
  return v.is_null() || (v.is_string() && v.as_string().empty()) || (v.is_array() && v.as_array().empty()) ||
         (v.is_object() && v.as_object().empty());
}

// A path no record was given yet: "<month>/<name>", else the name with the id's first
// characters before its extension, more of them while that path is taken too, and a counter
// once the whole id is used.
std::string free_attachment_path(std::set<std::string, std::less<>>& used, const std::string& month,
                                 const std::string& safe_name, std::string_view id) {
  std::string path = month + "/" + safe_name;
  if (used.insert(path).second) return path;
  const size_t dot = safe_name.rfind('.');
  const std::string stem = dot == std::string::npos ? safe_name : safe_name.substr(0, dot);
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "." + a temporary string.
  const std::string_view extension =
      dot == std::string::npos ? std::string_view() : std::string_view(safe_name).substr(dot);
  const size_t id_chars = platform::char_count(id);
  for (size_t n = std::min<size_t>(4, id_chars);; ++n) {
    path.assign(month).append("/").append(stem).append(" ").append(platform::first_chars(id, n));
    if (n > id_chars) path.append(" ").append(std::to_string(n - id_chars + 1));
    path.append(extension);
    if (used.insert(path).second) return path;
  }
}

// The description and extracted text; a description that is JSON text of an object gives both.
void set_description_and_text(ConversionOutputs& out, const json::Value& doc, core::AddAttachment& a) {
  if (const std::string* s = non_empty_text_member(doc, "description")) a.description = *s;
  if (const std::string* s = non_empty_text_member(doc, "extracted_text")) a.text = *s;
  auto described = json_column(doc, "description");
  if (!described || !described->is_object()) return;
  const std::string* inner = text_member(*described, "description");
  a.description = inner != nullptr ? std::optional(*inner) : std::nullopt;
  if (non_empty_text_member(doc, "extracted_text") == nullptr) {
    const std::string* text = text_member(*described, "text");
    a.text = text != nullptr ? std::optional(*text) : std::nullopt;
  }
  count_note(out, "fileDescriptionParsedFromJsonText");
}

// The record's fields the attachment has no place for, camel-cased, with the record's id; none
// when every field is placed or says nothing.
std::optional<json::Value> leftover_fields(const V1Row& row) {
  if (!row.doc.is_object()) return std::nullopt;
  json::Object kept;
  for (const auto& [key, value] : row.doc.as_object()) {
    if (is_placed_field(key) || is_empty_leftover(value)) continue;
    kept.emplace_back(camel_case_key(key), value);
  }
  if (kept.empty()) return std::nullopt;
  // Of two keys with one camel-case form, the later one in key order stands.
  json::Value object(std::move(kept));
  object.set("id", row.id);
  return object;
}

}  // namespace

std::string attachment_month(std::optional<int64_t> created_at) {
  if (!created_at || *created_at < kEarliestMonthMs || *created_at > kLatestMonthMs) return "imported";
  const pure::CivilDate date = pure::civil_from_days(pure::floor_div(*created_at, kDayMs));
  char out[16];
  const int year = date.year;
  std::snprintf(out, sizeof out, year < 0 ? "-%04d-%02d" : "%04d-%02d", year < 0 ? -year : year, date.month);
  return out;
}

std::string_view attachment_extension(std::string_view mime) {
  if (mime == "image/png") return "png";
  if (mime == "image/jpeg") return "jpg";
  if (mime == "image/gif") return "gif";
  if (mime == "image/webp") return "webp";
  if (mime == "application/pdf") return "pdf";
  return "bin";
}

void convert_attachments(const ConversionInputs& in, ConversionOutputs& out) {
  std::unordered_map<std::string_view, const V1Row*> blobs;
  for (const V1Row& row : v1_table(in, "attachment_blobs")) blobs.insert_or_assign(row.id, &row);

  std::set<std::string, std::less<>> used_paths;
  std::unordered_map<std::string, std::string> path_by_digest;
  json::Array leftovers;
  auto& slot = out.slot(Slot::Attachments);
  for (const V1Row& row : v1_table(in, "attachments")) {
    const json::Value& doc = row.doc;
    core::AddAttachment a;
    a.id = row.id;
    if (const std::string* s = text_member(doc, "sha256")) a.sha256 = *s;
    const std::string* mime = non_empty_text_member(doc, "mime_type");
    a.mime = mime != nullptr ? *mime : "application/octet-stream";
    const V1RowTimes times = v1_row_times(in, doc);
    a.created_at = times.created_at;
    const std::string month = attachment_month(times.created_at);
    const std::string* original = non_empty_text_member(doc, "original_filename");
    a.name = original != nullptr ? *original : row.id + "." + std::string(attachment_extension(a.mime));

    auto shared = a.sha256.empty() ? path_by_digest.end() : path_by_digest.find(a.sha256);
    if (shared != path_by_digest.end()) {
      a.path = shared->second;
      count_note(out, "fileSharedWithSameSha256");
    } else {
      a.path = free_attachment_path(used_paths, month, clean_file_name(a.name), row.id);
      if (!a.sha256.empty()) path_by_digest.emplace(a.sha256, a.path);
    }

    set_description_and_text(out, doc, a);

    auto blob = blobs.find(row.id);
    const bool has_bytes = blob != blobs.end() && blob->second->data && !blob->second->data->empty();
    a.size = v1_whole_number(doc.find("byte_size")).value_or(0);
    a.width = v1_whole_number(doc.find("width"));
    a.height = v1_whole_number(doc.find("height"));
    AttachmentFile file{a.id, a.path, a.sha256, static_cast<uint64_t>(a.size < 0 ? 0 : a.size), has_bytes};
    slot.emplace_back(std::move(a));

    const bool updated = times.updated_at && (!times.created_at || *times.created_at != *times.updated_at);
    if (times.deleted_at || updated) {
      slot.emplace_back(core::SetRowTimes{core::RowTimesTable::Attachment, row.id,
                                          updated ? times.updated_at : std::nullopt, times.deleted_at});
    }
    record_row_fate(out, "attachments", row.id, RowFate::imported());

    if (auto kept = leftover_fields(row)) leftovers.push_back(std::move(*kept));
    out.attachment_files.push_back(std::move(file));
  }

  for (const V1Row& row : v1_table(in, "attachment_blobs")) {
    record_row_fate(out, "attachment_blobs", row.id,
                    in.known_attachments.contains(row.id)
                        ? RowFate::converted("bytes → Attachments/<month>/<file> (write_attachments)")
                        : RowFate::dropped("bytes of a file with no record"));
  }
  if (!leftovers.empty()) {
    json::Value record(json::Object{{"rows", json::Value(std::move(leftovers))},
                                    {"source", json::Value("attachments")},
                                    {"version", json::Value(int64_t{1})}});
    out.slot(Slot::Settings).emplace_back(core::SetSetting{"Import/attachments", std::move(record)});
  }
}

}  // namespace tw::importer
