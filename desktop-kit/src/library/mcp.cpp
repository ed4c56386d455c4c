/*
 * Turns JSON tool calls into single operations on the media library and turns the results back
 * into JSON. `call` picks a handler by name; the handler reads its arguments through the small
 * `*_arg` helpers and `required`, asks the store, and shapes the answer with `brief` or `full`.
 * Listing and calendar scan the library folder item by item and keep just what the answer needs.
 * Bad arguments to the changing tools become error texts before the store is asked to change
 * anything, while the listing ignores filters it can't read.
 */
#include "desktop_kit/library/mcp.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include "desktop_kit/library/store.hpp"
#include "text/text.hpp"

namespace desktop_kit::library::mcp {
namespace {

namespace fs = std::filesystem;
using std::chrono::year_month_day;

// The number also stands in the description of `limit` in `tools()`, so the two have to change
// together.
constexpr std::size_t kDefaultLimit = 50;

// ---- Arguments ----------------------------------------------------------------

// A text argument: a JSON string, trimmed, not blank.
std::optional<std::string> text_arg(const Json& arguments, std::string_view name) {
  // Arguments that aren't an object, such as null when a caller sends none, count as having no
  // members. The other argument readers do the same.
  if (!arguments.is_object()) return std::nullopt;
  auto it = arguments.find(name);
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  // The trimmed text is a view into the JSON value, so it is copied into a string before being
  // returned.
  auto trimmed = text::trim(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A list argument: the string elements of an array, unchanged; empty otherwise.
std::vector<std::string> list_arg(const Json& arguments, std::string_view name) {
  std::vector<std::string> out;
  if (!arguments.is_object()) return out;
  auto it = arguments.find(name);
  if (it == arguments.end() || !it->is_array()) return out;
  // Elements of another type are skipped without an error: `["walk", 3, " sea "]` gives `walk` and
  // ` sea `, spaces kept.
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// A whole number of 0 or more written without fraction or exponent, else the default.
std::size_t limit_arg(const Json& arguments) {
  if (!arguments.is_object()) return kDefaultLimit;
  auto it = arguments.find("limit");
  // The parser marks a number as unsigned only when it has no sign, fraction or exponent, so -1,
  // 1.5 and 2e0 all give the default. 0 passes and is a real limit.
  if (it == arguments.end() || !it->is_number_unsigned()) return kDefaultLimit;
  // The clamp matters where `size_t` is narrower than 64 bits: a huge limit becomes the largest
  // possible one instead of wrapping to a small one.
  return static_cast<std::size_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), SIZE_MAX));
}

// ---- Days ---------------------------------------------------------------------

// "2026-11-02" exactly: four-digit year, two-digit month and day, a real date.
std::optional<year_month_day> read_day(std::string_view s) {
  // The length is checked first, which makes the fixed positions read below valid.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  // Positions 4 and 7 are the dashes checked above. Signs and spaces fail here, so `number` sees
  // digits alone.
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  auto number = [&](std::size_t at, std::size_t len) {
    int n = 0;
    for (std::size_t i = at; i < at + len; ++i) n = n * 10 + (s[i] - '0');
    return n;
  };
  year_month_day day{std::chrono::year(number(0, 4)), std::chrono::month(static_cast<unsigned>(number(5, 2))),
                     std::chrono::day(static_cast<unsigned>(number(8, 2)))};
  // Catches dates that have the right shape but don't exist, such as 2026-02-30.
  if (!day.ok()) return std::nullopt;
  return day;
}

// Zero padding gives each day up to year 9999 the same ten-character width, so comparing two such
// texts as strings gives the order of the days. `calendar` relies on that.
std::string day_text(year_month_day day) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                     static_cast<unsigned>(day.day()));
}

// The first ten bytes of a date (its day), or the whole text when it is no
// longer or the cut would split a character.
std::string_view day_part(std::string_view date) {
  // UTF-8 continuation bytes have the top bits 10, so such a byte at index 10 means the cut would
  // fall inside a character. `2026-11-04T09:00` has a `T` there and is cut to `2026-11-04`.
  if (date.size() <= 10 || (static_cast<unsigned char>(date[10]) & 0xC0) == 0x80) return date;
  return date.substr(0, 10);
}

// The argument `name` as a day, `fallback` when absent, or the tool's message.
Result<year_month_day> day_arg(const Json& arguments, std::string_view name, year_month_day fallback) {
  // A value that isn't text counts as absent, so the number 20261102 silently gives the fallback,
  // while the text `2026-1-2` is an error.
  auto given = text_arg(arguments, name);
  if (!given) return fallback;
  if (auto day = read_day(*given)) return *day;
  return fail(fmt::format("{} is a day like 2026-11-02, not {}", name, *given));
}

