#pragma once
// The media library's nine assistant tools, served by a tool server whose
// `library` switch is on: it lists `tools()` after its own and offers every
// call to `call` first, handling itself only the names `call` does not know.
//
//   if (auto result = library::mcp::call("list_media", {{"query", "demo"}})) ...
//
// Every call reads the library afresh through the store and every change is
// one store operation; nothing is kept between calls. Runs on the caller's
// thread, one call at a time.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "desktop_kit/library/item.hpp"

namespace desktop_kit::library::mcp {

using Json = nlohmann::json;

// The nine tool descriptions, in the order an assistant sees them.
std::vector<Json> tools();
// Runs the tool `name`: its JSON value or an error text; nothing when `name`
// (compared exactly) is not one of the nine.
std::optional<Result<Json>> call(std::string_view name, const Json& arguments);

// "list_media": {"total": matches, "items": the first `limit` (default 50) brief forms, newest first}.
Json list(const Json& arguments);
// "calendar": the items of each day from `from` (default today) to `to` (default a week later).
Result<Json> calendar(const Json& arguments);
// "get_media": the full form of the item named by the argument id.
Result<Json> get(const Json& arguments);

// An item as the tools show it: no notes text, `auto`, `open` or `updated`;
// links under "in", each link's target as "open".
Json brief(const Item& item);
// The kind whose key is `text`, ignoring ASCII case, or the tool's message.
Result<Kind> kind_of(std::string_view text);
// The argument's text trimmed, or "{name} is required" when it is missing, not text or blank.
Result<std::string> required(const Json& arguments, std::string_view name);

}  // namespace desktop_kit::library::mcp
