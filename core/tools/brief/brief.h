// The brief: the text every AI reads first. How Tarnwick works, who the person is (their About
// me page and the facts remembered about them), their skills index, the collections the AI may
// read with their AI instructions, what this AI may do, the person's Extra notes and, for an AI
// that works in the visible folder, how that folder works. It is built fresh from the data on
// every request and never stored.
//
// Everything that comes from the person's data stands inside a data block (brief_text.h). The
// joined text aims at about kBriefTargetChars characters: the collections part shrinks to keep
// that total, but never below kCollectionsFloorChars.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/model/log_op.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/privacy/ai_setup.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/read/answer_rows.h"  // BriefPart

namespace tw::tools {

// The tool name the brief's contexts are made for, whoever asks.
inline constexpr std::string_view kBriefToolName = "brief";
inline constexpr size_t kBriefTargetChars = 12000;
inline constexpr size_t kCollectionsFloorChars = 1200;
inline constexpr size_t kPersonBudgetChars = 4000;

// What the caller asks for.
struct BriefOptions {
  // The AI whose permissions the brief describes; none means the calling actor's own AI. The
  // folder worker passes "twk".
  std::optional<std::string> ai{};
  bool folder = false;     // add the "door" part (the folder's AGENTS.md)
  bool incognito = false;  // only "how" and "permissions" (and "door" with folder)
};

// The parts, in brief order: "how", "person", "skills", "collections", "permissions", "notes",
// "door"; a part that is not made is left out. A failed host query (AI setup, the Memory
// entries, an About me page's history, the catalogue, the skills, the stored notes) is the
// error, and nothing partial is given.
Result<std::vector<BriefPart>> compose_brief(ToolContext& ctx, const BriefOptions& options);

// compose_brief with a context made for the tool "brief" and dropped afterwards.
Result<std::vector<BriefPart>> brief_text(ToolHost& host, const core::Actor& caller, const BriefOptions& options);

// The parts' texts joined with "\n\n", then one "\n".
std::string join_brief_parts(const std::vector<BriefPart>& parts);

// {"parts": [{"chars", "id", "text", "title"}], "text": join_brief_parts}.
json::Value brief_json(const std::vector<BriefPart>& parts);

// The person's stored Extra notes ("extraNotes" of the setting "brief"), as stored; the empty
// text when there is no setting or no text there. A failed query is the error.
Result<std::string> read_extra_notes(ToolContext& ctx);

// The text of the "permissions" part for an AI set up as the answer says.
std::string permissions_part_text(const core::AiSetupAnswer& setup);

// One page of an About me page's history, newest line first, as the trust rule reads it: the
// person's own editDocument as the newest line trusts the page; a line by anyone but the
// person or the importer distrusts it. Lines of other entries do not count. `counted` carries
// whether an earlier page counted a line. Gives the decision, or none to read on.
std::optional<bool> about_me_trust_from(std::span<const core::LogRow> lines, std::string_view entry_id,
                                        bool& counted);

// The brief as the folder worker writes it into AGENTS.md: the AI "twk", with the door part.
// The file stands in the visible folder for any AI to read, so a caller that does not act for
// an AI (the worker reads as the person) gets only the collections the folder shows: those open
// to any AI and not hidden. A collection closed to AI, and the skills and facts in one, stay out.
Result<std::vector<BriefPart>> folder_brief_parts(ToolHost& host, const core::Actor& caller);

}  // namespace tw::tools
