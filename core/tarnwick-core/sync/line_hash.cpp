/*
 * Builds the exact texts that are hashed or signed for sync lines, snapshots and purge requests,
 * and checks received lines against them. SignedText joins a tag and its fields; the hash
 * functions feed the result to SHA-256, and the signing functions pass it to a DeviceSigner and
 * encode the signature as base64. The verify_line overloads share one sequence of steps and differ
 * only in how the public key is tested. Signer and verifier must build the same bytes, so a change
 * to a text here breaks agreement with lines already written.
 */
#include "core/tarnwick-core/sync/line_hash.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "core/platform/bytes.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/e2e/wire_labels.h"
#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::core::sync {
namespace {

// A tag followed by fields with "|" between them: the texts that are hashed and signed.
class SignedText {
 public:
  explicit SignedText(std::string_view tag) : text_(tag) {}
  SignedText& field(std::string_view value) {
    separate();
    text_.append(value);
    return *this;
  }
  template <class Int>
  SignedText& number(Int value) {
    separate();
    // The longest values, the largest uint64_t and the smallest int64_t, take 20 characters each,
    // so to_chars cannot run out of room and its error code needs no check.
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    text_.append(digits, end);
    return *this;
  }
  const std::string& text() const { return text_; }
  // A view into text_: it holds only while this object lives and gets no further field, which is
  // why callers keep the SignedText in a named local.
  std::span<const uint8_t> bytes() const { return platform::as_bytes(text_); }

 private:
  // No separator goes before the first field, so the tag must end in its own. With the purge tag
  // "tw-purge1|", the fields base-1, device-a, 40 and -5 give "tw-purge1|base-1|device-a|40|-5".
  void separate() {
    if (!first_) text_.push_back('|');
    first_ = false;
  }
  std::string text_;
  bool first_ = true;
};

Result<std::string> sign_text(const DeviceSigner& signer, std::span<const uint8_t> bytes) {
  auto signature = signer.sign(bytes);
  if (!signature) return std::unexpected(std::move(signature.error()));
  return base64_encode(*signature);
}

}  // namespace

std::string_view line_check_name(LineCheck check) {
  switch (check) {
    case LineCheck::HashDiffers: return "hashDiffers";
    case LineCheck::BadSignature: return "badSignature";
    case LineCheck::Good: return "good";
  }
  // Reached only by a value outside the enumerators, which must not read as good.
  return "badSignature";
}

// An empty field passes, since only the separator is looked for.
bool line_field_ok(std::string_view field) { return field.find('|') == std::string_view::npos; }

bool line_hash_text_ok(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The body may hold "|" because it comes last: nothing after it could be split differently.
std::string line_hash(std::string_view base, std::string_view device, uint64_t n, std::string_view prev,
                      std::string_view body) {
  return sha256_hex(SignedText(kLineHashTag).field(base).field(device).number(n).field(prev).field(body).text());
}

std::string genesis_hash(std::string_view base, std::string_view device) {
  return sha256_hex(SignedText(kGenesisTag).field(base).field(device).text());
}

Result<std::string> sign_line(const DeviceSigner& signer, std::string_view hash) {
  SignedText text(kLineTag);
  text.field(hash);
  return sign_text(signer, text.bytes());
}

namespace {

// verify_line's steps; `signature_holds` is the last one, over the signed text and the signature.
template <class Holds>
LineCheck verify_line_steps(std::string_view base, const LineFields& line, Holds&& signature_holds) {
  // A "|" in any field before the body would let another split of the same text hash alike.
  if (!line_field_ok(base) || !line_field_ok(line.device) || !line_hash_text_ok(line.prev)) {
    return LineCheck::HashDiffers;
  }
  // The hash is compared before any signature work. Equality also proves that line.hash has the
  // 64-digit lower-case form, so the text signed below needs no check of its own.
  if (line_hash(base, line.device, line.n, line.prev, line.body) != line.hash) return LineCheck::HashDiffers;
  // Decoding does not settle the length; 63 or 65 bytes go on to signature_holds, which has to
  // refuse them.
  auto signature = base64_decode_lenient(line.sig);
  if (!signature) return LineCheck::BadSignature;
  SignedText text(kLineTag);
  text.field(line.hash);
  return signature_holds(text.bytes(), std::span<const uint8_t>(*signature)) ? LineCheck::Good
                                                                             : LineCheck::BadSignature;
}

// The result holds views into `line`, which must outlive it.
LineFields fields_of(const Line& line) { return LineFields{line.device, line.n, line.prev, line.hash, line.sig, line.body}; }

}  // namespace

LineCheck verify_line(std::string_view base, const LineFields& line, std::span<const uint8_t> public_key) {
  return verify_line_steps(base, line, [&](std::span<const uint8_t> message, std::span<const uint8_t> signature) {
    return verify_ed25519(public_key, message, signature);
  });
}

LineCheck verify_line(std::string_view base, const Line& line, std::span<const uint8_t> public_key) {
  return verify_line(base, fields_of(line), public_key);
}

// The bytes are copied, so the key may outlive the caller's span. A key that fails the test is
// still built, with sound() false.
LineKey::LineKey(std::span<const uint8_t> public_key)
    : bytes_(public_key.begin(), public_key.end()), sound_(ed25519_device_key_ok(public_key)) {}

LineCheck verify_line(std::string_view base, const LineFields& line, const LineKey& key) {
  return verify_line_steps(base, line, [&](std::span<const uint8_t> message, std::span<const uint8_t> signature) {
    // sound() must come first: the check after it relies on the point test already done. An
    // unsound key therefore gives BadSignature, after the hash steps have passed.
    return key.sound() && verify_ed25519_with_sound_key(key.bytes(), message, signature);
  });
}

LineCheck verify_line(std::string_view base, const Line& line, const LineKey& key) {
  return verify_line(base, fields_of(line), key);
}

Result<std::string> sign_snapshot(const DeviceSigner& signer, std::string_view base, std::string_view device,
                                  uint64_t seq, std::string_view hash) {
  // Kept in a local because the signer gets only a view of it.
  const std::string text = snapshot_text(base, device, seq, hash);
  return sign_text(signer, platform::as_bytes(text));
}

std::string snapshot_text(std::string_view base, std::string_view device, uint64_t seq, std::string_view hash) {
  return SignedText(kSnapshotTag).field(base).field(device).number(seq).field(hash).text();
}

std::string purge_text(std::string_view base, std::string_view device, uint64_t upto, int64_t at) {
  return SignedText(kPurgeTag).field(base).field(device).number(upto).number(at).text();
}

}  // namespace tw::core::sync
