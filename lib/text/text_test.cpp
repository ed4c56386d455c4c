/*
 * Compares the text helpers with literal expected results. The larger tests are tables: a local
 * struct pairs an input with its expected output, and a loop sends every row through the helper,
 * printing the row's name or input when it fails. EXPECT macros are used throughout, so one
 * failing row does not hide the rows after it. The inputs are string literals, which live for the
 * whole program, so the tables and the returned views can be plain string_views. No test shares
 * state with another.
 */
#include "text/text.hpp"

#include <gtest/gtest.h>

using SV = std::vector<std::string_view>;

TEST(Lines, EndAtLineFeedsAndDropOnlyTheCarriageReturnBeforeThem) {
  struct Case {
    const char* name;
    std::string_view in;
    SV out;
  };
  // The first row names `Case` so that the braced list gets an element type; the rows after it can
  // then be bare braces.
  for (const auto& c : {
           Case{"empty", "", {}},
           {"no line feed", "a", {"a"}},
           {"final line feed adds no line", "a\n", {"a"}},
           {"blank line kept", "a\n\n", {"a", ""}},
           {"crlf", "a\r\nb\r\n", {"a", "b"}},
           {"lone cr stays", "a\rb\nc\r", {"a\rb", "c\r"}},
           {"leading blank lines", "\n\nx", {"", "", "x"}},
       })
    EXPECT_EQ(text::lines(c.in), c.out) << c.name;
}

TEST(Split, KeepsEmptyParts) {
  EXPECT_EQ(text::split("", '.'), SV{""});
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(text::split("1..2.", '.'), (SV{"1", "", "2", ""}));
}

