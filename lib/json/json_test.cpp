/*
 * Feeds literal texts to the JSON readers, decoders and dumpers and checks the value that comes
 * back or a part of the error text. Most tests loop over a table of cases and print the row's name
 * or text when a check fails. Inside the loops, EXPECT lets the remaining rows run, while ASSERT
 * ends the test where the next line needs the result to be a success or a refusal. Valid texts are
 * held against nlohmann's own reader. The tests share no state, so they can run in any order.
 */
#include "json/json.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(JsonParse, AcceptsOneValueWithWhiteSpaceAround) {
  // Between them the texts put all four JSON white-space characters (space, tab, carriage return,
  // newline) around a value, and one text is a bare string at the top level.
  for (const char* text : {"{}", "  {\"a\": 1}\n", "[1, 2]", "\"x\"", "\t{\"a\": {\"b\": [{}]}}\r\n"})
    EXPECT_TRUE(json::parse(text)) << text;
}

TEST(JsonParse, RejectsWhatACarelessReaderWouldAccept) {
  struct Case {
    const char* name;
    const char* text;
    const char* says;  // a part of the error text
  };
  // Keys must be unique within one object, at any depth. In the third row the two array elements
  // may both have "k"; the refusal comes from the second element, which has it twice.
  for (auto c : {
           Case{"repeated top key", R"({"a": 1, "b": 2, "a": 3})", "repeated key \"a\""},
           Case{"repeated nested key", R"({"a": {"x": 1, "x": 1}})", "repeated key \"x\""},
           Case{"repeated key in an object in an array", R"({"r": [{"k": 1}, {"k": 1, "k": 2}]})",
                "repeated key \"k\""},
           Case{"trailing text", R"({"a": 1} x)", "parse error"},
           Case{"two values", R"({} {})", "parse error"},
           Case{"comment", "{\"a\": 1 /* no */}", "parse error"},
           Case{"empty", "", "parse error"},
           Case{"bad UTF-8 in a text", "{\"a\": \"\xff\"}", "parse error"},
           Case{"truncated", R"({"a": [1, 2)", "parse error"},
       }) {
    auto r = json::parse(c.text);
    // Stops at the first text that is wrongly accepted, because the next line reads an error that
    // only a refusal has.
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find(c.says), std::string::npos) << c.name << ": " << r.error();
  }
}

// The first text sits at the edges of the number kinds. 18446744073709551615 is the largest
// unsigned 64-bit integer; the number after it, and -9223372036854775809, one below the smallest
// signed one, become doubles in the reference.
TEST(JsonParse, ReadsWhatNlohmannReads) {
  // The reader is our own; the well-known reader is the reference for every valid text.
  const char* texts[] = {
      R"({"a": [1, -2, 3.5, -0.25e-3, 1E+2, 0, -0, 18446744073709551615, 18446744073709551616, -9223372036854775809]})",
      R"({"s": "quote \" backslash \\ slash \/ \b\f\n\r\t", "u": "\u00e9\u2713\ud83d\ude00", "raw": "é✓😀"})",
      R"([true, false, null, {}, [], [[]], {"": ""}, "\u0000"])",
      " \t\r\n{\"nested\": {\"deeper\": {\"list\": [{\"k\": 1}, {\"k\": 2}]}}} \n",
      R"("just a text")",
      "4294967295",
      // Too small for a double: JSON allows the nearest value, which is 0 or a subnormal.
      "[1e-400, -1e-400, 2.4e-324, 1e-310, 0.000000000000000000000000000000000001e-300]",
  };
  for (const char* text : texts) {
    auto ours = json::parse(text);
    ASSERT_TRUE(ours) << text << ": " << ours.error();
    // Equality alone is too weak here: nlohmann holds 1 and 1.0 to be equal, while their dumps
    // differ.
    EXPECT_EQ(*ours, json::Value::parse(text)) << text;
    EXPECT_EQ(ours->dump(), json::Value::parse(text).dump()) << text;  // same number kinds too
  }
}

