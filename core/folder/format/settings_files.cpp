/*
 * Turns settings into the text of their files and takes design files apart again. A plain setting
 * becomes one JSON text; a design is split into a JSON remainder and its markup and style pieces,
 * each of which gets a header line built from the design's key and contract. On the way back, a
 * path is first resolved to a design key and extension, and the header is then stripped from the
 * piece's text. Writing and stripping take their comment marks from the same helper, so the two
 * must change together.
 */
#include "core/folder/format/settings_files.h"

#include "core/folder/format/collection_file.h"
#include "core/folder/model/folder_model.h"

namespace tw::folder {

namespace {

constexpr std::string_view kSettingsPathPrefix = "Settings/";
constexpr std::string_view kDesignKeyPrefix = "Design/";
constexpr std::string_view kDesignByteOrderMark = "\xEF\xBB\xBF";
// The pieces in the order their files are written.
constexpr std::string_view kDesignPieceNames[] = {"html", "css"};

struct HeaderMarks {
  std::string_view opener;
  std::string_view closer;
};

// Every extension other than "html" gets the CSS marks. The opener's final space is part of what
// stripping looks for.
HeaderMarks header_marks(std::string_view extension) {
  if (extension == "html") return {"<!-- tarnwick design ", "-->"};
  return {"/* tarnwick design ", "*/"};
}

// Includes '\r', so a header still matches after an editor has saved the file with CRLF line ends.
// '\n' is absent because the line is cut before it.
bool is_header_line_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::optional<std::string_view> design_name_of(std::string_view key) {
  if (!key.starts_with(kDesignKeyPrefix)) return std::nullopt;
  const std::string_view name = key.substr(kDesignKeyPrefix.size());
  // "Design/" and "Design/a/b" are both refused. The returned name is a view into `key`.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  return name;
}

std::string setting_value_file_text(const json::Value& value) { return pretty_json_file_text(value); }

std::optional<std::string> setting_file_text(const FolderModel& model, std::string_view key) {
  if (!setting_in_folder(key)) return std::nullopt;
  const auto found = model.settings.find(std::string(key));
  if (found == model.settings.end()) return std::nullopt;
  // Leaves the pieces out, so the text equals that of the JSON file `design_files` makes.
  if (is_design_key(key)) return setting_value_file_text(split_design_value(found->second.json).rest);
  return setting_value_file_text(found->second.json);
}

SplitDesign split_design_value(const json::Value& value) {
  SplitDesign split{value, {}};
  if (!value.is_object()) return split;
  for (std::string_view piece : kDesignPieceNames) {
    const json::Value* member = split.rest.find(piece);
    // A piece that is not a string, such as a number, stays in the JSON remainder.
    if (member == nullptr || !member->is_string()) continue;
    // Copied before the erase, because `member` points into `split.rest`.
    std::string text = member->as_string();
    split.rest.erase(piece);
    // An empty piece leaves the remainder but gets no file: {"html":"","css":"a{}"} gives {} and
    // one css piece.
    if (!text.empty()) split.pieces.push_back({std::string(piece), std::move(text)});
  }
  return split;
}

uint64_t design_contract(const json::Value& value) {
  const json::Value* contract = value.is_object() ? value.find("contract") : nullptr;
  // The reader holds every non-negative integer as unsigned, so that kind alone is the test.
  if (contract != nullptr && contract->kind() == json::Value::Kind::UInt) return contract->as_uint();
  return 1;
}

std::string design_file_text(std::string_view extension, std::string_view design_key, uint64_t contract,
                             std::string_view text) {
  const HeaderMarks marks = header_marks(extension);
  const std::string_view name =
      design_key.starts_with(kDesignKeyPrefix) ? design_key.substr(kDesignKeyPrefix.size()) : design_key;
  std::string out(marks.opener);
  out += name;
  out += " \u00B7 contract ";
  out += std::to_string(contract);
  out += ' ';
  out += marks.closer;
  out += '\n';
  out += text;
  return out;
}

std::vector<DesignFile> design_files(std::string_view key, const json::Value& value) {
  std::vector<DesignFile> files;
  if (!is_design_key(key) || !setting_in_folder(key)) return files;
  SplitDesign split = split_design_value(value);
  files.push_back({setting_file_path(key), "json", FileKind::Setting, setting_value_file_text(split.rest)});
  const uint64_t contract = design_contract(value);
  for (DesignPiece& piece : split.pieces) {
    std::string text = design_file_text(piece.extension, key, contract, piece.text);
    const FileKind kind = piece.extension == "html" ? FileKind::DesignHtml : FileKind::DesignCss;
    // Braced initialisers run left to right, so the path is built before the extension is moved
    // away; `kind` and `text` were worked out above for the same reason.
    files.push_back({design_piece_path(key, piece.extension), std::move(piece.extension), kind, std::move(text)});
  }
  return files;
}

std::optional<DesignFileKey> design_file_key(std::string_view path) {
  if (!path.starts_with(kSettingsPathPrefix)) return std::nullopt;
  const std::string_view rest = path.substr(kSettingsPathPrefix.size());
  // The last dot splits, so a name may hold dots: "Settings/Design/v1.2.css" gives "Design/v1.2"
  // and "css".
  const size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view key = rest.substr(0, dot);
  const std::string_view extension = rest.substr(dot + 1);
  if (!design_name_of(key)) return std::nullopt;
  if (extension != "css" && extension != "html" && extension != "json") return std::nullopt;
  return DesignFileKey{std::string(key), std::string(extension)};
}

std::string strip_design_header(std::string_view extension, std::string_view text) {
  const HeaderMarks marks = header_marks(extension);
  if (text.starts_with(kDesignByteOrderMark)) text.remove_prefix(kDesignByteOrderMark.size());
  if (!text.starts_with(marks.opener)) return std::string(text);
  const size_t line_end = text.find('\n');
  std::string_view line = text.substr(0, line_end);
  while (!line.empty() && is_header_line_blank(line.back())) line.remove_suffix(1);
  // Text after the closing mark on the first line means it is no header, and nothing of it is cut.
  // The name and contract between the marks are not checked.
  if (!line.ends_with(marks.closer)) return std::string(text);
  if (line_end == std::string_view::npos) return {};
  return std::string(text.substr(line_end + 1));
}

// Mirrors `split_design_value`, which writes no file for an empty piece. Without this, a stored
// design with "css": "" would differ from the same design rebuilt from its files.
json::Value design_compare_value(const json::Value& value) {
  json::Value compare = value;
  if (!compare.is_object()) return compare;
  for (std::string_view piece : kDesignPieceNames) {
    const json::Value* member = compare.find(piece);
    if (member != nullptr && member->is_string() && member->as_string().empty()) compare.erase(piece);
  }
  return compare;
}

}  // namespace tw::folder
