// The characters of top-level plain scalars, for text fields: the front-matter reader resolves
// "007" to the number 7 and "1e3" to 1000, as YAML says, but a person who typed them into a
// title meant the characters. A second pass over the YAML library's events finds them; it runs
// only when a text field was given such a value.
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <spanstream>

#include "core/folder/format/yaml_scalars.h"
#include "core/folder/inbound/value_commands.h"

namespace tw::folder {
namespace {

// The key text a plain scalar gives, as the front-matter reader makes it.
std::optional<std::string> plain_key_text(const std::string& text) {
  switch (plain_scalar_kind(text)) {
    case PlainScalarKind::Null: return std::nullopt;
    case PlainScalarKind::Bool: return std::string(text[0] == 't' || text[0] == 'T' ? "true" : "false");
    case PlainScalarKind::Int: return plain_int_decimal(text);
    case PlainScalarKind::String:
    case PlainScalarKind::Float: break;
  }
  return text;
}

bool reads_as_no_text(const std::string& text) {
  switch (plain_scalar_kind(text)) {
    case PlainScalarKind::Bool:
    case PlainScalarKind::Int:
      return true;
    case PlainScalarKind::Float:
      // ".inf" and ".nan" stay texts in the reader, so they need nothing kept.
      return plain_float_value(text).kind != PlainFloat::Kind::NotANumber;
    case PlainScalarKind::String:
    case PlainScalarKind::Null:
      return false;
  }
  return false;
}

class TypedScalarHandler final : public YAML::EventHandler {
 public:
  std::map<std::string, std::string, std::less<>> typed;

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override { node_done(std::nullopt, std::nullopt); }
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override { node_done(std::nullopt, std::nullopt); }
  void OnScalar(const YAML::Mark&, const std::string& tag, YAML::anchor_t, const std::string& value) override {
    if (depth_ != 1) return;
    std::string text = needs_utf8_repair(value) ? valid_utf8_text(value) : value;
    if (tag != "?") {
      node_done(text, std::nullopt);
      return;
    }
    std::optional<std::string> typed_text;
    if (reads_as_no_text(text)) typed_text = text;
    node_done(plain_key_text(text), std::move(typed_text));
  }
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    ++depth_;
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    ++depth_;
  }
  void OnMapEnd() override { close(); }

 private:
  size_t depth_ = 0;  // 1: inside the top-level map
  bool awaiting_value_ = false;
  std::optional<std::string> key_;

  void close() {
    if (depth_ == 0) return;
    --depth_;
    if (depth_ == 1) node_done(std::nullopt, std::nullopt);
  }

  // A node of the top-level map is complete: a key, or the value of the pending key.
  void node_done(std::optional<std::string> key, std::optional<std::string> typed_text) {
    if (depth_ != 1) return;
    if (!awaiting_value_) {
      key_ = std::move(key);
      awaiting_value_ = true;
      return;
    }
    // A repeated key makes the whole front matter refused elsewhere; the first one is kept here.
    if (key_ && typed_text) typed.try_emplace(std::move(*key_), std::move(*typed_text));
    key_.reset();
    awaiting_value_ = false;
  }
};

}  // namespace

std::optional<std::string_view> TypedPlainScalars::typed(std::string_view key) {
  if (!typed_) {
    TypedScalarHandler handler;
    try {
      std::ispanstream in(std::span<const char>(text_.data(), text_.size()));
      YAML::Parser parser(in);
      parser.HandleNextDocument(handler);
    } catch (...) {
      // The front matter's own reader reports what is wrong; what was found so far stands.
    }
    typed_ = std::move(handler.typed);
  }
  const auto found = typed_->find(key);
  if (found == typed_->end()) return std::nullopt;
  return found->second;
}

}  // namespace tw::folder