TEST(JsonParse, RejectsMalformedTextWithItsPlace) {
  struct Case {
    std::string text;
    const char* says;
  };
  // Each row pins the message as well as the refusal. The place counts from 1 and names the first
  // character that does not fit: in the row with line breaks, the 2 that stands where a colon is
  // due is the seventh character of the third line.
  const Case cases[] = {
      {"01", "leading zero"},
      {"1.", "invalid number"},
      {".5", "unexpected character"},
      {"-", "invalid number"},
      {"+1", "unexpected character"},
      {"1e", "invalid number"},
      {"1e999", "out of range"},
      {"tru", "invalid literal"},
      {"nul", "invalid literal"},
      {R"("\x")", "invalid escape"},
      {R"("\u12")", "four hexadecimal digits"},
      {R"("\udc00")", "lone low surrogate"},
      {R"("\ud800")", "without its low half"},
      {R"("\ud800\u0041")", "without its low half"},
      {"\"a\nb\"", "control character"},
      {"\"abc", "unfinished text"},
      {"{\"a\" 1}", "expected ':'"},
      {"{\"a\": 1,}", "expected a key"},
      {"[1, 2,]", "unexpected character"},
      {"[1 2]", "expected ',' or ']'"},
      {"{\"a\": 1 \"b\": 2}", "expected ',' or '}'"},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "line 3, column 7"},
      {"\xef\xbb\xbf{}", "unexpected character"},  // a byte-order mark is not white space
  };
  for (const auto& c : cases) {
    auto r = json::parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().find(c.says), std::string::npos) << c.text << ": " << r.error();
  }
}

TEST(JsonParse, NestingIsBounded) {
  // Gives n arrays one inside another: nested(2) is "[[]]".
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(json::parse(nested(500)));
  // Text this deep must come back as an ordinary error result, not exhaust the stack.
  auto deep = json::parse(nested(100000));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().find("nesting too deep"), std::string::npos);
}

// The second argument is a memory budget in bytes, and a refusal carries a kind (syntax, too deep,
// too big) beside its text.
TEST(JsonParseMessage, ReadsInKeyOrderAndSaysWhichLimitARefusedTextBroke) {
  auto ok = json::parse_message(R"( {"b": [1, 18446744073709551616, 1e-400], "a": {"z": null, "y": "é"}} )", 1 << 20);
  ASSERT_TRUE(ok) << ok.error().text;
  // The expected text spells out 0.0 where the message has 1e-400, which is too small for a
  // double.
  EXPECT_EQ(*ok, nlohmann::json::parse(R"({"b": [1, 18446744073709551616, 0.0], "a": {"z": null, "y": "é"}})"));
  // The dump shows what equality would hide: "a" comes before "b" although the text has them the
  // other way round, and the tiny number is the double 0.0, not the integer 0.
  EXPECT_EQ(ok->dump(), R"({"a":{"y":"é","z":null},"b":[1,1.8446744073709552e+19,0.0]})");

  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  // Gives n empty arrays side by side in one array, with no comma before the first: many(3) is
  // "[[],[],[]]".
  auto many = [](int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += i ? ",[]" : "[]";
    return s + "]";
  };
  struct Case {
    const char* name;
    std::string text;
    std::size_t budget;
    json::Fault fault;
    const char* says;
  };
  // Budgets are chosen so that each row breaks just the limit it names. The deep text gets 1 GiB,
  // so memory is not what stops it. The million arrays take 3,000,001 bytes of text, well under
  // their 16 MiB, so it is the space for the values that runs out. The long text has 1,048,576
  // letters against a budget of 524,288 bytes.
  const Case cases[] = {
      {"repeated key", R"({"id": 1, "id": 2})", 1 << 20, json::Fault::syntax, "repeated key \"id\""},
      {"repeated nested key", R"({"p": {"a": 1, "a": 1}})", 1 << 20, json::Fault::syntax, "repeated key \"a\""},
      {"not JSON", "{", 1 << 20, json::Fault::syntax, "parse error"},
      {"byte-order mark", "\xef\xbb\xbf{}", 1 << 20, json::Fault::syntax, "unexpected character"},
      {"70,000 deep", nested(70000), std::size_t{1} << 30, json::Fault::too_deep, "nesting too deep"},
      {"a million small arrays", many(1000000), 16 << 20, json::Fault::too_big, "too much memory"},
      {"one long text", "\"" + std::string(1 << 20, 'x') + "\"", 1 << 19, json::Fault::too_big, "too much memory"},
  };
  for (const auto& c : cases) {
    auto r = json::parse_message(c.text, c.budget);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().fault, c.fault) << c.name;
    EXPECT_NE(r.error().text.find(c.says), std::string::npos) << c.name << ": " << r.error().text;
  }
  // The limit itself is still allowed: exactly kMaxDepth levels are read.
  EXPECT_TRUE(json::parse_message(nested(json::kMaxDepth), 1 << 20));
  EXPECT_TRUE(json::parse_message(many(1000), 1 << 20));
}

