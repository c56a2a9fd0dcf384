#include "core/tools/context/agent_refs.h"

#include <fmt/format.h>

#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tools/lib/tool_error.h"
#include "core/tools/lists/text_lists.h"
#include "core/tools/resolve/tool_catalogue.h"

namespace tw::tools {
namespace {

constexpr uint32_t kAgentPage = 500;

std::optional<std::string> text_field(const core::EntryView& entry, std::string_view name) {
  for (const auto& f : entry.fields) {
    if (f.name == name && f.value.is_string()) return f.value.as_string();
  }
  return std::nullopt;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string reduced_name(std::string_view text) {
  std::string out;
  for (char32_t c : chars_to_vec(text)) {
    if (!is_letter_or_digit(c)) continue;
    for (char32_t lower : schema::lower_form(c)) append_utf8(out, lower);
  }
  return out;
}

Result<std::vector<AgentRef>> load_agent_refs(ToolContext& ctx) {
  auto cat = context_catalogue(ctx);
  if (!cat) return fail(std::move(cat.error()));
  const core::CollectionRow* agents = nullptr;
  for (const auto& c : (*cat)->collections) {
    if (!c.deleted_at && reduced_name(c.name) == "agents") {
      agents = &c;
      break;
    }
  }
  std::vector<AgentRef> out;
  if (!agents) return out;
  std::optional<std::string> cursor;
  while (true) {
    core::EntriesQuery q;
    q.collection = agents->id;
    q.limit = kAgentPage;
    q.cursor = cursor;
    q.detail = core::ReadDetail::Detailed;
    auto answer = core::host_query(ctx.engine(), ctx.caller, q);
    if (!answer) return fail(std::move(answer.error()));
    auto* page = std::get_if<core::EntriesAnswer>(&*answer);
    if (!page) break;
    for (const auto& entry : page->entries) {
      out.push_back({entry.ref.id, entry.ref.title, text_field(entry, "Key"), text_field(entry, "Slug")});
    }
    if (!page->next_cursor) break;
    cursor = page->next_cursor;
  }
  return out;
}

Result<AgentRef> resolve_agent_arg(const std::vector<AgentRef>& agents, std::string_view argument) {
  std::string_view trimmed = schema::trim_unicode_space(argument);
  for (const auto& a : agents) {
    if (a.id == trimmed) return a;
  }
  std::string wanted = reduced_name(argument);
  for (const auto& a : agents) {
    if (reduced_name(a.name) == wanted || (a.key && reduced_name(*a.key) == wanted) ||
        (a.slug && reduced_name(*a.slug) == wanted)) {
      return a;
    }
  }
  if (!wanted.empty()) {
    const AgentRef* only = nullptr;
    size_t hits = 0;
    for (const auto& a : agents) {
      if (reduced_name(a.name).find(wanted) != std::string::npos) {
        only = &a;
        ++hits;
      }
    }
    if (hits == 1) return *only;
  }
  std::string names;
  for (const auto& a : agents) {
    if (!names.empty()) names += ", ";
    names += a.name;
  }
  std::string fix = agents.empty() ? "There are no agents yet; leave agent out." : fmt::format("Use one of: {}.", names);
  return fail(tool_error(ErrorCode::NotFound, fmt::format("No agent named \"{}\".", argument), std::move(fix)));
}

}  // namespace tw::tools
