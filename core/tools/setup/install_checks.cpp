/*
 * Takes a setup pack through three stages that each stop at the first problem and return it as an
 * error. read_checked_pack turns the raw argument into a SetupPack, check_unknown_fields looks
 * through the collections of such a pack, and read_planned_commands turns JSON commands into typed
 * ones. The functions share no state; the refusals are built from a message and a fix text that
 * tells the reader what to do next.
 */
#include "core/tools/setup/install_checks.h"

#include <fmt/format.h>

#include "core/json/codec.h"
#include "core/json/tree.h"
#include "core/json/write.h"
#include "core/tarnwick-core/catalogue/unknown_fields.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/settings/collection_settings.h"
#include "core/tarnwick-core/settings/property_config.h"
#include "core/tools/lib/tool_error.h"
#include "core/tools/setup/pack_refs.h"

namespace tw::tools {
namespace {

constexpr std::string_view kNewerFix = "Ask the person to update the app, then try again.";
constexpr std::string_view kIdsFix =
    "Make it again with make_setup (it holds keys, never ids), or ask for a new copy of the file.";
constexpr std::string_view kUnreadableFix =
    "Nothing was changed. Make the setup again with make_setup, or ask for a new copy of the file.";

EngineError install_refusal(std::string_view message, std::string_view fix = kPassPackFix) {
  return tool_error(ErrorCode::Invalid, std::string(message), std::string(fix));
}

// A dash at i stands for a window from i - 8 up to i + 28, 36 characters in all, and the loop
// bound keeps that window inside the text. Characters before the id do not hide it: in
// "x0189aaaa-..." the dash at offset 9 gives a window that starts at offset 1.
bool holds_id_form(std::string_view text) {
  if (text.size() < 36) return false;
  // Every match has a "-" at its offset 8, so the scan only tests the places around a dash.
  for (size_t i = 8; i + 28 <= text.size(); ++i) {
    if (text[i] == '-' && starts_with_id_form(text.substr(i - 8))) return true;
  }
  return false;
}

// The kept members of a document as the settings reader sees it; none when it does not read.
template <class Doc, class Read, class Walk>
std::optional<std::string> first_unknown_member(const json::Value& document, Read read, Walk walk) {
  // None means two things to the caller, no unknown member or nothing that could be read, and both
  // let the document through.
  if (!document.is_object()) return std::nullopt;
  json::Tree tree = json::Tree::from_value(document);
  // The reader gets a pointer to the local tree, so the reading and the walk both finish before
  // this function returns, and only the path text leaves it.
  auto read_doc = read(json::In{&tree, tree.root(), json::Source::Document, false, json::Road::Tools});
  if (!read_doc) return std::nullopt;
  core::UnknownFields unknown;
  walk(*read_doc, "", unknown);
  if (unknown.empty()) return std::nullopt;
  return std::move(unknown.front().path);
}

}  // namespace

Result<SetupPack> read_checked_pack(const json::Value& pack_arg) {
  // Declared out here because `pack` may point to it until the end of the function.
  json::Value parsed;
  const json::Value* pack = &pack_arg;
  if (pack_arg.is_string()) {
    const std::string& text = pack_arg.as_string();
    // The raw length is tested before parsing, so the parser is not given a text above the limit.
    // Spaces between members count here, but not in the compact size below.
    if (text.size() > kSetupMaxBytes) return fail(install_refusal("This setup is too big to be a Tarnwick setup."));
    auto read = json::from_text<json::Value>(text);
    if (!read) return fail(install_refusal("This is not a Tarnwick setup: it is not JSON."));
    parsed = std::move(*read);
    pack = &parsed;
  }
  if (!pack->is_object() || pack->as_object().empty()) {
    return fail(install_refusal("This is not a Tarnwick setup: it has no \"format\": \"tarnwick-setup\"."));
  }
  const json::Value* format = pack->find("format");
  if (!format || !format->is_string() || format->as_string() != "tarnwick-setup") {
    return fail(install_refusal("This is not a Tarnwick setup: it has no \"format\": \"tarnwick-setup\"."));
  }
  const json::Value* version = pack->find("version");
  if (!version || !version->is_number()) return fail(install_refusal("This setup has no version."));
  // Only a version above 1 counts as newer: 1.5 is refused, while 0, 0.5 and -3 pass.
  if (version->as_number() > 1.0) return fail(install_refusal("This setup was made by a newer Tarnwick.", kNewerFix));

  // For a pack given as an object this is the first size check, as it had no text to measure. The
  // id scan uses the same compact text, so it covers member names as well as values at every
  // depth.
  const std::string compact = json::to_text(*pack);
  if (compact.size() > kSetupMaxBytes) return fail(install_refusal(kSetupTooBigMessage));
  if (holds_id_form(compact)) {
    return fail(tool_error(ErrorCode::Refused, "This setup holds ids from someone's account, so it was not opened.",
                           std::string(kIdsFix)));
  }
  SetupPack read = setup_pack_from_value(*pack);
  // The counts are taken from the pack as read, not from the raw lists.
  if (pack_over_limits(read)) return fail(install_refusal(kSetupOverLimitsMessage));
  return read;
}

Result<void> check_unknown_fields(const std::vector<PackCollection>& collections) {
  for (const PackCollection& c : collections) {
    if (auto path = first_unknown_member<core::CollectionSettings>(c.settings, core::collection_settings_from_buffered,
                                                                   core::unknown_fields_collection_settings)) {
      return fail(install_refusal(fmt::format(
          "This setup cannot be installed: the settings of {} hold a field this app does not know (`{}`).", c.name, *path)));
    }
    for (const PackProperty& p : c.properties) {
      if (auto path = first_unknown_member<core::PropertyConfig>(p.config, core::property_config_from_buffered,
                                                                 core::unknown_fields_property_config)) {
        return fail(install_refusal(fmt::format(
            "This setup cannot be installed: the property {} of {} holds a field this app does not know (`{}`).",
            p.name, c.name, *path)));
      }
    }
  }
  return {};
}

EngineError command_unreadable_error(std::string_view op, std::string_view problem) {
  return tool_error(ErrorCode::Invalid,
                    fmt::format("A part of this setup cannot be read by this app ({}: {}).", op, problem),
                    std::string(kUnreadableFix));
}

Result<std::vector<core::Command>> read_planned_commands(const std::vector<json::Value>& planned) {
  std::vector<core::Command> out;
  out.reserve(planned.size());
  for (const json::Value& value : planned) {
    auto command = core::command_from_value(value, json::Road::Tools);
    if (!command) {
      const json::Value* op = value.find("op");
      // A command with no "op", or one that is not a text, is reported with an empty name, which
      // gives "(: problem)" in the message.
      return fail(command_unreadable_error(op && op->is_string() ? std::string_view(op->as_string()) : std::string_view(),
                                           command.error().text()));
    }
    out.push_back(std::move(*command));
  }
  return out;
}

}  // namespace tw::tools