// ---- Forms ----------------------------------------------------------------------

Json files_json(const std::vector<File>& files) {
  Json out = Json::array();
  for (const auto& f : files) out.push_back({{"path", f.path.string()}, {"role", role_key(f.role)}});
  return out;
}

// Adds to the brief form: `notes` is present even when empty, so a caller can tell empty notes
// from a form that omits them, and `missing` appears just when a file is gone.
Json full(const Item& item) {
  Json out = brief(item);
  out["notes"] = item.notes;
  auto missing = item.missing();
  if (!missing.empty()) {
    Json paths = Json::array();
    for (const auto& f : missing) paths.push_back(f.path.string());
    out["missing"] = std::move(paths);
  }
  return out;
}

// ---- Tools ----------------------------------------------------------------------

Result<Json> plan_media(const Json& arguments) {
  auto title = required(arguments, "title");
  if (!title) return fail(title.error());
  auto date = required(arguments, "date");
  if (!date) return fail(date.error());
  // The check covers the day alone; the rest of the text is not looked at and is handed on whole,
  // so `2026-11-04 anything` is accepted as a date.
  if (!read_day(day_part(*date)))
    return fail(fmt::format("date is a day like 2026-11-04, or 2026-11-04T09:00, not {}", *date));
  Kind kind = Kind::video;
  if (auto given = text_arg(arguments, "kind")) {
    // An unknown kind is an error here, since it would be stored; `list` merely drops the filter
    // for the same input.
    auto named = kind_of(*given);
    if (!named) return fail(named.error());
    kind = *named;
  }
  auto planned =
      library::plan(kind, *title, *date, text_arg(arguments, "notes").value_or(""), list_arg(arguments, "tags"));
  if (!planned) return fail(planned.error());
  return brief(*planned);
}

// Returns the brief form of the item that received the plan, not of the plan itself.
Result<Json> fulfil_plan(const Json& arguments) {
  auto plan = required(arguments, "plan");
  if (!plan) return fail(plan.error());
  auto id = required(arguments, "id");
  if (!id) return fail(id.error());
  auto target = library::fulfil(*plan, *id);
  if (!target) return fail(target.error());
  return brief(*target);
}

// The full form of the item just changed, or the store's failure.
Result<Json> changed(const Result<void>& outcome, const std::string& id) {
  // The store operation has already run when this is entered, as its outcome is an argument.
  // Reading the item again makes the answer show what was stored, for example tags or notes that
  // the store trimmed.
  if (!outcome) return fail(outcome.error());
  return get(Json{{"id", id}});
}

Result<Json> set_media_status(const Json& arguments) {
  auto id = required(arguments, "id");
  if (!id) return fail(id.error());
  auto key = required(arguments, "status");
  if (!key) return fail(key.error());
  // Status keys must match exactly, so `Ready` is refused, unlike kinds, which ignore case.
  auto status = Status::from_key(*key);
  if (!status) return fail(fmt::format("no status {}", *key));
  // The item is needed before the change, because whether its status may be set depends on its
  // kind and app. This also gives an unknown id its own message.
  auto item = library::get(*id);
  if (!item) return fail(fmt::format("no item {}", *id));
  // The rule needs both conditions: a Saltmerrow video can be set by hand, and so can a blog idea
  // that belongs to the library.
  if (!item->kind.is_media() && item->app == "saltmerrow")
    return fail("a post's status is Saltmerrow's: publish or schedule it there");
  return changed(library::set_status(*id, *status), *id);
}

Result<Json> set_media_tags(const Json& arguments) {
  auto id = required(arguments, "id");
  if (!id) return fail(id.error());
  // A missing `tags`, or one that isn't an array, reads as an empty list and so clears the item's
  // tags.
  return changed(library::set_tags(*id, list_arg(arguments, "tags")), *id);
}

Result<Json> set_media_notes(const Json& arguments) {
  auto id = required(arguments, "id");
  if (!id) return fail(id.error());
  // Read directly instead of through `text_arg`, which treats blank as absent. Any value that
  // isn't text leaves this empty and clears the notes.
  std::string notes;
  if (arguments.is_object())
    if (auto it = arguments.find("notes"); it != arguments.end() && it->is_string()) notes = it->get<std::string>();
  return changed(library::set_notes(*id, notes), *id);
}

