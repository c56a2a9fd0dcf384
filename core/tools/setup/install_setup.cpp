/*
 * Turns a pack argument into one committed batch of commands, or into an answer saying why nothing
 * was written. Control passes through stages that each return early on failure, so the commit is
 * reached only with a checked pack, a settled same-name choice and commands that all read. The
 * plan feeds both ends: its commands go into the batch, while its counts and names fill the answer
 * afterwards. The tool entry point only adds the time zone and the clock reading, which keeps the
 * rest repeatable.
 */
#include "core/tools/setup/install_setup.h"

#include <fmt/format.h>

#include "core/platform/clock.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/write/writer.h"
#include "core/tools/context/write_answers.h"
#include "core/tools/fmt/write_answer.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/schema/arg_schemas.h"
#include "core/tools/setup/account_index.h"
#include "core/tools/setup/install_checks.h"
#include "core/tools/setup/install_plan.h"
#include "core/tools/setup/pack_refs.h"

namespace tw::tools {
namespace {

std::string install_counted(size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// This goes back as an ordinary answer with ok false, not as a failure, because the caller has to
// put a choice to the person. The ids appear only in same_name; the question itself uses bare
// names.
json::Value same_name_question(const std::vector<SameNameCollision>& collisions) {
  std::vector<std::string> listed;
  std::string names;
  for (const SameNameCollision& c : collisions) {
    listed.push_back(fmt::format("{} ({})", c.name, c.collection_id));
    if (!names.empty()) names += ", ";
    names += c.name;
  }
  json::Value out = json::Object{};
  out.set("ok", false);
  out.set("installed", false);
  out.set("same_name", json_text_array(listed));
  out.set("question", fmt::format("You already have {} named {}. Should the setup add its missing parts to yours, or "
                                  "make a second one?",
                                  collisions.size() == 1 ? "a collection" : "collections", names));
  out.set("fix",
          "Nothing was changed. Ask the person, then call install_setup again with same_name: \"merge\" (add the "
          "missing parts to theirs) or \"new\" (make a second one).");
  return out;
}

// The collection count is printed even at zero, while skills and automations appear only when
// there are some. One collection made, one merged and three skills give "2 collections, 3 skills".
std::string installed_line(const SetupPack& pack, const SetupInstallPlan& plan) {
  std::string parts = install_counted(plan.made.size() + plan.merged.size(), "collection", "collections");
  if (plan.skills != 0) parts += ", " + install_counted(plan.skills, "skill", "skills");
  if (plan.automations != 0) parts += ", " + install_counted(plan.automations, "automation", "automations") + " (off)";
  return fmt::format("Added {}: {}.", pack.name, parts);
}

}  // namespace

json::Value install_setup_schema() {
  json::Value pack = json::Object{};
  pack.set("type", json::Array{"object", "string"});
  pack.set("description",
           "The setup pack: the JSON object make_setup returns (or the text of a .tarnwick.json file).");
  return object_schema({{"pack", std::move(pack)},
                        {"same_name", enum_schema({"merge", "new"},
                                                  "When a collection of the same name exists: merge = add the missing "
                                                  "parts to it, new = make a second one. Ask the person first.")}},
                       {"pack"});
}

ToolAnswer install_setup_at(ToolContext& ctx, const ToolArgs& args, std::string_view time_zone, int64_t now) {
  // A missing pack is checked as a null value, so it takes the same refusal path as a malformed
  // one. Being static, the null can be bound by reference without a copy.
  static const json::Value kNoPack;
  const json::Value* pack_arg = json_map_get(args.args, "pack");
  auto pack = read_checked_pack(pack_arg ? *pack_arg : kNoPack);
  if (!pack) return fail(std::move(pack.error()));
  if (auto known = check_unknown_fields(pack->collections); !known) return fail(std::move(known.error()));

  auto account = read_account_index(ctx);
  if (!account) return fail(std::move(account.error()));
  // Collisions are found before same_name is read, since leaving the choice out matters only when
  // there is something to choose.
  const std::vector<SameNameCollision> collisions = find_same_name_collections(account->collections, pack->collections);

  auto same_name = get_string_arg(args, "same_name");
  if (!same_name) return fail(std::move(same_name.error()));
  if (!*same_name && !collisions.empty()) return same_name_question(collisions);
  // An absent choice gets this far only without collisions, and then counts the same as "new".
  const bool merge = *same_name && **same_name == "merge";

  SetupInstallPlan plan = plan_setup_install(*pack, *account, merge, time_zone, now);
  // Every command is read before the commit, so one bad command late in the plan stops the earlier
  // ones too.
  auto commands = read_planned_commands(plan.commands);
  if (!commands) return fail(std::move(commands.error()));
  json::Value out = json::Object{};
  if (commands->empty()) {
    // A pack merged into data that holds every part of it already: nothing to write, which is
    // no failure, and no change to take back.
    out.set("ok", true);
    out.set("changed", false);
    out.set("installed", true);
    out.set("line", fmt::format("Nothing was added: you have every part of {} already.", pack->name));
  } else {
    auto outcome = commit_commands(ctx, std::move(*commands));
    if (!outcome) return fail(std::move(outcome.error()));
    // This replaces the whole object, so fields set on it earlier would be lost; the install's own
    // fields have to follow.
    out = write_answer_header(*outcome);
    out.set("installed", true);
    out.set("line", installed_line(*pack, plan));
  }
  out.set("made", json_text_array(plan.made));
  out.set("merged", json_text_array(plan.merged));
  out.set("skills", json::Value(uint64_t{plan.skills}));
  out.set("automations", json::Value(uint64_t{plan.automations}));
  out.set("left", json_text_array(plan.left));
  if (plan.landing) {
    json::Value landing = json::Object{};
    landing.set("id", *plan.landing);
    // The name comes from the pack, not the account: a second Books made as "Books 2" still lands
    // under "Books".
    landing.set("name", pack->collections.front().name);
    out.set("landing", std::move(landing));
  }
  return out;
}

ToolAnswer install_setup_tool(ToolContext& ctx, const ToolArgs& args) {
  const std::string zone = time_zone_by_name(std::nullopt).value_or("UTC");
  return install_setup_at(ctx, args, zone, platform::wall_clock_ms());
}

}  // namespace tw::tools
