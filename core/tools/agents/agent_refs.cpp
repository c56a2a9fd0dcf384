/*
 * Finds the agents collection by its reduced name and pages through its entries, turning each into
 * an AgentRef.
 */
#include "core/tools/agents/agent_refs.h"

#include <utf8proc.h>

#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/tool_host.h"

namespace tw::tools {
namespace {

void append_utf8(std::string& out, char32_t c) {
  // Four bytes is the longest UTF-8 sequence.
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

constexpr uint32_t kAgentsPage = 500;

}  // namespace

// Keeps letters and digits only, in lower case, so "My-Agent 2" becomes "myagent2". An undecodable
// byte is skipped and decoding resumes at the next one; text without letters or digits gives an
// empty name.
std::string reduced_name(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    auto c = schema::decode_utf8(text);
    if (!c) {
      text.remove_prefix(1);
      continue;
    }
    if (!schema::is_letter_or_number(*c)) continue;
    for (char32_t l : schema::lower_form(*c)) append_utf8(out, l);
  }
  return out;
}

// Deleted collections are passed over and the first match wins. The pointer refers into the
// caller's span, so it lasts no longer than those rows.
const core::CollectionRow* find_agents_collection(std::span<const core::CollectionRow> collections) {
  for (const core::CollectionRow& c : collections) {
    if (!c.deleted_at && reduced_name(c.name) == "agents") return &c;
  }
  return nullptr;
}

Result<std::vector<AgentRef>> load_agent_refs(ToolContext& ctx, std::span<const core::CollectionRow> collections) {
  std::vector<AgentRef> agents;
  const core::CollectionRow* home = find_agents_collection(collections);
  // Having no such collection is an empty list, not an error.
  if (home == nullptr) return agents;
  std::optional<std::string> cursor;
  for (;;) {
    core::EntriesQuery q;
    q.collection = home->id;
    q.limit = kAgentsPage;
    q.cursor = cursor;
    auto answer = core::host_query(ctx.engine(), ctx.caller, core::Query{std::move(q)});
    // A failed query on a later page discards the agents already gathered.
    if (!answer) return fail(std::move(answer.error()));
    const auto* page = std::get_if<core::EntriesAnswer>(&*answer);
    // Another kind of answer ends the paging with what was gathered.
    if (page == nullptr) break;
    for (const core::EntryView& e : page->entries) {
      AgentRef a{e.ref.id, e.ref.title, std::nullopt, std::nullopt};
      for (const core::FieldValue& f : e.fields) {
        if (!f.value.is_string()) continue;
        // The first text value of each name is kept; later duplicates are ignored.
        if (f.name == "Key" && !a.key) a.key = f.value.as_string();
        if (f.name == "Slug" && !a.slug) a.slug = f.value.as_string();
      }
      agents.push_back(std::move(a));
    }
    if (!page->next_cursor) break;
    cursor = page->next_cursor;
  }
  return agents;
}

}  // namespace tw::tools
