/*
 * Dispatches a tool call by its exact name and holds the argument readers, language lookups and
 * log cut that the tools share. Quick edits run through a table of plain functions and answer at
 * once, while screenshot generation and builds are awaited as tasks. A name that matches nothing,
 * like a bad argument, comes back as an error text instead of an exception.
 */
#include "workspace/mcp/call.hpp"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <system_error>
#include <utility>

#include "project.hpp"
#include "settings.hpp"
#include "text/text.hpp"
#include "workspace/mcp/edits.hpp"
#include "workspace/steps/locales.hpp"

namespace workspace::mcp {
namespace {

constexpr const auto& kLocales = steps::LOCALES;

constexpr std::size_t kTailLines = 60;

}  // namespace

// Both parameters are taken by value because a coroutine may outlive its caller's arguments: the
// frame then owns them across each suspension.
rt::Task<Result<nlohmann::json>> call(std::string name, nlohmann::json arguments) {
  using Edit = Result<nlohmann::json> (*)(const nlohmann::json&);
  // A function fits this table only if it finishes without suspending and just reads its
  // arguments; a tool that must be awaited needs its own branch below.
  static constexpr std::array<std::pair<std::string_view, Edit>, 6> kQuick{{
      {"get_project", edits::get_project},
      {"set_app", edits::set_app},
      {"set_version", edits::set_version},
      {"set_languages", edits::set_languages},
      {"set_screens", edits::set_screens},
      {"set_store_text", edits::set_store_text},
  }};
  if (name == "list_projects") co_return list_projects();
  for (auto [tool, edit] : kQuick)
    if (name == tool) co_return edit(arguments);
  if (name == "generate_screenshots") co_return co_await edits::generate(std::move(arguments));
  if (name == "build") co_return co_await edits::run(std::move(arguments));
  co_return fail(fmt::format("no tool {}", name));
}

nlohmann::json list_projects() {
  auto entries = nlohmann::json::array();
  for (const auto& path : settings::load_settings().recent_projects) {
    std::error_code ec;
    // The error code overload does not throw, so a folder that cannot be examined is listed as
    // missing and the loop goes on to the next project.
    if (!std::filesystem::is_directory(path, ec)) {
      entries.push_back({{"project", path.string()}, {"missing", true}});
      continue;
    }
    auto [state, problem] = project::open_project_state(path);
    if (problem) {  // said as it is: a new project's empty fields would pass for the project's own
      entries.push_back({{"project", path.string()},
                         {"unreadable", fmt::format("{} could not be read: {}",
                                                    project::project_state_path(path).string(), *problem)}});
      continue;
    }
    entries.push_back({{"project", path.string()},
                       {"app_name", state.app_name},
                       {"platform", edits::platform_label(state.platform_type)},
                       {"version", state.version}});
  }
  return {{"projects", std::move(entries)}};
}

Result<std::string> text(const nlohmann::json& arguments, std::string_view name) {
  // Arguments that are JSON null or an array end in the same "is required" error as a missing
  // member.
  if (arguments.is_object()) {
    auto it = arguments.find(name);
    if (it != arguments.end() && it->is_string()) {
      auto trimmed = text::trim(it->get_ref<const std::string&>());
      // The trimmed view points into the arguments, so the answer is copied into a string of its
      // own.
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return fail(fmt::format("{} is required", name));
}

Result<std::string> known_locale(std::string_view given) {
  auto trimmed = text::trim(given);
  // Returning the table's spelling, such as "zh-Hans" for " Zh-hans ", lets callers compare codes
  // exactly from then on.
  for (auto [code, _] : kLocales)
    if (text::ascii_iequals(trimmed, code)) return std::string(code);
  // The refusal lists each code with its name, so the assistant can choose a valid one on its next
  // call.
  std::string all;
  for (auto [code, name] : kLocales) all += fmt::format("{}{} ({})", all.empty() ? "" : ", ", code, name);
  return fail(fmt::format("no language {}; Dravenholt has {}", given, all));
}

std::string_view locale_name(std::string_view code) {
  for (auto [c, name] : kLocales)
    if (c == code) return name;
  return {};
}

std::vector<std::string> tail(const std::vector<std::string>& lines) {
  // The size is compared first because stepping back 60 from the end of a shorter list would pass
  // its beginning. With 100 lines the copy starts at index 40.
  auto start = lines.size() > kTailLines ? lines.end() - kTailLines : lines.begin();
  return {start, lines.end()};
}

}  // namespace workspace::mcp
