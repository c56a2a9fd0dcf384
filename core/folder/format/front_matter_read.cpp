// The front-matter reader, over the YAML library's event interface rather than its node tree:
// events come in document order, report every key (so duplicates are seen), tell plain scalars
// from quoted ones (plain ones are resolved here by the YAML 1.2 core schema, never by the
// library's YAML 1.1 conversions), and report an alias as an alias, which reads as null, so
// alias chains are never expanded. The library throws; every exception ends at this call.
//
// The library is lenient where a person's slip would cost data: it ends a quoted text that is
// never closed at the end of the text, and lets a quoted text or a flow list or map run on over
// lines that are not indented, which YAML does not allow. Either way the lines below (the other
// `key: value` lines) would vanish into one value. So the reader checks the layout itself: a
// quoted text must close, and no line inside a quoted text or a flow list or map may begin at or
// left of the column of the top-level keys.
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <fmt/format.h>

#include <algorithm>
#include <spanstream>
#include <unordered_set>
#include <vector>

#include "core/folder/format/front_matter.h"
#include "core/folder/format/yaml_scalars.h"
#include "core/schema/unicode_text.h"

namespace tw::folder {
namespace {

constexpr std::string_view kNotMappingMessage = "The frontmatter must be a list of `key: value` lines.";
constexpr std::string_view kKeyNotPlainMessage = "A frontmatter key is not plain text.";

// Past this many pairs, duplicates are looked up in a set rather than by a scan.
constexpr size_t kRepeatScanLimit = 32;

// A finished node as its parent takes it: the value, and the key text it gives when it is a
// map's key (nothing for null, lists, maps and aliases).
struct YamlReadNode {
  json::Value value;
  std::optional<std::string> key;
};

struct YamlNestingFrame {
  bool is_map = false;
  bool awaiting_value = false;          // maps: the next node is the value of `key`
  std::optional<std::string> key{};     // maps: the pending key's text
  json::Array items{};                  // lists
  json::Object members{};               // maps (later keys replace earlier ones when sorted)
};

std::string repaired_scalar_text(const std::string& raw) {
  return needs_utf8_repair(raw) ? valid_utf8_text(raw) : raw;
}

YamlReadNode plain_scalar_node(std::string text) {
  switch (plain_scalar_kind(text)) {
    case PlainScalarKind::String:
      break;
    case PlainScalarKind::Null:
      return {};
    case PlainScalarKind::Bool: {
      const bool value = text[0] == 't' || text[0] == 'T';
      return {json::Value(value), std::string(value ? "true" : "false")};
    }
    case PlainScalarKind::Int: {
      std::optional<double> number = plain_int_value(text);
      return {number ? json::Value(*number) : json::Value(), plain_int_decimal(text)};
    }
    case PlainScalarKind::Float: {
      const PlainFloat number = plain_float_value(text);
      if (number.kind == PlainFloat::Kind::Finite) return {json::Value(number.value), std::move(text)};
      if (number.kind == PlainFloat::Kind::NotFinite) return {json::Value(), std::move(text)};
      break;  // ".inf" and ".nan" stay texts
    }
  }
  std::optional<std::string> key = text;
  return {json::Value(std::move(text)), std::move(key)};
}

std::string invalid_yaml(std::string_view description) {
  return fmt::format("The frontmatter is not valid YAML: {}.", description);
}

bool is_yaml_break(char c) { return c == '\n' || c == '\r'; }
bool is_yaml_blank(char c) { return c == ' ' || c == '\t'; }

std::string layout_message(std::string_view what, size_t line, size_t column, std::string_view where) {
  return invalid_yaml(
      fmt::format("the {} at line {}, column {} of the frontmatter {}", what, line + 1, column + 1, where));
}

class FrontMatterHandler final : public YAML::EventHandler {
 public:
  explicit FrontMatterHandler(std::string_view text) : text_(text) {}

  FrontMatter pairs;
  std::optional<std::string> message;  // the first problem met; the parse still runs to its end

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t) override {
    check_node_start(mark);
    finish({});
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override {
    check_node_start(mark);
    finish({});
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t, const std::string& value) override {
    check_node_start(mark);
    if (tag != "?") check_quoted_text(mark);
    if (skipping()) return;
    std::string text = repaired_scalar_text(value);
    // "?" marks a plain scalar; a quoted one ("!") or one with an explicit tag is a text.
    if (tag == "?") {
      finish(plain_scalar_node(std::move(text)));
    } else {
      std::optional<std::string> key = text;
      finish({json::Value(std::move(text)), std::move(key)});
    }
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value style) override {
    start_collection(mark, false, style == YAML::EmitterStyle::Flow);
    open(false);
  }
  void OnSequenceEnd() override {
    end_collection();
    close();
  }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value style) override {
    start_collection(mark, true, style == YAML::EmitterStyle::Flow);
    open(true);
  }
  void OnMapEnd() override {
    end_collection();
    close();
  }

