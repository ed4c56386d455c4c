/*
 * Builds the JSON list of tools that a client is shown, from small helpers that each return a
 * piece of JSON Schema. `tools` nests those pieces: `object_schema` wraps the arguments, `tool`
 * adds name and description, and the result is appended to the list. Locale codes and text limits
 * come from the tables in the header, so a change there reaches the schemas by itself. The schemas
 * only describe the arguments; nothing here checks a call against them.
 */
#include "workspace/mcp/tools.hpp"

#include <fmt/format.h>

namespace workspace::mcp::tools {
namespace {

using Json = nlohmann::json;

// The JSON library turns a braced list of pairs that start with a string into an object, so the
// double braces give {"type":"string"}.
Json string_schema() { return {{"type", "string"}}; }

// Works on its own copy of the schema and replaces a description that is already there.
Json described(Json schema, std::string_view description) {
  schema["description"] = description;
  return schema;
}

Json enum_schema(std::initializer_list<std::string_view> values) {
  return {{"type", "string"}, {"enum", Json(std::vector<std::string_view>(values))}};
}

// The codes keep the order of `STORE_LOCALES`, and are copied into the JSON as strings.
Json locale_schema() {
  return {{"type", "string"},
          {"enum", Json(std::vector<std::string_view>(STORE_LOCALES.begin(), STORE_LOCALES.end()))},
          {"description", "Store language code."}};
}

// For values counted from 1, such as screen positions and build numbers; 0 falls outside the
// schema.
Json integer_min1() { return {{"type", "integer"}, {"minimum", 1}}; }
Json boolean_schema() { return {{"type", "boolean"}}; }
Json array_of(Json items) { return {{"type", "array"}, {"items", std::move(items)}}; }

// `required` lists names from `properties`, but nothing here compares the two, so a renamed
// property must be changed in both places.
Json object_schema(Json properties, std::initializer_list<std::string_view> required) {
  Json schema = {{"type", "object"}, {"properties", std::move(properties)}};
  // With no required names the member is left out instead of being an empty array. Going through a
  // vector keeps a single name an array: {"project"} becomes ["project"].
  if (required.size()) schema["required"] = Json(std::vector<std::string_view>(required));
  return schema;
}

Json tool(std::string_view name, std::string_view description, Json schema) {
  return {{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
}

// Adds one property per row of the limits table: the row for keywords with 100 gives a string
// described as "At most 100 characters." The limit is only told in words, with no maxLength in the
// schema.
Json store_text_properties() {
  Json props = {{"project", string_schema()}, {"locale", locale_schema()}};
  for (auto [field, limit] : STORE_TEXT_LIMITS)
    props[std::string(field)] = described(string_schema(), fmt::format("At most {} characters.", limit));
  return props;
}

}  // namespace

// The order of the calls below is the order of the list, and the tests pick tools by position, so
// a tool put in the middle shifts the ones after it.
Json tools() {
  Json list = Json::array();
  // `Json::object()` makes `properties` an empty object, where empty braces would make it null.
  list.push_back(
      tool("list_projects",
           "The projects opened in Dravenholt, most recent first, with their app name, platform and version.",
           object_schema(Json::object(), {})));
  // `language` is a plain string here, not the enum of locale codes, so the schema itself accepts
  // any code.
  list.push_back(tool(
      "get_project",
      "Everything about one project: identity, platform, version and build numbers, languages, screens and captions "
      "per language, how full each store text field is (the text itself for the language given), the screenshots and "
      "builds made so far, store credentials, what each build still needs, and the release history.",
      object_schema(
          {{"project", string_schema()},
           {"language", described(string_schema(), "A store language code, e.g. fr-FR: its store text in full.")}},
          {"project"})));
  // Only the project is required, which lets a call send just the fields it wants changed. The
  // 30-character title and the #RRGGBB form are stated in words; the track and the release status
  // are closed lists.
  list.push_back(tool(
      "set_app", "Changes the app's identity and listing settings. Only the fields given change.",
      object_schema({{"project", string_schema()},
                     {"app_name", described(string_schema(),
                                            "Shown under the icon, and the Play title (at most 30 characters there).")},
                     {"project_slug", described(string_schema(), "The Dioxus project's lowercase name.")},
                     {"ios_bundle_id", string_schema()},
                     {"android_package", string_schema()},
                     {"support_url", described(string_schema(), "Required before App Review.")},
                     {"primary_color", described(string_schema(), "#RRGGBB, behind odd screenshots.")},
                     {"secondary_color", described(string_schema(), "#RRGGBB, behind even screenshots.")},
                     {"exempt_encryption",
                      described(boolean_schema(), "The app only uses exempt encryption (HTTPS and the like).")},
                     {"play_track", enum_schema({"internal", "alpha", "beta", "production"})},
                     {"play_release_status", enum_schema({"draft", "completed"})}},
                    {"project"})));
  // `version` and `bump` are both optional, and the schema lets a call give both or neither.
  list.push_back(
      tool("set_version", "Sets the version the stores show, or bumps it, and the build numbers the next builds use.",
           object_schema({{"project", string_schema()},
                          {"version", described(string_schema(), "e.g. 1.2.0")},
                          {"bump", enum_schema({"major", "minor", "patch"})},
                          {"ios_build_number", integer_min1()},
                          {"android_version_code", integer_min1()},
                          {"auto_increment_build",
                           described(boolean_schema(), "Raise the build number after each successful release build.")}},
                         {"project"})));
  // en-US is in the enum for `remove` too, so the schema accepts it there; the description tells
  // the assistant that it is kept.
  list.push_back(tool(
      "set_languages", "Adds or removes store languages. English (en-US) is always kept.",
      object_schema(
          {{"project", string_schema()}, {"add", array_of(locale_schema())}, {"remove", array_of(locale_schema())}},
          {"project"})));
  // The numbering rule matters when one call mixes steps. With three screens, removing 1 and
  // captioning 3 means the third screen as listed before the call, although it ends up second. A
  // caption needs its screen number and an addition its path; title and subtitle may be left out
  // of both.
  list.push_back(tool(
      "set_screens",
      "Changes one language's raw screenshots and their captions (title and subtitle drawn above each). Screens are "
      "numbered from 1 as get_project lists them before this call; captions are applied first, then removals, then "
      "additions at the end.",
      object_schema(
          {{"project", string_schema()},
           {"locale", locale_schema()},
           {"captions",
            array_of(object_schema(
                {{"screen", integer_min1()}, {"title", string_schema()}, {"subtitle", string_schema()}}, {"screen"}))},
           {"remove", array_of(integer_min1())},
           {"add", array_of(object_schema({{"path", described(string_schema(), "Absolute path of a PNG or JPEG.")},
                                           {"title", string_schema()},
                                           {"subtitle", string_schema()}},
                                          {"path"}))}},
          {"project", "locale"})));
  // The properties come from the limits table but this description names the fields by hand, so a
  // new row needs a word here as well.
  list.push_back(tool(
      "set_store_text",
      "Sets one language's store text. Only the fields given change; one over its limit is refused. description and "
      "whats_new go to both stores (Play keeps the first 500 characters of whats_new), keywords and promo_text to the "
      "App Store, short_description to Google Play. Show the user the text before saving it over theirs.",
      object_schema(store_text_properties(), {"project", "locale"})));
  list.push_back(tool(
      "generate_screenshots",
      "Draws the store-ready screenshots for every language: each screen on the primary or secondary colour under its "
      "caption, at every export size, into the project's fastlane folders. Replaces the last ones. This is the simple "
      "style; the AI style is in the Dravenholt window.",
      object_schema({{"project", string_schema()}}, {"project"})));
  // `target` is required, so there is no default build. Its three values are explained only in the
  // description, and the two must be kept in step.
  list.push_back(tool(
      "build",
      "Runs a build, as the Build step does: ios (a signed IPA for the App Store, on a Mac with Xcode), aab (a signed "
      "bundle for Google Play) or apk (for a test device). Takes several minutes. After a release build the build "
      "number goes up when auto-increment is on.",
      object_schema({{"project", string_schema()}, {"target", enum_schema({"ios", "aab", "apk"})}},
                    {"project", "target"})));
  return list;
}

}  // namespace workspace::mcp::tools