// The largest double is about 1.8e308, so 1e400 becomes an infinity and its digits are gone from
// the value. They can still be had from the message's text through member_text.
TEST(JsonParseMessage, ReadsANumberPastADoublesRangeAsAnInfinityWithItsTextAtHand) {
  const std::string text = R"({"id": 1e400, "low": -1E+999})";
  auto message = json::parse_message(text, 1 << 20);
  ASSERT_TRUE(message) << message.error().text;
  EXPECT_EQ((*message)["id"], std::numeric_limits<double>::infinity());
  EXPECT_EQ((*message)["low"], -std::numeric_limits<double>::infinity());
  EXPECT_EQ(json::member_text(text, "id"), "1e400");
  EXPECT_FALSE(json::parse(text)) << "the program's own files keep refusing it";
}

TEST(JsonMemberText, GivesAMembersTextAsWritten) {
  struct Case {
    const char* text;
    const char* key;
    std::optional<std::string_view> member;
  };
  const Case cases[] = {
      {R"({"id":18446744073709551616,"method":"ping"})", "id", "18446744073709551616"},
      {R"( { "method" : "ping" , "id" : 1.50e2 } )", "id", "1.50e2"},
      {R"({"params":{"id":1,"x":["}",{"id":2}]},"id":-0})", "id", "-0"},
      {R"({"a\"b":"\"id\"","i\u0064":[1, {"k": "]"}]})", "id", R"([1, {"k": "]"}])"},
      {R"({"id":"x\"y"})", "id", R"("x\"y")"},
      {R"({"method":"ping"})", "id", std::nullopt},
      {R"([{"id":1}])", "id", std::nullopt},
      {"{}", "id", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json::member_text(c.text, c.key), c.member) << c.text;
}

TEST(JsonElementTexts, GivesEachElementsTextAsWritten) {
  using Texts = std::vector<std::string_view>;
  struct Case {
    const char* text;
    std::optional<Texts> elements;
  };
  // White space around an element is dropped but kept inside it, and a comma within a string or an
  // inner array does not split. An empty array gives an empty list, which is different from
  // nullopt, the answer for a value that is no array.
  const Case cases[] = {
      {R"([{"id":18446744073709551616},{"id":"]"}])", Texts{R"({"id":18446744073709551616})", R"({"id":"]"})"}},
      {R"( [ 1.50e2 , "a,b" , [1, [2]] ,null ] )", Texts{"1.50e2", R"("a,b")", "[1, [2]]", "null"}},
      {"[ ]", Texts{}},
      {"[]", Texts{}},
      {R"({"id":1})", std::nullopt},
      {"1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json::element_texts(c.text), c.elements) << c.text;
}

