/*
 * Writes the folder's manifest as compact JSON and reads it back strictly. The writer appends
 * straight to one string and walks a sorted map, so equal manifests give equal text. The reader
 * parses a tree, goes through the root's members itself and passes "files" to a helper that reads
 * the records through their codec. The first error ends the read, so a caller gets a whole
 * manifest or none.
 */
#include <fmt/format.h>

#include <string>
#include <utility>

#include "core/folder/disk/records.h"
#include "core/folder/disk/records_json.h"
#include "core/json/codec.h"
#include "core/json/message_text.h"
#include "core/json/tree.h"
#include "core/json/write.h"

namespace tw::folder {

namespace {

// The manifest's "files" object, each path once.
json::JsonResult<std::map<std::string, FileRec, std::less<>>> manifest_files_from(const json::In& in) {
  const json::Node& node = in.node();
  if (node.kind != json::NodeKind::Object) return std::unexpected(json::invalid_type(in, "a map"));
  std::map<std::string, FileRec, std::less<>> files;
  for (uint32_t k = 0; k < node.size; ++k) {
    const json::Member& m = in.tree->member(node, k);
    const std::string_view path = in.tree->key(m);
    auto record = json::Codec<FileRec>::read(in.child(m.value));
    if (!record) return std::unexpected(std::move(record.error()));
    // try_emplace adds nothing when the path is already there, which is how a repeat shows. The
    // record is read before this, so a repeated path with a bad record gives the record's error.
    auto [at, inserted] = files.try_emplace(std::string(path), std::move(*record));
    if (!inserted) {
      return std::unexpected(
          json::error_at(in, fmt::format("duplicate path `{}`", json::shown_in_message(path)), m.key_end));
    }
  }
  return files;
}

}  // namespace

void write_manifest_json(std::string& out, uint32_t version, const std::map<std::string, FileRec, std::less<>>& files) {
  // A size estimate to spare regrowth, not a limit: one file with a 9-byte path, a 1-byte id and
  // no base asks for 32 + 9 + 1 + 160 = 202 bytes. Escapes can make the text longer, and the
  // string then grows as usual.
  size_t room = 32;
  for (const auto& [path, record] : files) room += path.size() + record.id.size() + record.base.size() + 160;
  out.reserve(out.size() + room);
  out += R"({"version":)";
  json::write_uint(out, version);
  out += R"(,"files":{)";
  bool first = true;
  for (const auto& [path, record] : files) {
    if (!first) out += ',';
    first = false;
    json::write_string(out, path);
    out += ':';
    json::write_json(out, record);
  }
  out += "}}";
}

std::string write_manifest_json(const Manifest& manifest) {
  std::string out;
  write_manifest_json(out, manifest.version, manifest.files);
  return out;
}

json::JsonResult<Manifest> manifest_from_json(std::string_view text) {
  auto tree = json::Tree::parse(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  const json::In root{&*tree, tree->root(), json::Source::Text};
  const json::Node& node = root.node();
  if (node.kind != json::NodeKind::Object) return std::unexpected(json::invalid_type(root, "struct Manifest"));
  Manifest out;
  bool seen_version = false;
  bool seen_files = false;
  for (uint32_t k = 0; k < node.size; ++k) {
    const json::Member& m = tree->member(node, k);
    const std::string_view key = tree->key(m);
    // Picks the flag of a known key, so one check below finds a repeat of either; an unknown key
    // gives null and is skipped.
    bool* seen = key == "version" ? &seen_version : key == "files" ? &seen_files : nullptr;
    if (seen == nullptr) continue;
    if (*seen) return std::unexpected(json::error_at(root, fmt::format("duplicate field `{}`", key), m.key_end));
    *seen = true;
    if (key == "version") {
      auto version = json::Codec<uint32_t>::read(root.child(m.value));
      if (!version) return std::unexpected(std::move(version.error()));
      out.version = *version;
    } else {
      auto files = manifest_files_from(root.child(m.value));
      if (!files) return std::unexpected(std::move(files.error()));
      out.files = std::move(*files);
    }
  }
  // Checked after the loop because the keys may come in any order. With both missing, `version` is
  // the one named.
  if (!seen_version) return std::unexpected(json::error_at(root, "missing field `version`", node.end));
  if (!seen_files) return std::unexpected(json::error_at(root, "missing field `files`", node.end));
  return out;
}

}  // namespace tw::folder
