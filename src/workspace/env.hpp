#pragma once
// A project's variable lookup: its `.env` files (through `settings::load_env`,
// `fastlane/.env` winning over `.env`), else the process environment.
//
//   auto env = workspace::env_lookup(dir);
//   if (auto id = env.get("APP_STORE_CONNECT_API_KEY_KEY_ID")) use(*id);
//
// The files are read once, when the lookup is made; the process environment at
// each `get`. A lookup is a plain value, safe to copy and move between threads.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "settings_env.hpp"

namespace workspace {

class EnvLookup {
 public:
  explicit EnvLookup(settings::EnvMap vars) : vars_(std::move(vars)) {}

  // The files' non-empty value; nothing when the files set the name empty (the
  // environment is then not consulted); else the environment's value when it is
  // set, valid UTF-8 and not empty.
  std::optional<std::string> get(std::string_view name) const;
  std::optional<std::string> operator()(std::string_view name) const { return get(name); }
  // What the files define, empty values included.
  const settings::EnvMap& vars() const { return vars_; }

 private:
  settings::EnvMap vars_;
};

// The lookup over the folder's ".env" and "fastlane/.env", in that order.
EnvLookup env_lookup(const std::filesystem::path& project_folder);

}  // namespace workspace

namespace workspace::jobs {
// The lookup the jobs and the tool server use; the same rule as `env_lookup`.
inline EnvLookup env_resolver(const std::filesystem::path& project_folder) { return env_lookup(project_folder); }
}  // namespace workspace::jobs
