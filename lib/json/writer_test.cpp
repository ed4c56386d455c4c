/*
 * Holds the writer's text against `json::dump_pretty`: a parsed value is walked, each node becomes
 * the matching writer calls, and the two texts must be equal to the byte. A second test expects
 * `finish` to fail after a bad text and after a bad key.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include "json/json.hpp"

namespace {

// Writes a value through the writer, so its text can be held against nlohmann's.
void write(json::Writer& w, const json::Value& v) {
  if (v.is_object()) {
    w.begin_object();
    for (const auto& [k, item] : v.items()) {
      w.key(k);
      write(w, item);
    }
    w.end_object();
  } else if (v.is_array()) {
    w.begin_array();
    for (const auto& item : v) write(w, item);
    w.end_array();
  } else if (v.is_string()) {
    w.text(v.get_ref<const std::string&>());
  } else if (v.is_boolean()) {
    w.boolean(v.get<bool>());
  } else if (v.is_null()) {
    w.null();
  } else {
    // Whatever is left is read as an unsigned integer, so texts given to this helper must have no
    // negative or fractional numbers.
    w.number(v.get<std::uint64_t>());
  }
}

TEST(JsonWriter, WritesWhatDumpPrettyWrites) {
  const char* texts[] = {
      R"({})",
      R"([])",
      R"({"a": [], "b": {}, "c": [[], {}], "d": [{"e": null}], "n": 4294967295, "t": true, "f": false})",
      R"({"zeta": "z", "alpha": {"x": ["1", "2"], "y": {"deep": {"deeper": [0, 18446744073709551615]}}}})",
      R"(["quote \" backslash \\ slash / \b\f\n\r\t \u0001 \u001f \u007f", "é ✓ 😀", ""])",
  };
  for (const char* text : texts) {
    auto v = json::parse(text).value();
    json::Writer w;
    write(w, v);
    EXPECT_EQ(std::move(w).finish().value(), json::dump_pretty(v).value()) << text;
  }
}

TEST(JsonWriter, RefusesTextsThatAreNotUtf8) {
  json::Writer w;
  w.begin_object();
  w.key("good");
  w.text("fine");
  w.key("bad");
  // C3 needs a continuation byte after it and "(" is none. The calls that follow work as usual;
  // the fault shows only in `finish`.
  w.text("\xc3(");
  w.end_object();
  EXPECT_FALSE(std::move(w).finish());

  json::Writer k;
  k.begin_object();
  k.key("\xff");
  k.null();
  k.end_object();
  EXPECT_FALSE(std::move(k).finish());
}

}  // namespace
