// The indefinite article of a generated message: a message that names an item word it was given
// ("A {} with id {} exists already.") must read "An entry", not "A entry".
#pragma once

#include <string>
#include <string_view>

namespace tw::schema {

// "an" when `word` starts with a vowel sound as the words of our messages are spoken ("an
// entry", "an attachment", "an unknown kind"), else "a" ("a tag", "a user", "a URL"). Case is
// ignored; an empty word takes "a".
std::string_view indefinite_article(std::string_view word);

// `word` after its article: "an entry"; with `capital`, as a sentence starts: "An entry".
std::string with_article(std::string_view word, bool capital = false);

}  // namespace tw::schema