TEST(JsonParse, SameKeyInSiblingObjectsIsNotRepeated) {
  // "k" occurs five times, but once in each of five objects.
  EXPECT_TRUE(json::parse(R"({"a": {"k": 1}, "b": {"k": 2}, "k": [{"k": 3}, {"k": 4}]})"));
}

TEST(JsonParseObject, RejectsOtherValues) {
  // All four are valid JSON, so they are refused for their kind. The last is a string that merely
  // contains braces.
  for (const char* text : {"[]", "1", "null", "\"{}\""}) {
    auto r = json::parse_object(text);
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().find("expected an object"), std::string::npos) << r.error();
  }
}

TEST(JsonDump, PrettyInInsertionOrderWithoutTrailingNewline) {
  json::Value v = json::Value::object();
  v["zeta"] = "z";
  v["alpha"] = json::Value::array();
  v["mid"] = json::Value::object();
  // nlohmann makes an array of such a list unless each element is itself a pair that starts with a
  // string.
  v["list"] = {1, true};
  v["none"] = nullptr;
  EXPECT_EQ(json::dump_pretty(v).value(),
            "{\n  \"zeta\": \"z\",\n  \"alpha\": [],\n  \"mid\": {},\n  \"list\": [\n    1,\n    true\n  ],\n"
            "  \"none\": null\n}");
}

TEST(JsonDump, KeepsUnicodeAndRefusesInvalidUtf8) {
  json::Value v = json::Value::object();
  v["t"] = "Übersicht ✓";
  EXPECT_EQ(json::dump_pretty(v).value(), "{\n  \"t\": \"Übersicht ✓\"\n}");
  // The byte C3 opens a two-byte character whose second byte is absent.
  v["t"] = std::string("bad \xc3");
  EXPECT_FALSE(json::dump_pretty(v));
}

TEST(JsonUtf8, ChecksWellFormedness) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The third text has characters of two, three and four bytes. C0 AF would be "/" in two bytes
  // instead of one, ED A0 80 would be U+D800, and F4 90 80 80 would be U+110000, one past the last
  // code point.
  for (const auto& c : {Case{"", true}, Case{"plain", true}, Case{"é ✓ 😀", true}, Case{"\xc3", false},
                        Case{"\xc0\xaf", false} /* overlong */, Case{"\xed\xa0\x80", false} /* surrogate */,
                        Case{"\xf4\x90\x80\x80", false} /* past U+10FFFF */, Case{"\xff", false},
                        Case{"a\xe2\x9c", false} /* cut short */})
    EXPECT_EQ(json::is_utf8(c.text), c.ok) << c.text;
}

TEST(JsonDecoders, U32AcceptsOnlyWholeNumbersInRange) {
  struct Case {
    const char* text;
    bool ok;
  };
  // The number's kind decides, not just its value: 28.0 and 1e2 are whole, but a point or an
  // exponent makes the reader store a double. 4294967295 is the largest 32-bit value, and one more
  // is refused.
  for (auto c : {Case{"0", true}, Case{"28", true}, Case{"4294967295", true}, Case{"4294967296", false},
                 Case{"-1", false}, Case{"28.0", false}, Case{"1.5", false}, Case{"1e2", false}, Case{"\"3\"", false},
                 Case{"null", false}, Case{"true", false}}) {
    auto v = json::parse(c.text).value();
    EXPECT_EQ(json::as_u32(v).has_value(), c.ok) << c.text;
  }
  EXPECT_EQ(json::as_u32(json::parse("4294967295").value()).value(), 4294967295u);
}

