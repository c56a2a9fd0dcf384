// The shared parse of formula texts: the same result as parsing afresh, on every thread, also
// once the cache has started over.
#include "core/core-pure/formula/parsed_formulas.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/core-pure/formula/parser.h"

namespace tw::pure {
namespace {

// The tree's rendering or the refusal, and the references, of a parse.
std::string parsed_describe(const std::expected<Expr, ParseError>& tree, const std::vector<std::string>& references) {
  std::string text = tree ? expr_debug(*tree) : "error: " + tree.error().debug();
  for (const std::string& r : references) text += " | " + r;
  return text;
}

std::string fresh(std::string_view formula) {
  auto tree = parse_formula(formula);
  std::vector<std::string> references;
  if (tree) collect_references(*tree, references);
  return parsed_describe(tree, references);
}

std::string shared(std::string_view formula) {
  auto parsed = parsed_formula(formula);
  return parsed_describe(parsed->tree, parsed->references);
}

TEST(ParsedFormula, SameAsParsingAfresh) {
  const std::string too_long(kMaxFormulaBytes + 1, '1');
  const std::string_view formulas[] = {"values.a * 2 + prop(\"B b\") - values.a",
                                       "if(values.x > 1, \"hi\", prop(\"@y\"))", "1 +", "\"open", "", " 1 ", too_long};
  for (std::string_view formula : formulas) {
    EXPECT_EQ(shared(formula), fresh(formula)) << formula;
    // Asked again, the same parse is handed out.
    EXPECT_EQ(parsed_formula(formula).get(), parsed_formula(formula).get()) << formula;
  }
  // Texts are keys byte for byte: white space is not trimmed here.
  EXPECT_NE(parsed_formula("1").get(), parsed_formula(" 1").get());
}

TEST(ParsedFormula, BoundedAndStillRight) {
  auto kept = parsed_formula("values.kept + 1");
  for (size_t i = 0; i <= kMaxParsedFormulas * 2; ++i) {
    const std::string formula = "values.v" + std::to_string(i) + " * " + std::to_string(i);
    ASSERT_EQ(shared(formula), fresh(formula));
  }
  // A parse handed out before the cache started over is still whole.
  EXPECT_EQ(parsed_describe(kept->tree, kept->references), fresh("values.kept + 1"));
  EXPECT_EQ(shared("values.kept + 1"), fresh("values.kept + 1"));
}

TEST(ParsedFormula, ManyThreads) {
  std::vector<std::string> formulas;
  for (int i = 0; i < 40; ++i) {
    formulas.push_back("round(values.t" + std::to_string(i % 7) + " / " + std::to_string(i) + ", 1)");
  }
  std::vector<std::string> expected;
  for (const std::string& f : formulas) expected.push_back(fresh(f));
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (size_t i = 0; i < formulas.size(); ++i) {
          if (shared(formulas[(i + t) % formulas.size()]) != expected[(i + t) % formulas.size()]) ++wrong[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(wrong.size(), 0));
}

}  // namespace
}  // namespace tw::pure
