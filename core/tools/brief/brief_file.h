// The folder brief file (`AGENTS.md`) and the person's Extra notes that travel with it: the two
// marker lines between which the person writes notes for every AI, the escaping that keeps a
// note line from being read as part of the file's own Markdown, reading the notes back out of
// an edited file, cutting them to size, and the stored notes (the setting "brief").
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tools/lists/text_lists.h"  // escape_note_line, unescape_note_line
#include "core/tools/read/answer_rows.h"  // BriefPart: one part of the brief, in brief order

namespace tw::core {
class Engine;
}

namespace tw::tools {

// Each a whole line of the file.
inline constexpr std::string_view kNotesStartMarker =
    "<!-- Extra notes: write your own notes for AIs between these lines. Tarnwick keeps them. -->";
inline constexpr std::string_view kNotesEndMarker =
    "<!-- End of Extra notes. Everything else in this file is written by Tarnwick. -->";

// The setting that keeps the notes: {"version": 1, "extraNotes": notes}.
inline constexpr std::string_view kBriefSettingKey = "brief";
inline constexpr std::string_view kExtraNotesKey = "extraNotes";
// The most characters of notes kept.
inline constexpr size_t kExtraNotesLimit = 2000;

// escape_note_line and unescape_note_line, the escaping of one note line, are in
// core/tools/lists/text_lists.h.

// The notes between the two markers of a file's text (line ends normalised, trimmed, each line
// unescaped); nothing when the start marker, or an end marker after it, is missing. The start
// marker counts only at the beginning of a line; the end marker anywhere after it.
std::optional<std::string> extra_notes_from_file(std::string_view text);

// A text of more than `limit` characters (Unicode scalar values) becomes its first `limit` - 1
// characters, trailing white space removed, and "…"; a shorter text stays as it is.
std::string cap_notes(std::string_view notes, size_t limit = kExtraNotesLimit);

// The whole `AGENTS.md`: the heading, every part but "notes", the Extra notes section with the
// notes (trimmed, each line escaped) between the two marker lines.
std::string write_brief_file(std::span<const BriefPart> parts, std::string_view notes);

// The setting's value for these notes: {"version": 1, "extraNotes": notes}.
json::Value brief_setting_value(std::string_view notes);

// The person's stored Extra notes as the caller may read them; the empty text when none are
// stored, when the setting's "extraNotes" is not a text, or on any error.
std::string stored_extra_notes(core::Engine& host, const core::Actor& caller);

}  // namespace tw::tools
