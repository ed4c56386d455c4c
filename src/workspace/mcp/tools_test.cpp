/*
 * Pins the tool catalogue that clients see: first the names, order and required arguments, then
 * the exact JSON of chosen properties. Both tests build the list anew and reach tools by position,
 * so a reordering shows up in both. Wording and limits are compared as text, so a deliberate
 * change to them has to be made here too.
 */
#include "workspace/mcp/tools.hpp"

#include <gtest/gtest.h>

using nlohmann::json;

TEST(ToolCatalogue, ListsTheNineToolsInOrderWithTheirRequiredArguments) {
  auto list = workspace::mcp::tools::tools();
  ASSERT_EQ(list.size(), 9u);
  struct Row {
    const char* name;
    const char* required;  // as JSON, or null for no member
  } rows[] = {{"list_projects", nullptr},
              {"get_project", R"(["project"])"},
              {"set_app", R"(["project"])"},
              {"set_version", R"(["project"])"},
              {"set_languages", R"(["project"])"},
              {"set_screens", R"(["project","locale"])"},
              {"set_store_text", R"(["project","locale"])"},
              {"generate_screenshots", R"(["project"])"},
              {"build", R"(["project","target"])"}};
  for (std::size_t i = 0; i < 9; ++i) {
    // A const JSON value must hold the key that `[]` asks for, so the missing `required` below is
    // tested with `contains`.
    const auto& schema = list[i]["inputSchema"];
    EXPECT_EQ(list[i]["name"], rows[i].name);
    EXPECT_EQ(schema["type"], "object");
    if (rows[i].required) {
      EXPECT_EQ(schema["required"], json::parse(rows[i].required)) << rows[i].name;
      // Compares the whole schema, so even a description added to `project` would fail here.
      EXPECT_EQ(schema["properties"]["project"], json::parse(R"({"type":"string"})")) << rows[i].name;
    } else {
      EXPECT_FALSE(schema.contains("required"));
      EXPECT_EQ(schema["properties"], json::object());
    }
  }
  EXPECT_EQ(list, workspace::mcp::tools::tools());  // the same every time
}

TEST(ToolCatalogue, SchemasCarryTheExactTextsAndBounds) {
  auto list = workspace::mcp::tools::tools();
  // Gives a copy of the tool's properties. A misspelt key yields null here instead of an error,
  // and the comparison then fails on "null".
  auto props = [&](int i) { return list[i]["inputSchema"]["properties"]; };
  // `dump` writes object members in key order and without spaces, so description comes before enum
  // and type whatever order the code gave them. The codes are an array and keep the table's order.
  const char* locale =
      R"({"description":"Store language code.","enum":["ar-SA","en-US","fr-FR","hi","id","ms","sq","tr","ur","zh-Hans"],"type":"string"})";
  EXPECT_EQ(props(4)["add"]["items"].dump(), locale);
  EXPECT_EQ(props(5)["locale"].dump(), locale);
  EXPECT_EQ(props(6)["locale"].dump(), locale);
  EXPECT_EQ(props(1)["language"].dump(),
            R"({"description":"A store language code, e.g. fr-FR: its store text in full.","type":"string"})");
  EXPECT_EQ(props(6)["keywords"].dump(), R"({"description":"At most 100 characters.","type":"string"})");
  EXPECT_EQ(props(6)["short_description"].dump(), R"({"description":"At most 80 characters.","type":"string"})");
  EXPECT_EQ(props(3)["ios_build_number"].dump(), R"({"minimum":1,"type":"integer"})");
  EXPECT_EQ(props(5)["remove"]["items"].dump(), R"({"minimum":1,"type":"integer"})");
  EXPECT_EQ(
      props(5)["captions"]["items"].dump(),
      R"({"properties":{"screen":{"minimum":1,"type":"integer"},"subtitle":{"type":"string"},"title":{"type":"string"}},"required":["screen"],"type":"object"})");
  // The prefix is exactly 15 characters long. `tool` gives the name first, yet description leads
  // once the keys are sorted.
  EXPECT_EQ(list[0].dump().substr(0, 15), R"({"description":)");  // members in key order
}
