/*
 * Pins the line format with golden values and tests verify_line, the strict Ed25519 rules and the
 * signing functions. Most tests start from line_test_signed, which builds a valid line with a
 * fixed key, then change one thing and expect a particular LineCheck. The strict tests go below
 * that level and hand crafted points, scalars and keys straight to the verification functions. A
 * valid signature is usually checked first, so that a later refusal can be put down to the change.
 */
#include "core/tarnwick-core/sync/line_hash.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include "core/platform/bytes.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/storage/hex.h"
#include "core/tarnwick-core/sync/signer.h"
#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::core::sync {
namespace {

std::vector<uint8_t> line_test_hex(std::string_view hex) { return from_hex(hex).value(); }

// Returns a view, so the text must live until the call that uses the bytes has finished; a
// temporary within the same expression is fine.
std::span<const uint8_t> line_test_bytes(std::string_view text) {
  return platform::as_bytes(text);
}

// The signer of RFC 8032's first test, loaded as a device key.
Ed25519Signer line_test_signer() {
  // The PKCS#8 header comes first, then the 32-byte seed. Ed25519 signatures are deterministic, so
  // this fixed key gives the same signature text on every run, which the golden values need.
  auto der = line_test_hex("302e020100300506032b657004220420"
                           "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  return Ed25519Signer::from_pkcs8(der).value();
}

struct SignedLine {
  Line line;
  Ed25519PublicKey key{};
};

// The order matters: prev is made from the stored device, the hash from all four fields, and the
// signature from the hash. prev is the genesis hash whatever `n` is, which is enough here because
// verify_line judges one line and not its place in a chain.
SignedLine line_test_signed(std::string_view base, std::string device, uint64_t n, std::string body) {
  const Ed25519Signer signer = line_test_signer();
  SignedLine out;
  out.line.device = std::move(device);
  out.line.n = n;
  out.line.prev = genesis_hash(base, out.line.device);
  out.line.body = std::move(body);
  out.line.hash = line_hash(base, out.line.device, out.line.n, out.line.prev, out.line.body);
  out.line.sig = sign_line(signer, out.line.hash).value();
  out.key = signer.public_key();
  return out;
}

// The 32 bytes of a little-endian number given as its top byte and the bytes below it.
std::array<uint8_t, 32> line_test_encoding(std::string_view little_endian_hex) {
  // Input shorter than 32 bytes leaves the high bytes zero, so "01" stands for the number 1.
  // Longer input would not fit the array.
  std::array<uint8_t, 32> out{};
  auto bytes = line_test_hex(little_endian_hex);
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// Gives n bytes of 0xff, so 2n digits: "ec", 30 such bytes and "7f" make up exactly 32 bytes.
std::string line_test_ff(size_t n) { return std::string(2 * n, 'f'); }

// Every y-coordinate the strict check refuses, each with its sign bit clear; the tests add the
// set sign bit themselves.
std::vector<std::pair<const char*, std::array<uint8_t, 32>>> refused_points() {
  // The field prime p is 2^255 - 19, in little-endian bytes ed, thirty times ff, then 7f. Lowering
  // or raising the first byte by one gives p - 1 and p + 1. The values from p upwards are second
  // spellings of small numbers, p for 0 and p + 1 for 1, and are refused as not canonical.
  return {
      {"y = 0", {}},
      {"y = 1", line_test_encoding("01")},
      {"y = p - 1", line_test_encoding("ec" + line_test_ff(30) + "7f")},
      {"first order-8 y", line_test_encoding("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05")},
      {"second order-8 y", line_test_encoding("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a")},
      {"y = p", line_test_encoding("ed" + line_test_ff(30) + "7f")},
      {"y = p + 1", line_test_encoding("ee" + line_test_ff(30) + "7f")},
      {"y = 2^255 - 1", line_test_encoding(line_test_ff(31) + "7f")},
  };
}

TEST(LineHash, HashesPinTheTextsAndTags) {
  // Golden values: they change only if a tag, separator or number form changes, which would
  // split this device from every other one.
  EXPECT_EQ(genesis_hash("base-1", "device-a"), "895601d35fb47431fede8a70fe6df4c117ca76835d97ecaa06f9a015c19860d1");
  // Number 12 directly after a genesis hash would not occur in a chain, but line_hash only joins
  // and hashes what it is given.
  EXPECT_EQ(line_hash("base-1", "device-a", 12, genesis_hash("base-1", "device-a"), "{\"v\":1}"),
            "7b80d209d2b9e39b75dd53d7ea59725ce4d8ee95b4989d7d785867ff4a27c63b");
  EXPECT_EQ(sign_line(line_test_signer(), "7b80d209d2b9e39b75dd53d7ea59725ce4d8ee95b4989d7d785867ff4a27c63b").value(),
            "ZYrmtbxYkU51cDHvYK2SeaJrZxSaeOPFbKhBsz2fceacXD7JvUaMFBuXooqt8sM19rZucO2biTPLAJTE9PaBBA==");
  EXPECT_EQ(purge_text("base-1", "device-a", 40, -5), "tw-purge1|base-1|device-a|40|-5");
  // A time in milliseconds needs more than 32 bits, and a zero is written as the single digit 0.
  EXPECT_EQ(purge_text("b", "d", 0, 1700000000000), "tw-purge1|b|d|0|1700000000000");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(LineHash, EveryInputByteCountsAndGenesisDependsOnTheBase) {
  const std::string prev = genesis_hash("base", "dev");
  const std::string hash = line_hash("base", "dev", 17, prev, "{}");
  struct Case {
    const char* name;
    std::string base, device;
    uint64_t n;
    std::string prev, body;
  };
  std::string prev_changed = prev;
  // Swaps the last digit for another one, so prev changes but stays in the form of a hash.
  prev_changed[63] = prev_changed[63] == '0' ? '1' : '0';
  // Each row differs from the reference line in one input only, so an equal hash would point to
  // the input that was left out. 17 against 170 shows that the whole number counts, up to the
  // separator after it.
  const Case cases[] = {
      {"base", "basf", "dev", 17, prev, "{}"},
      {"device", "base", "deW", 17, prev, "{}"},
      {"n", "base", "dev", 18, prev, "{}"},
      {"n with another digit", "base", "dev", 170, prev, "{}"},
      {"prev", "base", "dev", 17, prev_changed, "{}"},
      {"body", "base", "dev", 17, prev, "{ }"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(line_hash(c.base, c.device, c.n, c.prev, c.body), hash) << c.name;
  }
  EXPECT_NE(genesis_hash("other base", "dev"), prev);
  EXPECT_TRUE(line_hash_text_ok(hash));
  EXPECT_TRUE(line_hash_text_ok(prev));
}

TEST(LineHash, VerifyLineOutcomes) {
  const std::string base = "base-1";
  const SignedLine good = line_test_signed(base, "device-a", 1, R"({"v":1,"ops":[]})");
  // The unchanged line must pass first; otherwise the refusals below would prove nothing.
  ASSERT_EQ(verify_line(base, good.line, good.key), LineCheck::Good);

  auto signature = base64_decode_lenient(good.line.sig).value();
  auto sig_of = [](std::vector<uint8_t> bytes) { return base64_encode(bytes); };
  std::string upper = good.line.hash;
  // The cast to unsigned char is needed because toupper is undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string url_alphabet = good.line.sig;
  // Turns the standard base64 alphabet into the URL one: + becomes - and / becomes _, while the
  // bytes it stands for stay the same.
  for (char& c : url_alphabet) c = c == '+' ? '-' : c == '/' ? '_' : c;
  std::string broken = good.line.sig.substr(0, 10) + " \r\n\t" + good.line.sig.substr(10);
  std::string unpadded = good.line.sig;
  std::erase(unpadded, '=');
  std::string digest_signature = [&] {
    // The raw 32 digest bytes behind the tag instead of the 64-character hash text.
    std::string text = "tw-line1|";
    auto digest = line_test_hex(good.line.hash);
    text.append(digest.begin(), digest.end());
    return sig_of([&] {
      auto s = line_test_signer().sign(line_test_bytes(text)).value();
      return std::vector<uint8_t>(s.begin(), s.end());
    }());
  }();
  // Signatures one byte too short and one too long are still valid base64 once encoded, so they
  // test the length check and not the decoder.
  auto short_signature = signature;
  short_signature.pop_back();
  auto long_signature = signature;
  long_signature.push_back(0);

  struct Case {
    const char* name;
    std::string hash, sig;
    LineCheck check;
  };
  // Changes to how the signature is written are tolerated, as long as it decodes to the same 64
  // bytes. The hash gets no such leniency: upper-case digits alone make it differ.
  const Case cases[] = {
      {"upper-case hash", upper, good.line.sig, LineCheck::HashDiffers},
      {"blanks and line breaks in the signature", good.line.hash, broken, LineCheck::Good},
      {"no padding", good.line.hash, unpadded, LineCheck::Good},
      {"- and _ alphabet", good.line.hash, url_alphabet, LineCheck::Good},
      {"a * in the signature", good.line.hash, "*" + good.line.sig, LineCheck::BadSignature},
      {"a ! in the signature", good.line.hash, good.line.sig + "!", LineCheck::BadSignature},
      {"63 bytes", good.line.hash, sig_of(short_signature), LineCheck::BadSignature},
      {"65 bytes", good.line.hash, sig_of(long_signature), LineCheck::BadSignature},
      {"signed over the raw digest", good.line.hash, digest_signature, LineCheck::BadSignature},
  };
  for (const Case& c : cases) {
    // Every row starts from a fresh copy of the good line, with only the hash and signature texts
    // replaced.
    Line line = good.line;
    line.hash = c.hash;
    line.sig = c.sig;
    // Comparing names instead of enum values makes a failure print readable text.
    EXPECT_EQ(line_check_name(verify_line(base, line, good.key)), line_check_name(c.check)) << c.name;
    // The key tested once for many lines gives every line the same verdict.
    EXPECT_EQ(line_check_name(verify_line(base, line, LineKey(good.key))), line_check_name(c.check)) << c.name;
  }
  // A signature with "+" or "/" proves the alphabet row; this line's has one.
  EXPECT_NE(url_alphabet, good.line.sig);
  // The same line signed for another account does not hold there.
  EXPECT_EQ(verify_line("base-2", good.line, good.key), LineCheck::HashDiffers);
  // A line whose key is another device's.
  const Ed25519PublicKey other_key = Ed25519Signer::generate().value().public_key();
  // The hash does not depend on the key, so it still matches and the refusal comes from the
  // signature step.
  EXPECT_EQ(verify_line(base, good.line, other_key), LineCheck::BadSignature);
  EXPECT_EQ(verify_line(base, good.line, LineKey(other_key)), LineCheck::BadSignature);
  // A key of the wrong length, and one that is no point at all, sign nothing.
  const std::vector<uint8_t> short_key(good.key.begin(), good.key.end() - 1);
  // The constructor accepts 31 bytes without an error; the wrong length shows only in sound().
  EXPECT_FALSE(LineKey(short_key).sound());
  EXPECT_EQ(verify_line(base, good.line, LineKey(short_key)), LineCheck::BadSignature);
  EXPECT_EQ(verify_line(base, good.line, LineKey(std::vector<uint8_t>(32, 0))), LineCheck::BadSignature);
}

TEST(LineHash, SameLineUnderTwoSignatureTextsIsOneLine) {
  // Signature texts are read leniently, so nothing may tell lines apart by that text: both
  // forms verify and carry the same identity, device, number and hash.
  const SignedLine first = line_test_signed("base", "dev", 3, "{}");
  Line second = first.line;
  // A line break after 40 characters and the removed padding change the text but not the 64 bytes
  // it decodes to.
  second.sig = first.line.sig.substr(0, 40) + "\n" + first.line.sig.substr(40);
  std::erase(second.sig, '=');
  ASSERT_NE(second.sig, first.line.sig);
  EXPECT_EQ(verify_line("base", first.line, first.key), LineCheck::Good);
  EXPECT_EQ(verify_line("base", second, first.key), LineCheck::Good);
  EXPECT_EQ(line_hash("base", second.device, second.n, second.prev, second.body), first.line.hash);
}

TEST(LineHash, SeparatorInAFieldIsRefused) {
  // "a|b" + "c" and "a" + "b|c" give one hashed text; a field that may hold "|" would let a
  // line of one chain stand for another.
  const std::string prev = genesis_hash("a", "b|c");
  // Both calls hash the same text: after the tag it reads a|b|c|1|, then prev and the body.
  EXPECT_EQ(line_hash("a|b", "c", 1, prev, "{}"), line_hash("a", "b|c", 1, prev, "{}"));
  EXPECT_EQ(genesis_hash("a|b", "c"), genesis_hash("a", "b|c"));

  // The hash and signature of this line are correct for its fields, so only the check for "|" in
  // the device can refuse it.
  const SignedLine forged = line_test_signed("a", "b|c", 1, "{}");
  EXPECT_EQ(verify_line("a", forged.line, forged.key), LineCheck::HashDiffers);
  // The same check covers the base, even where the line was made for exactly that base.
  const SignedLine honest = line_test_signed("a|b", "c", 1, "{}");
  EXPECT_EQ(verify_line("a|b", honest.line, honest.key), LineCheck::HashDiffers);

  Line bad_prev = line_test_signed("a", "c", 1, "{}").line;
  bad_prev.prev = "x|y";
  // Hash and signature are made again over the changed prev, which leaves its form as the only
  // thing wrong.
  bad_prev.hash = line_hash("a", bad_prev.device, 1, bad_prev.prev, bad_prev.body);
  bad_prev.sig = sign_line(line_test_signer(), bad_prev.hash).value();
  EXPECT_EQ(verify_line("a", bad_prev, line_test_signer().public_key()), LineCheck::HashDiffers);

  EXPECT_FALSE(line_field_ok("b|c"));
  EXPECT_TRUE(line_field_ok("device-7"));
}

TEST(Ed25519Strict, RefusesSmallOrderAndNonCanonicalPoints) {
  const SignedLine good = line_test_signed("base", "dev", 1, "{}");
  // The text that sign_line signs, written out so that the low-level check can be called without
  // verify_line.
  const std::string message = "tw-line1|" + good.line.hash;
  const auto signature = base64_decode_lenient(good.line.sig).value();
  // The key and signature hold as they are, before either is replaced by a refused point.
  ASSERT_TRUE(verify_ed25519(good.key, line_test_bytes(message), signature));
  for (auto [name, y] : refused_points()) {
    // An encoded point keeps y in the low 255 bits and the sign of x in the top bit, which is 0x80
    // of byte 31. Both settings must be refused for each y.
    for (uint8_t sign : {0x00, 0x80}) {
      SCOPED_TRACE(std::string(name) + (sign ? ", sign bit set" : ", sign bit clear"));
      auto point = y;
      point[31] |= sign;
      EXPECT_FALSE(ed25519_point_ok(point));
      EXPECT_FALSE(ed25519_device_key_ok(point));
      EXPECT_FALSE(verify_ed25519(point, line_test_bytes(message), signature));
      auto with_r = signature;
      // A signature is the point R in its first 32 bytes and the scalar S in the last 32. This
      // puts the refused point in the place of R and leaves S alone.
      std::copy(point.begin(), point.end(), with_r.begin());
      EXPECT_FALSE(verify_ed25519(good.key, line_test_bytes(message), with_r));
    }
  }
  EXPECT_TRUE(ed25519_point_ok(good.key));
  EXPECT_FALSE(ed25519_point_ok(std::span(good.key).first(31)));
}

// Adds the group order L to the little-endian S of a signature.
std::vector<uint8_t> with_s_plus(std::vector<uint8_t> signature, std::span<const uint8_t, 32> addend) {
  // Adds byte by byte from the lowest: 0xff + 0x01 stores 0x00 and carries 1. A valid S is below
  // L, which is just over 2^252, so the sum stays far below 2^256 and the last carry is zero.
  unsigned carry = 0;
  for (size_t i = 0; i < 32; ++i) {
    const unsigned sum = signature[32 + i] + addend[i] + carry;
    signature[32 + i] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
  return signature;
}

TEST(Ed25519Strict, RefusesSAtOrAboveTheGroupOrder) {
  const SignedLine good = line_test_signed("base", "dev", 1, "{}");
  const std::string message = "tw-line1|" + good.line.hash;
  auto signature = base64_decode_lenient(good.line.sig).value();
  // The group order L in little-endian form: 16 low bytes, 15 zero bytes, and 0x10 on top, which
  // is the 2^252 part.
  const auto order = line_test_encoding("edd3f55c1a631258d69cf7a2def9de14" + std::string(30, '0') + "10");
  auto s_equal_l = signature;
  // S equal to L is the smallest value out of range, so this tests the edge itself.
  std::copy(order.begin(), order.end(), s_equal_l.begin() + 32);
  EXPECT_FALSE(verify_ed25519(good.key, line_test_bytes(message), s_equal_l));
  // S + L is the same scalar modulo L and satisfies the same equation. Without the range check,
  // anyone could turn one signature into a second one for the same message.
  EXPECT_FALSE(verify_ed25519(good.key, line_test_bytes(message), with_s_plus(signature, order)));
  Line line = good.line;
  // The altered signature is well-formed base64 of 64 bytes and the hash is untouched, so
  // verify_line gets as far as the signature and refuses it there.
  line.sig = base64_encode(with_s_plus(signature, order));
  EXPECT_EQ(verify_line("base", line, good.key), LineCheck::BadSignature);
}

TEST(Ed25519Strict, RefusesAKeyOfMixedOrder) {
  // A key with a torsion part: a prime-order point plus a point of order 8. Whether a signature
  // holds under such a key depends on the verification rule, so the key itself is refused. The
  // signature below is made so that the library's own check accepts it.
  ASSERT_GE(sodium_init(), 0);
  std::array<uint8_t, 32> a{}, a_point{}, key{}, r{}, r_point{};
  crypto_core_ed25519_scalar_random(a.data());
  // The scalar must be used as it is. Clamping would change it, and the S computed from `a`
  // further down would no longer match the point.
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(a_point.data(), a.data()), 0);
  const auto torsion = line_test_encoding("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05");
  // The key is A + T, with A = a·B of prime order and T of order 8.
  ASSERT_EQ(crypto_core_ed25519_add(key.data(), a_point.data(), torsion.data()), 0);
  crypto_core_ed25519_scalar_random(r.data());
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(r_point.data(), r.data()), 0);

  // The verifier computes R + h·A + h·T, while S·B gives only R + h·A. The two agree when h·T
  // vanishes, so when h is a multiple of 8. About one message in eight gives such an h, and 200
  // misses in a row are practically impossible.
  for (int attempt = 0; attempt < 200; ++attempt) {
    const std::string message = "message " + std::to_string(attempt);
    std::array<uint8_t, 64> wide{};
    // h is the SHA-512 of R, the key and the message in that order, reduced modulo L, as Ed25519
    // defines it. The key hashed is the mixed one, since that is what a verifier will hash.
    crypto_hash_sha512_state state;
    crypto_hash_sha512_init(&state);
    crypto_hash_sha512_update(&state, r_point.data(), r_point.size());
    crypto_hash_sha512_update(&state, key.data(), key.size());
    crypto_hash_sha512_update(&state, line_test_bytes(message).data(), message.size());
    crypto_hash_sha512_final(&state, wide.data());
    std::array<uint8_t, 32> h{};
    crypto_core_ed25519_scalar_reduce(h.data(), wide.data());
    // h is little-endian, so its low three bits are in the first byte.
    if ((h[0] & 7) != 0) continue;  // the torsion part cancels only for h divisible by 8
    std::array<uint8_t, 32> ha{}, s{};
    crypto_core_ed25519_scalar_mul(ha.data(), h.data(), a.data());
    // S = r + h·a, the usual signing equation with the secret behind A.
    crypto_core_ed25519_scalar_add(s.data(), r.data(), ha.data());
    std::vector<uint8_t> signature(r_point.begin(), r_point.end());
    signature.insert(signature.end(), s.begin(), s.end());

    ASSERT_EQ(crypto_sign_verify_detached(signature.data(), line_test_bytes(message).data(), message.size(),
                                          key.data()),
              0);
    // The point test alone lets this key through, because it is canonical and not of small order.
    // Only the device-key test looks for the torsion part, so device keys need that one.
    EXPECT_TRUE(ed25519_point_ok(key));
    EXPECT_FALSE(ed25519_device_key_ok(key));
    EXPECT_FALSE(verify_ed25519(key, line_test_bytes(message), signature));
    EXPECT_FALSE(LineKey(key).sound());
    // Without T the same point is accepted, so the torsion part is what made the key fail.
    EXPECT_TRUE(ed25519_device_key_ok(a_point));
    // One fitting message is enough; the loop runs to its end only if none was found.
    return;
  }
  FAIL() << "no message gave a hash divisible by 8";
}

class FailingDeviceSigner final : public DeviceSigner {
 public:
  Ed25519PublicKey public_key() const override { return {}; }
  Result<Ed25519Signature> sign(std::span<const uint8_t>) const override {
    // Every signing fails with an error of its own code, message and fix, so a test can tell
    // whether it was passed on or replaced.
    return fail(EngineError::make(ErrorCode::Storage, "The keychain is locked.", "Unlock it."));
  }
};

TEST(LineHash, SigningHandsOnTheSignersError) {
  const FailingDeviceSigner signer;
  // The hash only has to be some text, since sign_line does not check it before asking the signer.
  auto line = sign_line(signer, std::string(64, 'a'));
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error().message, "The keychain is locked.");
  EXPECT_EQ(line.error().code, ErrorCode::Storage);
  auto snapshot = sign_snapshot(signer, "b", "d", 1, std::string(64, 'a'));
  ASSERT_FALSE(snapshot.has_value());
  EXPECT_EQ(snapshot.error().fix, "Unlock it.");
}

TEST(LineHash, SnapshotSignatureCoversItsText) {
  const Ed25519Signer signer = line_test_signer();
  const std::string hash = sha256_hex("{\"v\":1}");
  auto sig = sign_snapshot(signer, "base", "dev", 42, hash);
  ASSERT_TRUE(sig.has_value());
  // 64 bytes in padded base64: 63 of them fill 21 groups of four characters, and the last byte
  // takes a padded group, so 84 + 4 = 88.
  EXPECT_EQ(sig->size(), 88u);
  const auto signature = base64_decode_lenient(*sig).value();
  // Written out instead of calling snapshot_text, so a change to the tag or the field order fails
  // here.
  const std::string text = "tw-snap1|base|dev|42|" + hash;
  EXPECT_TRUE(verify_ed25519(signer.public_key(), line_test_bytes(text), signature));
  // Only the sequence number differs, 43 for 42, which shows that a snapshot signature cannot be
  // moved to another number.
  EXPECT_FALSE(verify_ed25519(signer.public_key(), line_test_bytes("tw-snap1|base|dev|43|" + hash), signature));
}

}  // namespace
}  // namespace tw::core::sync
