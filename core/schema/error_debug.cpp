/*
 * Writes errors and their asks as debug text, member by member, into a sink that may refuse a
 * write. Each write_debug creates a DebugFields, which writes the type's name at once, then adds
 * the members in call order and closes the brace in finish. The layout is handed down through the
 * value callables, so a nested ask is written by its own write_debug at the right depth. The first
 * failed write stops the rest, and its false travels back to the caller. The debug and debug_lines
 * functions run the same writers on a sink of their own and take its text.
 */
#include "core/schema/error_debug.h"

#include <string_view>
#include <utility>

#include "core/json/debug_text.h"

namespace tw {
namespace {

// Wide indentations go out in pieces of at most kBlanks.size() blanks. Zero spaces writes nothing
// and succeeds.
bool write_indent(json::DebugSink& sink, size_t spaces) {
  static constexpr std::string_view kBlanks = "                                ";
  while (spaces > 0) {
    const size_t n = spaces < kBlanks.size() ? spaces : kBlanks.size();
    if (!sink.write(kBlanks.substr(0, n))) return false;
    spaces -= n;
  }
  return true;
}

// A record's members, written one after the other in the record form of either layout. Each
// member's value is written by a callable that takes the layout the value stands in: the
// indentation there is that of the member's own line.
class DebugFields {
 public:
  DebugFields(json::DebugSink& sink, std::string_view name, DebugLayout layout)
      : sink_(sink), layout_(layout), ok_(sink.write(name)) {}

  template <class WriteValue>
  void member(std::string_view name, WriteValue&& value) {
    // Once a write has failed nothing more is tried, so the sink holds an unbroken beginning of
    // the text and not one with a gap.
    if (!ok_) return;
    const DebugLayout inner{layout_.multi_line, layout_.indent + 4};
    if (layout_.multi_line) {
      // The opening brace waits for the first member. The && chain fixes the order of the pieces
      // and ends at the first one that fails.
      ok_ = (!first_ || sink_.write(" {\n")) && write_indent(sink_, inner.indent) && sink_.write(name) &&
            sink_.write(": ") && value(inner) && sink_.write(",\n");
    } else {
      // Separators come before a member here, so the last one leaves no trailing comma; the
      // multi-line form ends each member with one.
      ok_ = sink_.write(first_ ? " { " : ", ") && sink_.write(name) && sink_.write(": ") && value(inner);
    }
    first_ = false;
  }
  void text(std::string_view name, std::string_view value) {
    member(name, [&](DebugLayout) { return json::debug_quoted_text(sink_, value); });
  }
  void word(std::string_view name, std::string_view value) {
    member(name, [&](DebugLayout) { return sink_.write(value); });
  }
  // None, or Some around the value that `present` writes in the layout it is given.
  template <class WritePresent>
  void maybe(std::string_view name, bool has, WritePresent&& present) {
    // The callable runs inside member, so `at` already carries the indentation of the member's
    // line.
    member(name, [&](DebugLayout at) {
      if (!has) return json::debug_none(sink_);
      if (!at.multi_line) return sink_.write("Some(") && present(at) && sink_.write(")");
      // For a member at 4 the inner value stands at 8, and the closing parenthesis returns to 4.
      const DebugLayout in{true, at.indent + 4};
      return sink_.write("Some(\n") && write_indent(sink_, in.indent) && present(in) && sink_.write(",\n") &&
             write_indent(sink_, at.indent) && sink_.write(")");
    });
  }
  void maybe_text(std::string_view name, const std::optional<std::string>& value) {
    // `*value` is reached only when `maybe` found the value present.
    maybe(name, value.has_value(), [&](DebugLayout) { return json::debug_quoted_text(sink_, *value); });
  }
  bool finish() {
    // With no member written no brace was opened, so the bare name is the whole text.
    if (!ok_ || first_) return ok_;
    if (!layout_.multi_line) return sink_.write(" }");
    return write_indent(sink_, layout_.indent) && sink_.write("}");
  }

 private:
  json::DebugSink& sink_;
  DebugLayout layout_;
  // Starts as the outcome of writing the type's name, then holds that of the latest member tried.
  bool ok_;
  bool first_ = true;
};

// Overload resolution on T picks the write_debug to run, so the three record types share this
// function.
template <class T>
std::string debug_string_in(const T& value, DebugLayout layout) {
  json::DebugSink sink;
  write_debug(sink, value, layout);
  return std::move(sink).take();
}

}  // namespace

bool write_debug(json::DebugSink& sink, const ApprovalAsk& ask, DebugLayout layout) {
  // The order of the calls below is the order of the text. A new member of the record needs its
  // own line here to appear.
  DebugFields d(sink, "ApprovalAsk", layout);
  d.text("program", ask.program);
  d.word("actor_kind", schema::actor_kind_debug_name(ask.actor_kind));
  d.text("target", ask.target);
  d.text("collection_id", ask.collection_id);
  d.text("collection_name", ask.collection_name);
  d.maybe_text("entry_id", ask.entry_id);
  d.maybe_text("entry_title", ask.entry_title);
  // An enumeration is written as a bare word, so it goes through `maybe` and not through
  // maybe_text, which would quote it.
  d.maybe("mode", ask.mode.has_value(), [&](DebugLayout) { return sink.write(schema::ai_mode_debug_name(*ask.mode)); });
  d.maybe_text("chat_id", ask.chat_id);
  d.maybe_text("tool", ask.tool);
  d.maybe_text("summary", ask.summary);
  d.maybe_text("permission_kind", ask.permission_kind);
  d.maybe_text("permission_id", ask.permission_id);
  d.maybe_text("group", ask.group);
  d.maybe_text("tool_label", ask.tool_label);
  d.maybe_text("ai_key", ask.ai_key);
  d.maybe_text("ai_name", ask.ai_name);
  return d.finish();
}

bool write_debug(json::DebugSink& sink, const PermissionAsk& ask, DebugLayout layout) {
  DebugFields d(sink, "PermissionAsk", layout);
  d.text("id", ask.id);
  d.text("label", ask.label);
  d.text("place", ask.place);
  d.text("link", ask.link);
  return d.finish();
}

bool write_debug(json::DebugSink& sink, const EngineError& error, DebugLayout layout) {
  DebugFields d(sink, "EngineError", layout);
  d.word("code", error_code_debug_name(error.code));
  d.text("message", error.message);
  d.text("fix", error.fix);
  d.maybe("command_index", error.command_index.has_value(),
          [&](DebugLayout) { return json::debug_whole(sink, static_cast<uint64_t>(*error.command_index)); });
  // Passing `at` on makes the ask's own members stand four deeper than its name: Some at 4, the
  // name at 8, members at 12.
  d.maybe("approval", error.approval.has_value(), [&](DebugLayout at) { return write_debug(sink, *error.approval, at); });
  d.maybe("permission", error.permission.has_value(),
          [&](DebugLayout at) { return write_debug(sink, *error.permission, at); });
  return d.finish();
}

std::string debug_lines(const ApprovalAsk& ask) { return debug_string_in(ask, DebugLayout{true, 0}); }
std::string debug_lines(const PermissionAsk& ask) { return debug_string_in(ask, DebugLayout{true, 0}); }
std::string debug_lines(const EngineError& error) { return debug_string_in(error, DebugLayout{true, 0}); }

// A default DebugLayout is the one-line form.
std::string ApprovalAsk::debug() const { return debug_string_in(*this, DebugLayout{}); }
std::string PermissionAsk::debug() const { return debug_string_in(*this, DebugLayout{}); }
std::string EngineError::debug() const { return debug_string_in(*this, DebugLayout{}); }

}  // namespace tw
