/*
 * Fetches a notice from the download server, decides whether this app should show it, and keeps
 * the ids the user has dismissed in a JSON file. `fetch` drives the rest: it asks `get` for the
 * app's own address and then the general one, and passes the first notice that parses to `for_app`
 * with the stored ids. `parse` reports why a body is no notice, but `get` and `fetch` reduce every
 * failure to an empty result.
 */
#include "desktop_kit/notice.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "desktop_kit/app.hpp"
#include "desktop_kit/http.hpp"
#include "desktop_kit/json_record.hpp"
#include "desktop_kit/maker.hpp"
#include "text/text.hpp"

namespace desktop_kit::notice {
namespace {

using namespace std::chrono_literals;
namespace jr = json_record;

// All or nothing: a single item that is not a text rejects the whole list. Both "apps" and the
// dismissed file are read this way.
Result<std::vector<std::string>> text_list(const jr::Value& v) {
  if (v.kind != jr::Value::Kind::Array) return fail("invalid type: expected a sequence");
  std::vector<std::string> out;
  for (const auto& item : v.items) {
    auto t = jr::as_text(item);
    if (!t) return fail(t.error());
    out.push_back(std::move(*t));
  }
  return out;
}

}  // namespace

Result<Notice> parse(std::string_view body) {
  auto doc = jr::parse(body);
  if (!doc) return fail(doc.error());
  auto f = jr::fields(*doc, {"id", "text", "url", "link_text", "apps"});
  if (!f) return fail(f.error());
  auto id = jr::required_text(*f, "id");
  if (!id) return fail(id.error());
  auto text = jr::required_text(*f, "text");
  if (!text) return fail(text.error());
  auto url = jr::optional_text(*f, "url", true);
  if (!url) return fail(url.error());
  auto link_text = jr::optional_text(*f, "link_text", true);
  if (!link_text) return fail(link_text.error());
  Notice out{.id = std::move(*id),
             .text = std::move(*text),
             .url = std::move(*url),
             .link_text = std::move(*link_text),
             .apps = std::nullopt};
  // Null is treated like a missing member and leaves `apps` unset, meaning every app. An empty
  // array is kept as an empty list, which `for_app` matches to no app.
  if (auto it = f->find("apps"); it != f->end() && it->second->kind != jr::Value::Kind::Null) {
    auto apps = text_list(*it->second);
    if (!apps) return fail(apps.error());
    out.apps = std::move(*apps);
  }
  return out;
}

std::optional<Notice> for_app(Notice notice, std::string_view app_id, std::string_view name,
                              const std::vector<std::string>& dismissed) {
  // `notice` was taken by value, so the replacements below change only this copy.
  if (notice.apps && std::ranges::find(*notice.apps, app_id) == notice.apps->end()) return std::nullopt;
  if (std::ranges::find(dismissed, notice.id) != dismissed.end()) return std::nullopt;
  notice.text = text::replace_all(notice.text, "{app}", name);
  // The link button's label is read beside the text: "Read {app}" names the app too.
  if (notice.link_text) notice.link_text = text::replace_all(*notice.link_text, "{app}", name);
  return notice;
}

rt::Task<std::optional<Notice>> get(std::string url) {
  // Has to come before the request, both to keep a refused address from being contacted and
  // because `url` is moved away in the next step.
  if (!maker::may_request(url)) co_return std::nullopt;
  auto body = co_await http::get_ok(std::move(url), "notice", 5s);
  if (!body) co_return std::nullopt;
  auto notice = parse(*body);
  if (!notice) co_return std::nullopt;
  co_return std::move(*notice);
}

rt::Task<std::optional<Notice>> fetch() {
  // Only the presence of the variable counts; even a value of 0 switches notices off.
  if (std::getenv("DISABLE_UPDATE_CHECK")) co_return std::nullopt;
  if (!app::APP.get()) co_return std::nullopt;
  const std::string origin = maker::download_origin();
  std::string own = origin + "/downloads/" + std::string(app::id()) + "/notice.json";
  std::string general = origin + "/downloads/notice.json";
  auto notice = co_await get(std::move(own));
  // The general notice is asked for only when the first attempt gave none. An own notice that
  // `for_app` then drops, for example because it was dismissed, does not lead to the general one.
  if (!notice) notice = co_await get(std::move(general));
  if (!notice) co_return std::nullopt;
  co_return for_app(std::move(*notice), app::id(), app::name(), dismissed_ids());
}

std::optional<std::filesystem::path> dismissed_path() {
  auto config = paths::config_dir();
  if (!config) return std::nullopt;
  return *config / "quellory" / "dismissed-notices.json";
}

std::vector<std::string> dismissed_ids() {
  auto path = dismissed_path();
  if (!path) return {};
  auto content = files::read(*path);
  if (!content) return {};
  auto doc = jr::parse(*content);
  if (!doc) return {};
  auto ids = text_list(*doc);
  return ids ? std::move(*ids) : std::vector<std::string>{};
}

void dismiss(const std::string& id) {
  // The file is rewritten as a whole, so the old ids are read first: ["n1"] becomes ["n1","n2"].
  auto ids = dismissed_ids();
  if (std::ranges::find(ids, id) != ids.end()) return;
  ids.push_back(id);
  auto path = dismissed_path();
  if (!path) return;
  (void)files::create_dirs(path->parent_path());
  (void)files::write_atomic(*path, nlohmann::json(ids).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace desktop_kit::notice
