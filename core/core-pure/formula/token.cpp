/*
 * Splits a formula text into tokens, each carrying the character position where it starts. The
 * text is first decoded into code points, so positions count characters and not bytes. A loop then
 * skips blanks and picks a reader by the first character: number, string, word or punctuation.
 * Every reader starts at the shared cursor and leaves it just past what it consumed. The first
 * error ends the run and discards the tokens gathered so far; success always ends with an Eof
 * token.
 */
#include "core/core-pure/formula/token.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "core/platform/utf8.h"
#include "core/schema/unicode_text.h"

namespace tw::pure {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

std::vector<char32_t> split_characters(std::string_view text) {
  std::vector<char32_t> chars;
  // A character takes at least one byte, so the byte length is an upper bound and the vector never
  // has to grow.
  chars.reserve(text.size());
  while (!text.empty()) {
    if (auto c = schema::decode_utf8(text)) {
      chars.push_back(*c);
    } else {
      // A byte that does not decode becomes one replacement character and is stepped over, so the
      // loop always advances and later positions still count it.
      chars.push_back(kReplacement);
      text.remove_prefix(1);
    }
  }
  return chars;
}

Token make_token(TokenKind kind, size_t position, std::string text = {}) {
  Token t;
  t.kind = kind;
  t.position = position;
  t.text = std::move(text);
  return t;
}

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool starts_word(char32_t c) { return is_letter(c) || c == '_'; }
bool continues_word(char32_t c) { return starts_word(c) || is_digit(c); }
// Narrower than continues_word on purpose: a capital is read as part of the key and then refused
// with a message that quotes the whole key.
bool is_key_char(char32_t c) { return (c >= 'a' && c <= 'z') || is_digit(c) || c == '_'; }

// Reads the decimal literal (digits, optionally "." and digits) as the nearest double; a literal
// beyond the float range is infinity, one below its smallest step is 0.
double decimal_value(std::string_view digits) {
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  (void)end;
  // from_chars reports too large and too small alike and leaves `value` untouched, so the digits
  // decide. A non-zero digit before the point means too large. Without a point, find gives npos,
  // which is greater than any index, so a 1 followed by 400 zeros also counts as too large; a long
  // "0.000...1" gives 0.
  if (ec == std::errc::result_out_of_range) {
    bool big = digits.find_first_of("123456789") < digits.find('.');
    return big ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return value;
}

class Tokenizer {
 public:
  // The characters are copied, so the tokenizer does not depend on the formula view afterwards.
  explicit Tokenizer(std::string_view formula) : chars_(split_characters(formula)) {}

  std::expected<std::vector<Token>, ParseError> run() {
    std::vector<Token> tokens;
    while (true) {
      while (pos_ < chars_.size() && is_space(chars_[pos_])) ++pos_;
      if (pos_ >= chars_.size()) break;
      auto token = next();
      if (!token) return std::unexpected(std::move(token.error()));
      tokens.push_back(std::move(*token));
    }
    // Placed one past the last character, so an error about a formula that ends too early can
    // point there.
    tokens.push_back(make_token(TokenKind::Eof, chars_.size()));
    return tokens;
  }

 private:
  static bool is_space(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  // Past the end this gives 0, which is no digit, letter, blank or operator, so callers can look
  // ahead without checking bounds.
  char32_t at(size_t i) const { return i < chars_.size() ? chars_[i] : 0; }

  // The narrowing cast loses nothing because callers pass only runs of ASCII letters, digits,
  // underscores and a decimal point.
  std::string ascii_run(size_t from, size_t to) const {
    std::string s;
    for (size_t i = from; i < to; ++i) s += static_cast<char>(chars_[i]);
    return s;
  }

  size_t word_end(size_t from) const {
    while (from < chars_.size() && continues_word(chars_[from])) ++from;
    return from;
  }

  static std::unexpected<ParseError> fail(std::string message, size_t position) {
    return std::unexpected(ParseError{std::move(message), position});
  }

  // Expects the cursor on a character that is not blank, as run() ensures. A minus sign is never
  // part of a number; it becomes its own token.
  std::expected<Token, ParseError> next() {
    const size_t start = pos_;
    const char32_t c = chars_[pos_];
    if (is_digit(c)) return number(start);
    if (c == '"') return string(start);
    if (starts_word(c)) return word(start);
    return punctuation(start);
  }

  std::expected<Token, ParseError> number(size_t start) {
    while (is_digit(at(pos_))) ++pos_;
    // The point is taken only when a digit follows it. `1.` therefore gives the number 1, and the
    // point left over is then refused as an unexpected character.
    if (at(pos_) == '.' && is_digit(at(pos_ + 1))) {
      ++pos_;
      while (is_digit(at(pos_))) ++pos_;
    }
    Token t = make_token(TokenKind::Number, start);
    t.number = decimal_value(ascii_run(start, pos_));
    return t;
  }

  std::expected<Token, ParseError> string(size_t start) {
    std::string text;
    ++pos_;
    while (pos_ < chars_.size()) {
      char32_t c = chars_[pos_++];
      if (c == '"') return make_token(TokenKind::String, start, std::move(text));
      // Only n and t have a special meaning; any other escaped character stands for itself, which
      // is how a quote or a backslash gets into a string.
      if (c == '\\') {
        // A backslash as the very last character has nothing to escape, so the string counts as
        // unterminated.
        if (pos_ >= chars_.size()) break;
        char32_t e = chars_[pos_++];
        platform::append_utf8(text, e == 'n' ? U'\n' : e == 't' ? U'\t' : e);
        continue;
      }
      platform::append_utf8(text, c);
    }
    // Reported at the opening quote, since the cursor is already at the end of the text.
    return fail("Unterminated string literal", start);
  }

  std::expected<Token, ParseError> word(size_t start) {
    pos_ = word_end(start);
    std::string name = ascii_run(start, pos_);
    // Without a point, any word is an Ident, the logical words `and`, `or` and `not` included.
    if (at(pos_) != '.') return make_token(TokenKind::Ident, start, std::move(name));

    ++pos_;
    const size_t key_start = pos_;
    // The key may begin with a digit, as in `values.7day`, because word_end does not apply the
    // stricter rule for a first character.
    pos_ = word_end(pos_);
    std::string key = ascii_run(key_start, pos_);
    if (key.empty()) return fail(must_name_property_message(name), start);

    // A person who writes `values.sleep score` means a display name: gather the words that
    // follow so that the message can suggest the right form. The logical words end the run, so
    // `values.a and values.b` stays two references.
    std::string spaced = key;
    // Set once at least one further word has joined the key; from then on the reference can only
    // be refused.
    bool gathered = false;
    while (true) {
      // Probes ahead with a separate index, so the cursor stays right behind the key when no word
      // follows, as in `values.a + 1`. Only blanks and tabs are crossed; a line break ends the
      // run.
      size_t p = pos_;
      while (at(p) == ' ' || at(p) == '\t') ++p;
      if (p == pos_ || !starts_word(at(p))) break;
      size_t end = word_end(p);
      std::string more = ascii_run(p, end);
      if (more == "and" || more == "or" || more == "not") break;
      spaced += ' ';
      spaced += more;
      gathered = true;
      pos_ = end;
    }
    // Tested before the key's own characters, so `values.Sleep score` is answered with prop("Sleep
    // score") and not with the first word alone.
    if (gathered) {
      return fail(fmt::format("{}.{} is not a property key — keys have no spaces; use {} to reference a name "
                              "with spaces",
                              name, spaced, prop_form(spaced)),
                  start);
    }
    for (char k : key) {
      if (!is_key_char(static_cast<unsigned char>(k))) {
        return fail(fmt::format("{}.{} is not a property key — keys are lowercase letters, digits and _ only; "
                                "use {} for a display name",
                                name, key, prop_form(key)),
                    start);
      }
    }
    Token t = make_token(TokenKind::Ref, start, std::move(key));
    // The word before the point is not checked here; it travels with the token, beside the key
    // held in `text`.
    t.name_space = std::move(name);
    return t;
  }

  std::expected<Token, ParseError> punctuation(size_t start) {
    // Consumes one character at once; the two-character operators step over their second one
    // below.
    const char32_t c = chars_[pos_++];
    auto token = [&](TokenKind kind) { return make_token(kind, start); };
    switch (c) {
      case '(':
        return token(TokenKind::LParen);
      case ')':
        return token(TokenKind::RParen);
      case ',':
        return token(TokenKind::Comma);
      case '+':
        return token(TokenKind::Plus);
      case '-':
        return token(TokenKind::Minus);
      case '*':
        return token(TokenKind::Star);
      case '/':
        return token(TokenKind::Slash);
      case '%':
        return token(TokenKind::Percent);
      case '<':
      case '>': {
        bool with_eq = at(pos_) == '=';
        if (with_eq) ++pos_;
        if (c == '<') return token(with_eq ? TokenKind::Le : TokenKind::Lt);
        return token(with_eq ? TokenKind::Ge : TokenKind::Gt);
      }
      case '=':
      case '!':
        // `=` and `!` exist only as the start of `==` and `!=`. Alone they leave the switch and
        // are refused like an unknown character.
        if (at(pos_) == '=') {
          ++pos_;
          return token(c == '=' ? TokenKind::EqEq : TokenKind::NotEq);
        }
        break;
      default:
        break;
    }
    std::string ch;
    platform::append_utf8(ch, c);
    return fail(fmt::format("Unexpected character \"{}\"", ch), start);
  }

  std::vector<char32_t> chars_;
  size_t pos_ = 0;
};

}  // namespace

std::string_view token_display_name(TokenKind kind) {
  // Indexed by the numeric value of TokenKind, so a kind added or moved there needs the same
  // change here.
  static constexpr std::string_view kNames[] = {"number", "string", "ident", "ref", "(", ")",  ",", "+",  "-",  "*",
                                                "/",      "%",      "==",    "!=",  "<", "<=", ">", ">=", "eof"};
  return kNames[static_cast<size_t>(kind)];
}

std::expected<std::vector<Token>, ParseError> tokenize_formula(std::string_view formula) {
  return Tokenizer(formula).run();
}

std::string prop_form(std::string_view name) { return fmt::format("prop(\"{}\")", name); }

std::string must_name_property_message(std::string_view word) {
  return fmt::format("`{0}` must name a property — write {0}.<key>, or {1} for a name with spaces", word,
                     prop_form("Some Name"));
}

}  // namespace tw::pure
