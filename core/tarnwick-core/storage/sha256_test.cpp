#include "core/tarnwick-core/storage/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tw::core {
namespace {

struct DigestCase {
  std::string bytes;
  std::string_view hex;
};

// The published test messages and the lengths around the 64-byte block and its 8-byte length
// field, where a padding fault shows.
std::vector<DigestCase> digest_cases() {
  return {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
}

TEST(Sha256HexTest, DigestsOfKnownMessages) {
  for (const DigestCase& c : digest_cases()) {
    EXPECT_EQ(sha256_hex(c.bytes), c.hex) << "length " << c.bytes.size();
  }
}

// The digest method is shared by every caller: threads hashing at once each get their own
// message's digest.
TEST(Sha256HexTest, ThreadsHashingAtOnceGetTheirOwnDigests) {
  const std::vector<DigestCase> cases = digest_cases();
  std::vector<int> wrong(cases.size(), 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < cases.size() - 1; ++t) {  // the million-byte case only once, below
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (sha256_hex(cases[t].bytes) != cases[t].hex) ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t + 1 < cases.size(); ++t) EXPECT_EQ(wrong[t], 0) << "length " << cases[t].bytes.size();
  EXPECT_EQ(sha256_hex(cases.back().bytes), cases.back().hex);
}

}  // namespace
}  // namespace tw::core
