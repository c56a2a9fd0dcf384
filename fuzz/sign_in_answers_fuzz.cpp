// The cloud's answers to the browser sign-in as the sign-in reads them: the start answer with its
// codes and times, and a poll answer with its status, "set-cookie" headers and body. Reading
// never crashes; what is taken keeps its bounds (codes of their form, times clamped, a poll's
// next wait between the current one and 60 seconds, a session only from a 200).
//
// Input: JSON text of one answer, then optionally a 0xFF byte, one byte of status selector and
// header values separated by "\n" (each becomes a "set-cookie" header).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/codec.h"
#include "core/sync-client/sign_in.h"

namespace {

using namespace tw::sync_client;

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view text = input;
  std::string_view rest;
  if (size_t cut = input.find('\xff'); cut != std::string_view::npos) {
    text = input.substr(0, cut);
    rest = input.substr(cut + 1);
  }
  auto value = tw::json::from_text<tw::json::Value>(text);
  if (!value) return 0;

  if (std::optional<DeviceCodeAnswer> code = device_code_answer(*value)) {
    check(code->device_code.size() == 43 && code->user_code.size() == 9);
    check(code->expires_in >= 60 && code->expires_in <= 1800);
    check(code->interval >= 1 && code->interval <= 60);
    (void)link_matches(*code, "https://cloud.test/");
    check(sign_in_prompt(*code, true).find(code->device_code) == std::string::npos);
  }

  static constexpr uint16_t kStatuses[] = {200, 400, 401, 403, 404, 429, 500, 503};
  uint16_t status = 400;
  std::vector<std::pair<std::string, std::string>> headers;
  if (!rest.empty()) {
    status = kStatuses[static_cast<uint8_t>(rest[0]) % std::size(kStatuses)];
    rest.remove_prefix(1);
    while (!rest.empty()) {
      size_t end = rest.find('\n');
      headers.emplace_back("set-cookie", std::string(rest.substr(0, end)));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  for (int64_t interval : {1, 5, 60}) {
    PollStep step = poll_step(interval, HeaderedAnswer{Answer{status, *value}, headers});
    if (step.kind == PollStep::Kind::Wait) check(step.interval >= interval && step.interval <= 60);
    if (step.kind == PollStep::Kind::SignedIn) check(status == 200 && !step.session.empty());
  }
  return 0;
}
