// Reads arbitrary bytes with the folder's JSON text reader, as a whole value and as the value of
// keys a collection file's reader skips and keeps. What reads as a value writes as compact text
// that reads back to the same value. A value the reader refuses for anything but its depth is
// refused at any depth under a skipped key too, and one it takes is taken there even under 300
// more levels, where only a kept value meets the limit: the reader that passes over a value
// checks it exactly as strictly as the one that builds it, without recursing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/folder/format/collection_file.h"
#include "core/folder/format/folder_json_text.h"
#include "core/json/write.h"

namespace {

constexpr std::string_view kDepthMessage = "recursion limit exceeded";

// A collection file holding `inner` as the member "k" of an object `levels` arrays deep under the
// key `key` (closed by `close`).
std::string folder_fuzz_wrapped(std::string_view key, std::string_view close, std::string_view inner, size_t levels) {
  std::string text = R"({"id":"c","name":"n",)" + std::string(key) + ":";
  text.append(levels, '[');
  text += R"({"k":)";
  text += inner;
  text += '}';
  text.append(levels, ']');
  text += close;
  return text;
}

// Messages that depend on what follows the value rather than on the value itself.
bool folder_fuzz_context_free(std::string_view message) {
  return message != kDepthMessage && message != "trailing characters" && !message.starts_with("EOF while parsing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto value = folder::read_json_text(text);
  if (!value) {
    if (value.error().message.empty() || !value.error().has_position()) std::abort();
  } else {
    const auto again = folder::read_json_text(json::to_text(*value));
    if (!again || !(*again == *value)) std::abort();
  }

  const auto whole = folder::read_collection_file(text);
  if (!whole && (whole.error().message.empty() || !whole.error().has_position())) std::abort();

  for (const size_t levels : {size_t{1}, size_t{300}}) {
    const auto skipped = folder::read_collection_file(folder_fuzz_wrapped("\"zzz\"", "}", text, levels));
    if (value && !skipped) std::abort();
    if (!value && folder_fuzz_context_free(value.error().message) &&
        (skipped || skipped.error().message != value.error().message)) {
      std::abort();
    }
    if (skipped && (skipped->id != "c" || skipped->name != "n")) std::abort();
  }
  // Under a key the settings keep, 300 levels are past the limit whatever the value.
  if (folder::read_collection_file(folder_fuzz_wrapped("\"settings\":{\"zz\"", "}}", text, 300))) std::abort();
  return 0;
}