 private:
  // ---- Layout checks (see the top of this file) ----
  std::string_view text_;
  bool block_root_ = false;           // the document is a block mapping
  std::optional<size_t> key_column_;  // the column of its keys, once the first is met
  std::vector<bool> flow_stack_;      // per open list or map: whether it is a flow one
  size_t flow_depth_ = 0;
  YAML::Mark flow_mark_;  // where the outermost open flow list or map begins
  bool flow_is_map_ = false;

  // A node begins: it may be the first top-level key, which fixes the keys' column, or a node
  // inside a flow list or map on a later line, which must stand right of that column.
  void check_node_start(const YAML::Mark& mark) {
    if (message) return;
    if (block_root_ && !key_column_ && flow_stack_.size() == 1) key_column_ = line_indent(mark);
    if (flow_depth_ > 0 && key_column_ && mark.line > flow_mark_.line &&
        static_cast<size_t>(mark.column) <= *key_column_) {
      message = layout_message(flow_is_map_ ? "map" : "list", flow_mark_.line, flow_mark_.column,
                               fmt::format("is not closed before line {}", mark.line + 1));
    }
  }

  // The blanks before the first thing on the line of `mark` (for "? key" that is the "?").
  size_t line_indent(const YAML::Mark& mark) const {
    size_t pos = std::min(static_cast<size_t>(std::max(mark.pos, 0)), text_.size());
    size_t start = pos;
    while (start > 0 && !is_yaml_break(text_[start - 1])) --start;
    size_t k = start;
    while (k < pos && is_yaml_blank(text_[k])) ++k;
    return k - start;
  }

  void start_collection(const YAML::Mark& mark, bool is_map, bool flow) {
    check_node_start(mark);
    if (flow_stack_.empty() && is_map && !flow) block_root_ = true;
    flow_stack_.push_back(flow);
    if (flow && flow_depth_++ == 0) {
      flow_mark_ = mark;
      flow_is_map_ = is_map;
    }
  }

  void end_collection() {
    if (flow_stack_.empty()) return;
    if (flow_stack_.back()) --flow_depth_;
    flow_stack_.pop_back();
  }

  // A scalar that is not plain: when it is quoted, its closing quote must come, and every line
  // it runs on to must be indented past the keys' column (blank lines aside).
  void check_quoted_text(const YAML::Mark& mark) {
    if (message || mark.pos < 0) return;
    const size_t n = text_.size();
    size_t i = static_cast<size_t>(mark.pos);
    size_t line = static_cast<size_t>(mark.line);
    size_t column = static_cast<size_t>(mark.column);
    // Past the node's tag and anchor, which the mark includes.
    while (i < n && (text_[i] == '!' || text_[i] == '&')) {
      while (i < n && !is_yaml_blank(text_[i]) && !is_yaml_break(text_[i])) ++i, ++column;
      while (i < n && (is_yaml_blank(text_[i]) || is_yaml_break(text_[i]))) {
        if (text_[i] == '\n') {
          ++line;
          column = 0;
        } else {
          ++column;
        }
        ++i;
      }
    }
    if (i >= n || (text_[i] != '"' && text_[i] != '\'')) return;
    const char quote = text_[i];
    const size_t open_line = line;
    const size_t open_column = column;
    for (++i; i < n;) {
      const char c = text_[i];
      if (c == quote) {
        if (quote == '\'' && i + 1 < n && text_[i + 1] == '\'') {
          i += 2;
          continue;
        }
        return;
      }
      if (c == '\\' && quote == '"') {
        // An escaped character; an escaped line break still starts a line.
        i += (i + 1 < n && is_yaml_break(text_[i + 1])) ? 1 : 2;
        continue;
      }
      if (!is_yaml_break(c)) {
        ++i;
        continue;
      }
      i += (c == '\r' && i + 1 < n && text_[i + 1] == '\n') ? 2 : 1;
      ++line;
      const size_t line_start = i;
      while (i < n && is_yaml_blank(text_[i])) ++i;
      if (i < n && !is_yaml_break(text_[i]) && key_column_ && i - line_start <= *key_column_) {
        message =
            layout_message("quote", open_line, open_column, fmt::format("is not closed before line {}", line + 1));
        return;
      }
    }
    message = layout_message("quote", open_line, open_column, "is never closed");
  }

