// Reads arbitrary bytes as the head of a cloud answer, line by line as the transport receives
// it, then takes the session cookie from its headers. Nothing may crash; every kept header name
// is lower case, and a cookie, when found, holds "session_token".
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/sync-client/cloud_client.h"
#include "core/sync-client/transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tw::sync_client::AnswerHead head;
  while (!text.empty()) {
    size_t end = text.find('\n');
    size_t take = end == std::string_view::npos ? text.size() : end + 1;
    tw::sync_client::take_header_line(head, text.substr(0, take));
    text.remove_prefix(take);
  }
  if (head.status_seen && head.status < 200) std::abort();
  for (const auto& [name, value] : head.headers)
    for (char c : name)
      if (std::isupper(static_cast<unsigned char>(c))) std::abort();
  auto cookie = tw::sync_client::session_cookie(head.headers);
  if (cookie && cookie->find("session_token") == std::string::npos) std::abort();
  return 0;
}