Result<Json> add_media(const Json& arguments) {
  auto it = arguments.is_object() ? arguments.find("paths") : arguments.end();
  if (!arguments.is_object() || it == arguments.end() || !it->is_array())
    return fail("paths is a list of absolute paths");
  // Paths are collected first and handed over in one go, so one bad path refuses the whole call
  // and adds nothing.
  std::vector<fs::path> paths;
  for (const auto& v : *it) {
    if (!v.is_string()) continue;
    fs::path path(v.get<std::string>());
    // With an error code, a failing file check returns false instead of throwing, so an unreadable
    // path gets the same message as one that doesn't exist.
    std::error_code ec;
    if (!path.is_absolute() || !fs::is_regular_file(path, ec))
      return fail(fmt::format("{} isn't a file, as an absolute path", path.string()));
    paths.push_back(std::move(path));
  }
  // An empty list, or one with no texts in it, still reaches the store, so its failure is reported
  // even when there is nothing to add.
  auto added = library::add_files(paths);
  if (!added) return fail(added.error());
  Json items = Json::array();
  for (const auto& item : *added) items.push_back(brief(item));
  return Json{{"added", std::move(items)}};
}

// ---- Descriptions ---------------------------------------------------------------

Json string_schema() { return {{"type", "string"}}; }

// Takes the schema by value, so a shared one such as `kinds_schema()` can be given a description
// for one property alone.
Json described(Json schema, std::string_view description) {
  schema["description"] = description;
  return schema;
}

Json enum_schema(std::initializer_list<std::string_view> values) {
  // The vector makes the JSON value an array for certain; nested braces could be read as an
  // object's key and value pairs instead.
  return {{"type", "string"}, {"enum", Json(std::vector<std::string_view>(values))}};
}

Json kinds_schema() { return enum_schema({"video", "audio", "image", "blog", "social"}); }
Json statuses_schema() {
  return enum_schema({"planned", "recording", "polishing", "ready", "queued", "posted", "published"});
}
Json strings_schema() { return {{"type", "array"}, {"items", string_schema()}}; }
Json id_schema() { return described(string_schema(), "The item's id, from list_media or calendar."); }

