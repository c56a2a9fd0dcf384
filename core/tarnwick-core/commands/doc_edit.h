// A change to one document (the Markdown of a Block document or Dashboard property of an entry),
// carried by the editDocument command. `DocEdit` is a union tagged by "type": replace the whole
// text, replace it by a text edited from a known base (so that changes made meanwhile are
// merged in), or apply CRDT update bytes. Every key is a required text; the tag is written first.
// Inside a command the tag may also be given as the kind's index, 0 to 2.
//
// The update bytes travel as base64 text, passed through unchanged by the JSON form; only the
// engine decodes them (base64_decode_lenient), leniently.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/error.h"
#include "core/json/value.h"
#include "core/schema/error.h"

namespace tw::core {

struct ReplaceMarkdown {
  std::string markdown;  // "" empties the document
  bool operator==(const ReplaceMarkdown&) const = default;
};
struct ReplaceMarkdownFrom {
  std::string markdown;
  std::string base;  // the text the sender started from
  bool operator==(const ReplaceMarkdownFrom&) const = default;
};
struct VornUpdate {
  std::string update;  // base64 of a CRDT export (updates or snapshot)
  bool operator==(const VornUpdate&) const = default;
};

// Alternatives in tag order: "replaceMarkdown", "replaceMarkdownFrom", "vornUpdate".
struct DocEdit : std::variant<ReplaceMarkdown, ReplaceMarkdownFrom, VornUpdate> {
  using Base = std::variant<ReplaceMarkdown, ReplaceMarkdownFrom, VornUpdate>;
  using Base::Base;
  bool operator==(const DocEdit& o) const { return static_cast<const Base&>(*this) == static_cast<const Base&>(o); }
};

struct EditDocument {
  std::string entry_id;
  std::string property_id;
  DocEdit edit;
  bool operator==(const EditDocument&) const = default;
};

// The tag word of the edit's kind.
std::string_view doc_edit_kind_name(const DocEdit& edit);
// The kind (0 to 2) a tag word names, matched byte for byte, or the unknown-variant error naming
// the three words. A word that is not UTF-8 is shown with U+FFFD for each bad sequence.
json::JsonResult<size_t> doc_edit_kind_from_name(std::string_view word);

// "type" first, then the kind's keys in order.
std::string doc_edit_to_json(const DocEdit& edit);
json::Value doc_edit_to_value(const DocEdit& edit);

}  // namespace tw::core
