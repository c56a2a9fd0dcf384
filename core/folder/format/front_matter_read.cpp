// The front-matter reader, over the YAML library's event interface rather than its node tree:
// events come in document order, report every key (so duplicates are seen), tell plain scalars
// from quoted ones (plain ones are resolved here by the YAML 1.2 core schema, never by the
// library's YAML 1.1 conversions), and report an alias as an alias, which reads as null, so
// alias chains are never expanded. The library throws; every exception ends at this call.
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <fmt/format.h>

#include <spanstream>
#include <unordered_set>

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

class FrontMatterHandler final : public YAML::EventHandler {
 public:
  FrontMatter pairs;
  std::optional<std::string> message;  // the first problem met; the parse still runs to its end

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark&, YAML::anchor_t) override { finish({}); }
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override { finish({}); }

  void OnScalar(const YAML::Mark&, const std::string& tag, YAML::anchor_t, const std::string& value) override {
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

  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    open(false);
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    open(true);
  }
  void OnMapEnd() override { close(); }

 private:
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

std::string invalid_yaml(std::string_view description) {
  return fmt::format("The frontmatter is not valid YAML: {}.", description);
}

}  // namespace

std::expected<FrontMatter, std::string> parse_front_matter(std::string_view text) {
  if (schema::trim_unicode_space(text).empty()) return FrontMatter{};
  FrontMatterHandler handler;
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
