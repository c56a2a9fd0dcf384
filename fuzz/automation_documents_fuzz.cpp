// Automation documents as other devices, programs and AIs write them: the document read into its
// record (trigger, schedule, steps), the check of an AI-written document, and the document's rule
// judged against no facts. Nothing crashes or hangs, and the record's schedule signature is
// always a text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/codec.h"
#include "core/tarnwick-core/automations/document.h"
#include "core/tarnwick-core/automations/guard.h"
#include "core/tarnwick-core/automations/rule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw::core::automations;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = tw::json::from_text<tw::json::Value>(text);
  if (!document) return 0;
  (void)validate_automation(*document);
  const std::optional<Automation> a = read_automation("Automations/fuzz", *document, 0);
  if (!a) return 0;
  if (const auto* scheduled = std::get_if<ScheduleTrigger>(&a->trigger)) {
    (void)schedule_signature(scheduled->schedule, a->timezone);
  }
  const EntryFacts facts;
  const RuleEnv env{facts, {}, 0, {}};
  (void)eval_rule(a->rule ? &*a->rule : nullptr, env);
  size_t steps = 0;
  visit_steps(a->then, [&](const tw::json::Value& step) {
    steps += step_op(step).has_value();
    if (const tw::json::Value* rule = step.find("if")) (void)eval_rule(rule, env);
  });
  return 0;
}
