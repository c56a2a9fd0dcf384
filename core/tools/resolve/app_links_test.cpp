/*
 * Checks link reading at three levels: a table of texts through read_link_in_text, the written
 * UUID forms, and the argument readers with their exact refusal wording. The three sample ids
 * differ only in their last digit (b, c, d), so a reader that mixes up entry, collection and view
 * shows as a wrong id. Table cases compare whole LinkTarget values, so id, collection id and kind
 * must all agree.
 */
#include "core/tools/resolve/app_links.h"

#include <gtest/gtest.h>

namespace tw::tools {
namespace {

constexpr std::string_view kE = "0190a5b2-7c3d-7e4f-8a1b-2c3d4e5f6a7b";
constexpr std::string_view kC = "0190a5b2-7c3d-7e4f-8a1b-2c3d4e5f6a7c";
constexpr std::string_view kV = "0190a5b2-7c3d-7e4f-8a1b-2c3d4e5f6a7d";

// The cast to unsigned char matters because std::toupper is undefined for negative char values.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// An empty want means the text must be read as holding no link at all.
struct LinkCase {
  std::string text;
  std::optional<LinkTarget> want;
};

// The near misses pin the limits: a slash after the id, a foreign host, an unknown prefix or round
// brackets give nothing, while angle brackets with a full stop after them still read. With two
// view parameters the first one decides, so "view=nope" leaves a plain collection link.
TEST(AppLinks, ReadsEveryFormAndRefusesNearMisses) {
  std::string e(kE), c(kC), v(kV);
  auto entry = LinkTarget{e, std::nullopt, LinkKind::Entry};
  auto collection = LinkTarget{c, std::nullopt, LinkKind::Collection};
  auto view = LinkTarget{v, c, LinkKind::View};
  auto unstated = LinkTarget{e, std::nullopt, LinkKind::Unstated};
  std::vector<LinkCase> cases = {
      {e, unstated},
      {"  " + upper(e) + " ", unstated},
      {"tarnwick://entry/" + upper(e), entry},
      {"TARNWICK://Collections/" + c + "?view=" + v + "#top", view},
      {"tarnwick:entry/" + e, entry},
      {"tarnwick://entry/" + e + "/", std::nullopt},
      {"tarnwick://global-collections/" + c, collection},
      {"http://localhost:5173/entry/" + e, entry},
      {"https://127.0.0.1/collections/" + c, collection},
      {std::string(kWebAppAddress) + "/entry/" + e, entry},
      {"https://example.com/entry/" + e, std::nullopt},
      {"entry: " + e, entry},
      {"Entry:" + e, entry},
      {"id:" + e, unstated},
      {"view:" + v, LinkTarget{v, std::nullopt, LinkKind::View}},
      {"ref:" + e, std::nullopt},
      {"<tarnwick://entry/" + e + ">.", entry},
      {"(tarnwick://entry/" + e + ").", std::nullopt},
      {"tarnwick://collections/" + c + "?a=1&view=" + v, view},
      {"tarnwick://collections/" + c + "?view=nope&view=" + v, collection},
      {"tarnwick://people/" + e, std::nullopt},
      {"Tarnwick page id:" + e, entry},
      {"Tarnwick collection id:" + c, collection},
      {"Tarnwick page " + e, std::nullopt},
      {"see tarnwick://entry/" + e + " please", entry},
      {"", std::nullopt},
      {"Morning run", std::nullopt},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(read_link_in_text(tc.text), tc.want) << tc.text;
  }
}

TEST(AppLinks, UuidFormsBecomeTheHyphenatedLowerCaseId) {
  std::string e(kE);
  std::string plain;
  for (char ch : e) {
    if (ch != '-') plain.push_back(ch);
  }
  for (std::string form : {e, upper(e), plain, "{" + upper(e) + "}", "urn:uuid:" + e, "URN:UUID:" + upper(e)}) {
    EXPECT_EQ(any_uuid_form(form), e) << form;
  }
  EXPECT_EQ(canonical_uuid(plain), std::nullopt);
  EXPECT_EQ(any_uuid_form("{" + e), std::nullopt);
  // Still 36 characters long, but the hyphens sit one place early and the last character is no hex
  // digit.
  EXPECT_EQ(any_uuid_form(e.substr(1) + "g"), std::nullopt);
}

TEST(AppLinks, ArgumentReadersRefuseTheWrongKind) {
  std::string e(kE), c(kC), v(kV);
  auto as_collection = collection_id_from_link("tarnwick://entry/" + e);
  // Stops the test here on success, since the lines below read error().
  ASSERT_FALSE(as_collection);
  EXPECT_EQ(as_collection.error().code, ErrorCode::Invalid);
  EXPECT_EQ(as_collection.error().message, "\"" + e + "\" names an entry, not a collection.");
  EXPECT_EQ(as_collection.error().fix, "Pass it as entry (read, update_entry), or pass the collection's name or id.");

  EXPECT_EQ(collection_id_from_link("tarnwick://collections/" + c + "?view=" + v).value(), c);
  // No path means no collection to give, so the view's own id comes back.
  EXPECT_EQ(collection_id_from_link("view:" + v).value(), v);
  // Success with an empty optional means "no link", which is distinct from a refusal.
  EXPECT_EQ(collection_id_from_link("Runs").value(), std::nullopt);

  auto as_entry = check_entry_link("tarnwick://collections/" + c + "?view=" + v);
  ASSERT_FALSE(as_entry);
  EXPECT_EQ(as_entry.error().message, v + " names a view, not an entry.");
  EXPECT_EQ(as_entry.error().fix,
            "Pass it as collection (describe_collection, query_entries), or pass an entry's title or id.");
  EXPECT_EQ(check_entry_link("collection:" + c).error().message, c + " names a collection, not an entry.");
  EXPECT_EQ(check_entry_link(e).value(), e);
  EXPECT_EQ(check_entry_link("Morning run").value(), std::nullopt);

  // On the same link collection_id_from_link gives the collection; this reader gives the view.
  EXPECT_EQ(id_from_link_or_text("tarnwick://collections/" + c + "?view=" + v), v);
  EXPECT_EQ(id_from_link_or_text("  some id "), "some id");
}

}  // namespace
}  // namespace tw::tools
