// The settings and design files under "Settings/". Every setting the person may change outside
// the app is one pretty JSON file named after its key; a design ("Design/<name>") is split into
// its JSON description and, when present, its markup and style sheet as ".html" and ".css" files
// that carry a one-line header naming the design and its contract. The header is ours, so it is
// taken off again before a piece is read back (`strip_design_header`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder/format/layout.h"
#include "core/json/value.h"

namespace tw::folder {

struct FolderModel;

// Which keys get files, and their paths, are the layout's (`setting_in_folder`, `is_design_key`,
// `setting_file_path`, `design_piece_path`).

// The design's name when `key` is a design key ("Design/" then a non-empty name without "/").
std::optional<std::string_view> design_name_of(std::string_view key);

// The text of a settings file holding `value`: pretty JSON with one final "\n".
std::string setting_value_file_text(const json::Value& value);

// The text of the settings file for `key`, or nothing when the key may not have a file or the
// model holds no setting with that key. A design key gives the text of its design JSON file.
std::optional<std::string> setting_file_text(const FolderModel& model, std::string_view key);

// A text piece of a design that gets its own file: extension "html" or "css", and its text.
struct DesignPiece {
  std::string extension;
  std::string text;
  bool operator==(const DesignPiece&) const = default;
};

// The design value without its text pieces, and the non-empty pieces in the order html, css.
struct SplitDesign {
  json::Value rest;
  std::vector<DesignPiece> pieces;
};
SplitDesign split_design_value(const json::Value& value);

// The contract the headers show: the member "contract" when it is a non-negative integer, else 1.
uint64_t design_contract(const json::Value& value);

// A design piece's file text: its header line, then the piece exactly as stored.
std::string design_file_text(std::string_view extension, std::string_view design_key, uint64_t contract,
                             std::string_view text);

// One file of a design: "Settings/Design/<name>.<extension>", its kind and its text.
struct DesignFile {
  std::string path;
  std::string extension;  // "json", "html" or "css"
  FileKind kind = FileKind::Setting;
  std::string text;
  bool operator==(const DesignFile&) const = default;
};

// The design's files, the JSON file first, then html and css when they have a piece; nothing
// for a key that is no design key or may not have a file.
std::vector<DesignFile> design_files(std::string_view key, const json::Value& value);

// Recognises a design file path: the design key and the extension ("css", "html", "json").
struct DesignFileKey {
  std::string key;
  std::string extension;
  bool operator==(const DesignFileKey&) const = default;
};
std::optional<DesignFileKey> design_file_key(std::string_view path);

// The text of a design CSS or HTML file without its header line (and without a byte-order mark);
// a text whose first line is no whole header comes back unchanged.
std::string strip_design_header(std::string_view extension, std::string_view text);

// The form in which a design made from files and a stored design are compared: "html" and "css"
// members that hold the empty text are dropped.
json::Value design_compare_value(const json::Value& value);

}  // namespace tw::folder
