#pragma once
// The maker's notices: a short message published on the download server, one file
// per app or one for every app, fetched once per run and shown in the banner strip
// until the user dismisses it for good. Dismissed ids are kept in
// "quellory/dismissed-notices.json" in the user's configuration folder.
//
//   if (auto n = co_await desktop_kit::notice::fetch()) show(*n);
//   desktop_kit::notice::dismiss(n->id);
//
// Every failure is quiet: no notice, an empty dismissed list, nothing stored.
// `fetch` and `get` run on the async runtime; the file functions block briefly and
// belong on the main thread (only the window uses the file).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "rt/rt.hpp"

namespace desktop_kit::notice {

struct Notice {
  std::string id;
  std::string text;  // "{app}" stands for the app's display name
  std::optional<std::string> url;
  std::optional<std::string> link_text;
  std::optional<std::vector<std::string>> apps;  // absent: meant for every app
  bool operator==(const Notice&) const = default;
};

// The notice to show in this app now: the app's own, else the general one, when it
// is meant for this app and not dismissed; none when `DISABLE_UPDATE_CHECK` is set.
rt::Task<std::optional<Notice>> fetch();

// The notice at one address (https, or http to this computer).
rt::Task<std::optional<Notice>> get(std::string url);

// Reads a notice: "missing field `{}`", "duplicate field `{}`" or a type error when
// it is none. "url", "link_text" and "apps" may be null.
Result<Notice> parse(std::string_view body);

// The notice when `apps` names `app_id` (or is absent) and its id is not in
// `dismissed`, with every "{app}" in its text and its link text replaced by `name`.
std::optional<Notice> for_app(Notice notice, std::string_view app_id, std::string_view name,
                              const std::vector<std::string>& dismissed);

std::optional<std::filesystem::path> dismissed_path();
std::vector<std::string> dismissed_ids();
// Adds `id` to the dismissed list (the file is left alone when it is already there).
void dismiss(const std::string& id);

}  // namespace desktop_kit::notice