TEST(JsonDecoders, ContainersNameTheFaultyPlace) {
  auto v = json::parse(R"({"en-US": [["a", "b"], ["c"]]})").value();
  // Decoders are built from the inside out, and the error gives the path from the outside in: key
  // "en-US", then element 1 counted from 0, which is ["c"].
  auto r = json::map_of(json::list_of(json::pair_of(json::as_text, json::as_text)))(v);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ".en-US[1]: expected an array of two, found an array of 1");

  auto ok = json::parse(R"({"fr-FR": [["a", "b"]], "de-DE": []})").value();
  auto m = json::map_of(json::list_of(json::pair_of(json::as_text, json::as_text)))(ok).value();
  EXPECT_EQ(m.at("fr-FR").at(0), (std::pair<std::string, std::string>{"a", "b"}));
  EXPECT_TRUE(m.at("de-DE").empty());

  // A null decodes successfully to an empty optional, so it is not a fault. A value that is
  // neither null nor a path still fails, as the 3 below does.
  EXPECT_EQ(json::nullable(json::as_path)(json::Value(nullptr)).value(), std::nullopt);
  EXPECT_EQ(json::nullable(json::as_path)(json::Value("/x")).value(), std::filesystem::path("/x"));
  EXPECT_FALSE(json::nullable(json::as_path)(json::Value(3)));
}

TEST(JsonFields, FallbacksForAbsentKeysAndFirstFaultKept) {
  auto v = json::parse(R"({"name": "n", "count": "7", "flag": null, "extra": 1})").value();
  json::Fields f(v);
  EXPECT_EQ(f.get("name", json::as_text, "fallback"), "n");
  EXPECT_EQ(f.get("absent", json::as_text, "fallback"), "fallback");
  // Neither the absent key that has a fallback nor the key "extra", which nobody asks for, counts
  // as a fault.
  EXPECT_TRUE(f.ok());
  EXPECT_EQ(f.get("count", json::as_u32, 5u), 5u);  // wrong type: fallback, fault kept
  // The key is present with a null, so this is a second fault, yet the error below still tells of
  // "count", the first one.
  EXPECT_FALSE(f.get("flag", json::as_bool, false));
  EXPECT_FALSE(f.ok());
  EXPECT_EQ(f.error(), "count: expected a whole number from 0 to 4294967295, found string");
}

TEST(JsonFields, MissingRequiredKeyAndNonObject) {
  auto v = json::parse(R"({"a": 1})").value();
  json::Fields f(v);
  EXPECT_EQ(f.require("a", json::as_u32), 1u);
  EXPECT_TRUE(f.ok());
  // A missing required key gives an empty value in place of stopping, so a caller can read all its
  // fields and check ok() once at the end.
  EXPECT_EQ(f.require("b", json::as_text), "");
  EXPECT_EQ(f.error(), "missing key \"b\"");

  auto arr = json::parse("[]").value();
  // A value that is no object is a fault from the start, before any key is read, and get still
  // gives its fallback.
  json::Fields g(arr);
  EXPECT_FALSE(g.ok());
  EXPECT_EQ(g.get("a", json::as_u32, 9u), 9u);
}

TEST(JsonMembers, GiveAMemberOnlyOfAnObjectAndOfTheAskedKind) {
  const json::Value answer = json::Value::parse(R"({"id": "7", "data": [1], "n": null})");
  EXPECT_EQ(*json::string_member(answer, "id"), "7");
  EXPECT_EQ(json::array_member(answer, "data")->size(), 1u);
  // The lookups return pointers: nullptr stands for a missing member or one of the wrong kind,
  // while a JSON null that is present gives a pointer to it.
  EXPECT_TRUE(json::member(answer, "n")->is_null()) << "a member holding null is there";
  EXPECT_EQ(json::member(answer, "missing"), nullptr);
  EXPECT_EQ(json::string_member(answer, "data"), nullptr);
  EXPECT_EQ(json::array_member(answer, "id"), nullptr);
  // The array and the string both contain "id", but neither has it as a key.
  for (const auto& not_object : {json::Value::parse(R"(["id"])"), json::Value("id"), json::Value()})
    EXPECT_EQ(json::member(not_object, "id"), nullptr) << not_object.dump();
}

}  // namespace
