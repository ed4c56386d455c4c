/*
 * Runs a table of three-way merges, each row giving the three inputs and the wanted result as JSON
 * text, and compares the parsed values. A failing row prints its name and the rest still run.
 */
#include "json/merge.hpp"

#include <gtest/gtest.h>

namespace {

// Takes the value out without a check, so the texts in the table must be valid JSON.
json::Value doc(const char* text) { return *json::parse(text); }

TEST(JsonMerge, KeepsWhatOnlyTheOtherWriterChangedAndTakesWhatThisOneChanged) {
  struct Case {
    const char* name;
    const char* base;
    const char* mine;
    const char* theirs;
    const char* merged;
  };
  // Wanted texts list the keys of `theirs` first and then those added from `mine`, the order the
  // merge leaves: `theirs` {"b": 2} plus the changed "a" gives "b", "a". Where the base has no
  // object to compare with, as for "fr" in the row where both added it, an empty one stands in and
  // each member of `mine` counts as added. Arrays are not merged by element, so the 0 that
  // `theirs` put in front is lost.
  for (auto c : {
           Case{"nothing changed here: theirs stands", R"({"a": 1, "b": 2})", R"({"a": 1, "b": 2})",
                R"({"a": 1, "b": 3})", R"({"a": 1, "b": 3})"},
           Case{"different keys", R"({"a": 1, "b": 2})", R"({"a": 5, "b": 2})", R"({"a": 1, "b": 7})",
                R"({"a": 5, "b": 7})"},
           Case{"the same key: this later write wins", R"({"a": 1})", R"({"a": 5})", R"({"a": 7})", R"({"a": 5})"},
           Case{"a key added here", R"({"a": 1})", R"({"a": 1, "n": true})", R"({"a": 2})", R"({"a": 2, "n": true})"},
           Case{"a key added there", R"({"a": 1})", R"({"a": 5})", R"({"a": 1, "t": "x"})", R"({"a": 5, "t": "x"})"},
           Case{"a key removed here", R"({"a": 1, "b": 2})", R"({"b": 2})", R"({"a": 9, "b": 3})", R"({"b": 3})"},
           Case{"a key removed there stays removed", R"({"a": 1, "b": 2})", R"({"a": 1, "b": 5})", R"({"a": 1})",
                R"({"a": 1, "b": 5})"},
           Case{"a key removed there and not changed here", R"({"a": 1, "b": 2})", R"({"a": 4, "b": 2})", R"({"b": 2})",
                R"({"b": 2, "a": 4})"},
           Case{"nested objects merge member by member", R"({"texts": {"en": {"keywords": "k", "description": "d"}}})",
                R"({"texts": {"en": {"keywords": "mine", "description": "d"}}})",
                R"({"texts": {"en": {"keywords": "k", "description": "theirs"}, "fr": {"keywords": "f"}}})",
                R"({"texts": {"en": {"keywords": "mine", "description": "theirs"}, "fr": {"keywords": "f"}}})"},
           Case{"an entry both added merges too", R"({"m": {}})", R"({"m": {"fr": {"a": 1}}})",
                R"({"m": {"fr": {"b": 2}}})", R"({"m": {"fr": {"b": 2, "a": 1}}})"},
           Case{"an array is one value", R"({"l": [1, 2]})", R"({"l": [1, 2, 3]})", R"({"l": [0, 1, 2]})",
                R"({"l": [1, 2, 3]})"},
           Case{"an array changed only there stays", R"({"l": [1], "a": 1})", R"({"l": [1], "a": 2})",
                R"({"l": [1, 9], "a": 1})", R"({"l": [1, 9], "a": 2})"},
           Case{"a value that became an object here", R"({"a": null})", R"({"a": {"x": 1}})", R"({"a": {"y": 2}})",
                R"({"a": {"y": 2, "x": 1}})"},
       }) {
    EXPECT_EQ(json::merge(doc(c.base), doc(c.mine), doc(c.theirs)), doc(c.merged)) << c.name;
  }
}

}  // namespace