Json tool(std::string_view name, std::string_view description, Json properties,
          std::initializer_list<std::string_view> required) {
  Json schema = {{"type", "object"}, {"properties", std::move(properties)}};
  // The key is left out, not written as an empty array, when a tool requires nothing, as with
  // `list_media` and `calendar`.
  if (required.size()) schema["required"] = Json(std::vector<std::string_view>(required));
  return {{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
}

}  // namespace

// A test compares this whole list with a stored JSON file, so a changed word, order or schema here
// needs the same change there. The names must equal those `call` compares with.
std::vector<Json> tools() {
  return {
      tool("list_media",
           "Items in the media library every Quellory app shares, newest first: takes from Glimmerock, recordings "
           "from Wendrift, posts from Saltmerrow, files added by hand and planned ideas. Each with its status, day, "
           "files, tags and the drafts it is in.",
           {{"query", described(string_schema(),
                                "Words that must all be in its title, tags, kind, status, network or file names.")},
            {"kind", kinds_schema()},
            {"status", statuses_schema()},
            {"app", enum_schema({"glimmerock", "wendrift", "saltmerrow", "library"})},
            {"limit", described({{"type", "integer"}}, "Default 50.")}},
           {}),
      tool("get_media", "One item of the media library, with its notes and which of its files are missing.",
           {{"id", id_schema()}}, {"id"}),
      tool("calendar",
           "What is planned, scheduled, made or posted each day from `from` to `to`, across the three apps: ideas, "
           "takes and recordings on the day their status last changed, posts on their planned or posted date.",
           {{"from", described(string_schema(), "A day, 2026-11-02. Default today.")},
            {"to", described(string_schema(), "A day. Default a week after from.")}},
           {}),
      tool("plan_media",
           "Puts an idea on the calendar before it is made: a video or audio to record, a post to write. Notes hold "
           "its outline or the demo's script.",
           {{"title", string_schema()},
            {"kind", described(kinds_schema(), "Default video.")},
            {"date", described(string_schema(),
                               "When it should be made or go out: 2026-11-04, or with a time, 2026-11-04T09:00.")},
            {"notes", string_schema()},
            {"tags", strings_schema()}},
           {"title", "date"}),
      tool("fulfil_plan",
           "Hands a planned idea to what was made for it (a take, a recording, a post): its notes, tags and links "
           "move there, and the idea leaves the calendar.",
           {{"plan", described(string_schema(), "The planned idea's id.")},
            {"id", described(string_schema(), "The item made for it.")}},
           {"plan", "id"}),
      tool("set_media_status",
           "Sets an item's status by hand. It stays until the work moves past it. A post's status is set by "
           "publishing or scheduling it in Saltmerrow.",
           {{"id", id_schema()}, {"status", statuses_schema()}}, {"id", "status"}),
      tool("set_media_tags", "Replaces an item's tags.", {{"id", id_schema()}, {"tags", strings_schema()}},
           {"id", "tags"}),
      tool("set_media_notes", "Replaces an item's notes: an outline, a script, what is left to do.",
           {{"id", id_schema()}, {"notes", string_schema()}}, {"id", "notes"}),
      tool("add_media",
           "Adds video, audio or picture files to the library where they are (nothing is copied), as ready. Files "
           "already in it are left out.",
           {{"paths", described(strings_schema(), "Absolute paths.")}}, {"paths"}),
  };
}

std::optional<Result<Json>> call(std::string_view name, const Json& arguments) {
  using Tool = Result<Json> (*)(const Json&);
  // The eight tools here share one signature. `list_media` stays outside the table because `list`
  // returns plain JSON and has no error case, so its result has to be wrapped.
  static constexpr std::array<std::pair<std::string_view, Tool>, 8> kTools{{
      {"get_media", get},
      {"calendar", calendar},
      {"plan_media", plan_media},
      {"fulfil_plan", fulfil_plan},
      {"set_media_status", set_media_status},
      {"set_media_tags", set_media_tags},
      {"set_media_notes", set_media_notes},
      {"add_media", add_media},
  }};
  if (name == "list_media") return Result<Json>(list(arguments));
  for (auto [tool, run] : kTools)
    if (name == tool) return run(arguments);
  return std::nullopt;
}

Json list(const Json& arguments) {
  std::optional<Kind> kind;
  // An unknown kind leaves the filter off, so `movie` lists everything rather than nothing or an
  // error. An unknown status behaves the same way.
  if (auto given = text_arg(arguments, "kind"))
    if (auto named = kind_of(*given)) kind = *named;
  std::optional<Status> status;
  if (auto given = text_arg(arguments, "status")) status = Status::from_key(*given);
  // Any text is taken as an app name and compared exactly: `Glimmerock` filters everything out,
  // while ` glimmerock ` works because the argument is trimmed.
  auto app = text_arg(arguments, "app");
  auto query = text_arg(arguments, "query").value_or("");
  const std::size_t limit = limit_arg(arguments);

  // Only the first `limit` matches in library order are kept, in a heap whose
  // top is the last of them, so memory follows the answer, not the library.
  using Placed = std::pair<Item, std::size_t>;
  // When neither item is newer they tie, and the scan position decides. That leaves no two entries
  // equal, so the heap, which doesn't preserve order among equals, still gives a repeatable
  // result.
  auto before = [](const Placed& a, const Placed& b) {
    if (newer(a.first, b.first)) return true;
    if (newer(b.first, a.first)) return false;
    return a.second < b.second;
  };
  std::vector<Placed> kept;
  std::size_t total = 0;
  auto visit = [&](Item&& item, std::size_t place) {
    if ((kind && item.kind != *kind) || (status && item.status != *status) || (app && item.app != *app)) return;
    if (!query.empty() && !item.matches(query)) return;
    // Counted before the limit is applied, so `total` gives all matches even when `limit` is 0 and
    // no items are returned.
    ++total;
    Placed placed{std::move(item), place};
    // With limit 2 and items of 11-02 and 11-03 kept, the front is the 11-02 one. An 11-04 item
    // comes before it and takes its place, while an 11-01 item is counted and dropped. The `limit
    // > 0` test keeps `front()` from being called on an empty vector.
    if (kept.size() < limit) {
      kept.push_back(std::move(placed));
      std::ranges::push_heap(kept, before);
    } else if (limit > 0 && before(placed, kept.front())) {
      // `pop_heap` moves the front to the back, where it can be overwritten; `push_heap` then
      // makes the range a heap again.
      std::ranges::pop_heap(kept, before);
      kept.back() = std::move(placed);
      std::ranges::push_heap(kept, before);
    }
  };
  // Without a library folder there is no scan, and the answer is a total of 0 with no items, not
  // an error.
  if (auto folder = dir()) scan_in(*folder, visit);
  // Sorts ascending by `before`, which puts the first item in library order at the front.
  std::ranges::sort_heap(kept, before);

  Json items = Json::array();
  for (const auto& [item, place] : kept) items.push_back(brief(item));
  return {{"total", total}, {"items", std::move(items)}};
}

Result<Json> calendar(const Json& arguments) {
  auto today = read_day(library::today());
  auto from = day_arg(arguments, "from", today.value_or(year_month_day{}));
  if (!from) return fail(from.error());
  // Counting in days carries over months and years: 2026-12-28 gives 2027-01-04. It is computed
  // even when `to` is given, but then goes unused.
  auto week_later = year_month_day{std::chrono::sys_days{*from} + std::chrono::days{7}};
  // Days near the end of year 9999 have no default end the calendar can write: the day
  // itself is fine, the week after it is not.
  if (!text_arg(arguments, "to") && week_later.year() > std::chrono::year{9999})
    return fail(
        fmt::format("from {} is out of range: without to the calendar covers a week, and its days end at 9999-12-31",
                    day_text(*from)));
  auto to = day_arg(arguments, "to", week_later);
  if (!to) return fail(to.error());
  // The range includes both ends, so equal days are fine and cover one day.
  if (*to < *from) return fail("to is before from");
  const std::string first = day_text(*from), last = day_text(*to);

  // Kept in the store's order, then by date: equal dates stay as the store lists them.
  using Placed = std::pair<Item, std::size_t>;
  std::vector<Placed> kept;
  auto visit = [&](Item&& item, std::size_t place) {
    // This view points into the item's date, so it must be used up before the item is moved away
    // in the next statement.
    auto day = day_part(item.date);
    if (!item.date.empty() && day >= first && day <= last) kept.emplace_back(std::move(item), place);
  };
  if (auto folder = dir()) scan_in(*folder, visit);
  // Dates compare as text, so `2026-11-04` comes before `2026-11-04T09:00` and undetermined times
  // lead their day. On equal dates the larger `updated` goes first, then scan order.
  std::ranges::sort(kept, [](const Placed& a, const Placed& b) {
    if (a.first.date != b.first.date) return a.first.date < b.first.date;
    if (a.first.updated != b.first.updated) return a.first.updated > b.first.updated;
    return a.second < b.second;
  });

  Json days = Json::array();
  for (const auto& [item, place] : kept) {
    auto day = day_part(item.date);
    // Sorting has put the items of a day next to each other, so comparing with the last group is
    // enough, and days without items get no entry.
    if (days.empty() || days.back()["day"].get_ref<const std::string&>() != day)
      days.push_back({{"day", day}, {"items", Json::array()}});
    days.back()["items"].push_back(brief(item));
  }
  return Json{{"from", first}, {"to", last}, {"days", std::move(days)}};
}

Result<Json> get(const Json& arguments) {
  auto id = required(arguments, "id");
  if (!id) return fail(id.error());
  auto item = library::get(*id);
  if (!item) return fail(fmt::format("no item {} (list_media gives them)", *id));
  return full(*item);
}

// Optional members appear just when they carry something, but a set and empty network is still
// shown as `""`. `has_notes` tells a caller that the full form has text worth fetching.
Json brief(const Item& item) {
  Json out = {{"id", item.id},
              {"title", item.title},
              {"kind", item.kind.key()},
              {"app", item.app},
              {"status", item.status.key()},
              {"date", item.date},
              {"files", files_json(item.files)}};
  if (item.network) out["network"] = *item.network;
  if (item.manual) out["set_by_hand"] = true;
  if (!item.tags.empty()) out["tags"] = item.tags;
  if (!item.links.empty()) {
    Json links = Json::array();
    for (const auto& l : item.links) links.push_back({{"app", l.app}, {"label", l.label}, {"open", l.target}});
    out["in"] = std::move(links);
  }
  if (item.url) out["url"] = *item.url;
  if (!item.notes.empty()) out["has_notes"] = true;
  return out;
}

Result<Kind> kind_of(std::string_view text) {
  // Returns the kind itself, so whatever case the caller used, `Blog` is stored and shown as
  // `blog`.
  for (auto k : {Kind::video, Kind::audio, Kind::image, Kind::blog, Kind::social})
    if (text::ascii_iequals(Kind(k).key(), text)) return Kind(k);
  return fail(fmt::format("kind is video, audio, image, blog or social, not {}", text));
}

Result<std::string> required(const Json& arguments, std::string_view name) {
  if (auto given = text_arg(arguments, name)) return *given;
  return fail(fmt::format("{} is required", name));
}

}  // namespace desktop_kit::library::mcp