TEST(Trim, RemovesUnicodeWhiteSpaceButNotOtherCharacters) {
  struct Case {
    std::string_view in, out;
  };
  // The lone \xC2 row matters because C2 is also the first byte of U+0085 and U+00A0 in UTF-8: the
  // trim has to judge whole characters, not single bytes.
  for (auto c : {
           Case{"  a b \t\r\n", "a b"},
           {"\u00A0\u3000x\u2009\u2028", "x"},  // no-break, ideographic, thin space, line separator
           {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not white space
           {"\xFF a \xFF", "\xFF a \xFF"},      // invalid bytes stop the trim
           {" \xC2", "\xC2"},                   // a truncated sequence at the end is not white space
           {"", ""},
           {" \u0085 ", ""},
       })
    EXPECT_EQ(text::trim(c.in), c.out) << c.in;
  EXPECT_EQ(text::trim_start("  a "), "a ");
  EXPECT_EQ(text::trim_end("  a\u00A0"), "  a");
  EXPECT_EQ(text::trim_ascii("\u00A0a "), "\u00A0a");
}

TEST(Strip, RemovesEveryRepeatAtBothEndsOnly) {
  EXPECT_EQ(text::strip("\"\"a\"b\"", '"'), "a\"b");
  EXPECT_EQ(text::strip("\"\"", '"'), "");
  // The replacement contains the text searched for, so the search has to go on after the inserted
  // part or it would never finish.
  EXPECT_EQ(text::replace_all("a\"b\"", "\"", "\\\""), "a\\\"b\\\"");
  EXPECT_EQ(text::replace_all("abc", "", "x"), "abc");
}

TEST(Utf8, ValidatesAndReplacesEachMaximalInvalidPart) {
  struct Case {
    std::string_view in;
    bool valid;
    std::string_view lossy;
  };
  // How many replacements a row gives depends on how far its bytes could still begin a valid
  // character. E2 82 could, so it counts once; after ED the second byte must be at most 9F, and
  // after F4 at most 8F, so those rows fail byte by byte. The literal "a\xFF" is split before "b"
  // because b would be read as another hex digit.
  for (auto c : {
           Case{"héllo €𝄞", true, "héllo €𝄞"},
           {"a\xFF"
            "b",
            false, "a\uFFFDb"},
           {"\xE2\x82", false, "\uFFFD"},                            // truncated 3-byte sequence: one replacement
           {"\xE2\x82x", false, "\uFFFDx"},                          // ... followed by ASCII
           {"\xC0\xAF", false, "\uFFFD\uFFFD"},                      // overlong: each byte on its own
           {"\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD"},            // surrogate
           {"\xF4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
           {"", true, ""},
       }) {
    EXPECT_EQ(text::valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(text::lossy(c.in), c.lossy) << c.in;
  }
  EXPECT_EQ(text::decode("a€"), (std::u32string{U'a', U'€'}));
  EXPECT_EQ(text::encode(U'𝄞'), "𝄞");
  EXPECT_EQ(text::encode(0xD800), "\uFFFD");
}

TEST(Utf8, FirstCharsCountsCharactersNotBytes) {
  // Seven characters here take ten bytes: é has two and € has three.
  EXPECT_EQ(text::first_chars("héllo €𝄞", 7), "héllo €");
  EXPECT_EQ(text::first_chars("a€𝄞", 9), "a€𝄞");
  EXPECT_EQ(text::first_chars("a\xFF" "b", 2), "a\uFFFD");
  EXPECT_EQ(text::first_chars("abc", 0), "");
}

TEST(Utf8, CutBytesNeverEndsInsideACharacter) {
  struct Case {
    std::string_view in;
    std::size_t max;
    std::string_view out;
  };
  // "a€b" is 1 + 3 + 1 bytes, so a limit of 3 would cut through € and falls back to 1, while 4
  // just fits.
  for (auto c : {Case{"abc", 5, "abc"}, {"abc", 2, "ab"}, {"a€b", 3, "a"}, {"a€b", 4, "a€"}, {"𝄞", 3, ""},
                 {"€", 0, ""}})
    EXPECT_EQ(text::cut_bytes(c.in, c.max), c.out) << c.in << " to " << c.max;
}

TEST(Classes, FollowUnicode) {
  for (char32_t c : {U'a', U'Z', U'é', U'ß', U'Ж', U'中', U'ª'}) EXPECT_TRUE(text::is_alphabetic(c)) << int(c);
  for (char32_t c : {U'1', U'٣', U'Ⅻ', U'½', U'²'}) EXPECT_TRUE(text::is_numeric(c)) << int(c);
  for (char32_t c : {U'_', U'-', U' ', U'!', U'€'}) EXPECT_FALSE(text::is_alphanumeric(c)) << int(c);
}

TEST(Case, MapsFullUnicodeAndAsciiSeparately) {
  EXPECT_EQ(text::to_lower("ÄÖÜ Straße ΣΑΣ"), "äöü straße σας");  // final sigma
  EXPECT_EQ(text::to_lower("İ"), "i̇");                            // one letter becomes two code points
  EXPECT_EQ(text::to_upper("straße"), "STRASSE");
  EXPECT_EQ(text::ascii_lower("AbÄ"), "abÄ");
  EXPECT_TRUE(text::ascii_iequals("AB:cd", "ab:CD"));
  EXPECT_FALSE(text::ascii_iequals("ab", "abc"));
}

TEST(Numbers, AreStrictDecimal) {
  struct Case {
    std::string_view in;
    std::optional<std::uint32_t> out;
  };
  // 4294967295 is the largest 32-bit value, so the row after it is the smallest input that
  // overflows.
  for (auto c : {
           Case{"0", 0u},
           {"+41", 41u},
           {"007", 7u},
           {"4294967295", 4294967295u},
           {"4294967296", std::nullopt},
           {"", std::nullopt},
           {"+", std::nullopt},
           {"-1", std::nullopt},
           {"++1", std::nullopt},
           {" 1", std::nullopt},
           {"1a", std::nullopt},
       })
    EXPECT_EQ(text::parse_u32(c.in), c.out) << c.in;
  EXPECT_EQ(text::parse_u64("18446744073709551615"), 18446744073709551615ull);
  EXPECT_EQ(text::parse_u64("18446744073709551616"), std::nullopt);
}