  enum class Root : uint8_t { None, Pairs, Other };
  Root root_ = Root::None;
  std::vector<YamlNestingFrame> frames_;  // open lists and maps below the top-level map
  bool awaiting_value_ = false;
  std::optional<std::string> key_;
  bool key_taken_ = false;  // the pending top-level key is kept (not a duplicate, not refused)
  std::unordered_set<std::string> seen_;
  size_t skip_depth_ = 0;  // nesting below a node whose content nobody keeps

  // Nothing below the root is kept once the document is refused or a problem was met.
  bool skipping() const { return root_ == Root::Other || skip_depth_ > 0 || message.has_value(); }

  void open(bool is_map) {
    if (root_ == Root::None) {
      root_ = is_map ? Root::Pairs : Root::Other;
      if (!is_map) message = std::string(kNotMappingMessage);
      return;
    }
    if (skipping()) {
      ++skip_depth_;
      return;
    }
    frames_.emplace_back().is_map = is_map;
  }

  void close() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return;
    }
    if (frames_.empty()) return;  // the root itself
    YamlNestingFrame frame = std::move(frames_.back());
    frames_.pop_back();
    if (frame.is_map) {
      finish({json::Value(std::move(frame.members)), std::nullopt});
    } else {
      finish({json::Value(std::move(frame.items)), std::nullopt});
    }
  }

  // A node is complete: it goes to the open list or map, or to the top-level pairs.
  void finish(YamlReadNode node) {
    if (skipping()) return;
    if (root_ == Root::None) {
      // A null document has no pairs; a scalar one is not a list of lines.
      if (!node.value.is_null()) message = std::string(kNotMappingMessage);
      root_ = Root::Other;
      return;
    }
    if (!frames_.empty()) {
      YamlNestingFrame& frame = frames_.back();
      if (!frame.is_map) {
        frame.items.push_back(std::move(node.value));
      } else if (!frame.awaiting_value) {
        frame.key = std::move(node.key);
        frame.awaiting_value = true;
      } else {
        // An entry whose key is not a scalar is left out.
        if (frame.key) frame.members.emplace_back(std::move(*frame.key), std::move(node.value));
        frame.key.reset();
        frame.awaiting_value = false;
      }
      return;
    }
    if (!awaiting_value_) {
      take_key(std::move(node.key));
      awaiting_value_ = true;
    } else {
      if (key_taken_) pairs.push_back({std::move(*key_), std::move(node.value)});
      key_.reset();
      awaiting_value_ = false;
    }
  }

  void take_key(std::optional<std::string> key) {
    key_taken_ = false;
    if (!key) {
      message = std::string(kKeyNotPlainMessage);
      return;
    }
    bool repeated = false;
    if (pairs.size() < kRepeatScanLimit) {
      for (const FrontPair& pair : pairs) {
        if (pair.key == *key) {
          repeated = true;
          break;
        }
      }
    } else {
      if (seen_.empty()) {
        for (const FrontPair& pair : pairs) seen_.insert(pair.key);
      }
      repeated = !seen_.insert(*key).second;
    }
    if (repeated) {
      message = fmt::format("The key \"{}\" appears twice in the frontmatter.", *key);
      return;
    }
    key_ = std::move(key);
    key_taken_ = true;
  }
};

std::string yaml_error_text(const YAML::Exception& e) {
  if (e.mark.is_null()) return e.msg;
  return fmt::format("{} (line {}, column {} of the frontmatter)", e.msg, e.mark.line + 1, e.mark.column + 1);
}

}  // namespace

std::expected<FrontMatter, std::string> parse_front_matter(std::string_view text) {
  if (schema::trim_unicode_space(text).empty()) return FrontMatter{};
  FrontMatterHandler handler(text);
  try {
    std::ispanstream in(std::span<const char>(text.data(), text.size()));
    YAML::Parser parser(in);
    parser.HandleNextDocument(handler);
  } catch (const YAML::DeepRecursion& e) {
    return std::unexpected(invalid_yaml(
        fmt::format("lists or maps are nested too deeply (line {}, column {} of the frontmatter)", e.mark.line + 1,
                    e.mark.column + 1)));
  } catch (const YAML::Exception& e) {
    return std::unexpected(invalid_yaml(yaml_error_text(e)));
  } catch (const std::exception& e) {
    return std::unexpected(invalid_yaml(e.what()));
  } catch (...) {
    return std::unexpected(invalid_yaml("it could not be read"));
  }
  if (handler.message) return std::unexpected(std::move(*handler.message));
  return std::move(handler.pairs);
}

}  // namespace tw::folder
