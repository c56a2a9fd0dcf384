// The cloud's answers as the cloud client reads them: the typed answer readers, the small
// answers read key by key, and a whole snapshot download over a transport that answers with the
// input. Reading never crashes, a download never holds more than the description allows, and
// a copy that comes back is exactly the bytes that arrived and valid UTF-8.
//
// Input: JSON text of one answer, then optionally a 0xFF byte and the part bytes the transport
// hands out; each part answer takes one selector byte (0: turned down, else how far its length
// strays from the run asked for) and then that many bytes. A "status" member of the answer is
// the status of the description call.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/codec.h"
#include "core/platform/utf8.h"
#include "core/sync-client/api_records.h"
#include "core/sync-client/snapshot_download.h"

namespace {

using namespace tw::sync_client;

class AnswersFromInput : public CloudApi {
 public:
  AnswersFromInput(tw::json::Value answer, std::string_view parts) : answer_(std::move(answer)), parts_(parts) {}

  // The description's status comes from the answer's own "status" member (200 without one), so
  // the input also reaches the whole-snapshot call.
  CallResult<Answer> call(std::string_view, const tw::json::Value&) override {
    const uint64_t status = uint_member(answer_, "status").value_or(200);
    return Answer{static_cast<uint16_t>(std::min<uint64_t>(status, 599)), answer_};
  }
  CallResult<LiveAddress> live_address() override { return call_fail(CallError::failed("none")); }
  CallResult<Answer> upload(std::string_view, std::string_view, std::string_view) override {
    return call_fail(CallError::failed("none"));
  }
  CallResult<Fetched> fetch(std::string_view, const tw::json::Value& body) override {
    if (parts_.empty()) return call_fail(CallError::failed("none"));
    const uint8_t selector = static_cast<uint8_t>(parts_.front());
    parts_.remove_prefix(1);
    if (selector == 0) return Fetched{std::nullopt, Answer{404, {}}};
    auto layout = snapshot_layout(answer_);
    if (!layout) std::abort();  // no part call may follow a refused description
    const uint64_t first = uint_member(body, "part").value_or(0);
    const uint64_t count = uint_member(body, "count").value_or(0);
    const uint64_t start = layout->part * first;
    const uint64_t end = std::min(layout->bytes, layout->part * (first + count));
    uint64_t want = end - start;
    want = selector % 3 == 0 ? want + 1 : selector % 3 == 1 ? want : (want > 0 ? want - 1 : 0);
    const size_t take = static_cast<size_t>(std::min<uint64_t>(want, parts_.size()));
    std::string out(parts_.substr(0, take));
    parts_.remove_prefix(take);
    return Fetched{std::move(out), {}};
  }
  CallResult<bool> register_device() override { return false; }

 private:
  tw::json::Value answer_;
  std::string_view parts_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\xFF');
  const std::string_view text = input.substr(0, cut);
  const std::string_view parts = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

  auto value = tw::json::from_text<tw::json::Value>(text);
  if (!value) return 0;
  (void)read_pull_response(*value);
  (void)read_push_response(*value);
  (void)read_seq_line(*value);
  (void)read_line(*value);
  (void)read_device_op(*value);
  (void)read_device_entries(*value);
  (void)read_pair_hello(*value);
  (void)device_list_answer(*value);
  (void)pair_pending_answer(*value);

  AnswersFromInput api(*value, parts);
  auto copy = download_snapshot(api, "b", "d");
  if (copy && *copy) {
    auto layout = snapshot_layout(*value);
    const std::string& got = (*copy)->snapshot;
    if (layout && got.size() != layout->bytes) std::abort();
    if (!tw::platform::is_valid_utf8(got)) std::abort();
  }
  return 0;
}
