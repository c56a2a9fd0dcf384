/*
 * Holds the importer's row ids and digests to fixed values and checks the shape of the ids. A
 * changed expected value would mean that a later import names its rows differently from an earlier
 * one.
 */
#include "core/importer/source/row_ids.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::importer {
namespace {

TEST(ImportRowIds, AreTheFixedIdsOfTheirTexts) {
  EXPECT_EQ(import_row_id("collection", "notes"), "d505c5d7-1931-8d61-98d8-b390af6c1f53");
  EXPECT_EQ(import_row_id("", ""), "d674162c-7d91-8be2-8ce7-90201834fc6e");
  EXPECT_NE(import_row_id("notes", "collection"), import_row_id("collection", "notes"));
  EXPECT_EQ(import_row_id("tag", "a/b/c"), import_row_id("tag", "a/b/c"));
}

// Index 14 opens the third group and carries the version; index 19 opens the fourth, where the
// variant bits 10 leave only 8, 9, a or b.
TEST(ImportRowIds, AreVersionEightWithTheStandardVariant) {
  const std::string long_key(100000, 'k');
  // The explicit length 2 keeps the zero byte, at which a plain literal would end.
  for (const std::string& key : {std::string("a"), std::string("b"), long_key, std::string("\0x", 2)}) {
    const std::string id = import_row_id("entry", key);
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '8') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
  }
  // A key is hashed whole: a long key and its prefix differ.
  EXPECT_NE(import_row_id("entry", long_key), import_row_id("entry", long_key.substr(0, 99999)));
}

TEST(ImportDigests, AreLowerCaseSha256) {
  EXPECT_EQ(import_sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(import_sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace tw::importer
