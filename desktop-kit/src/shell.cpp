/*
 * Runs short scripts in the user's login shell and turns the printed text into values. Both
 * login_path and login_vars go through run, which discards the output of a shell that failed or
 * ran too long. Start-up files may print text of their own first, so the PATH is found by a marker
 * and variables by their NAME= prefix.
 */
#include "desktop_kit/shell.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "proc/proc.hpp"
#include "text/text.hpp"

namespace desktop_kit::shell {
namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 3000ms;
constexpr std::string_view kPathMarker = "__DESKTOP_KIT_PATH__";

std::string login_shell() {
  const char* shell = std::getenv("SHELL");
  return shell && *shell ? shell : "/bin/zsh";
}

// Only names a shell can hold go into the script, so no name can inject shell code.
bool shell_name(std::string_view name) {
  // A digit may follow but not lead: "_9" passes, "9X" does not.
  auto ok = [](char c, bool first) {
    return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (!first && c >= '0' && c <= '9');
  };
  if (name.empty() || !ok(name[0], true)) return false;
  return std::all_of(name.begin() + 1, name.end(), [&](char c) { return ok(c, false); });
}

std::string vars_script(const std::vector<std::string>& names) {
  std::string script;
  for (const auto& name : names) {
    if (!shell_name(name)) continue;
    if (!script.empty()) script += "; ";
    // The value is an argument to printf, not part of its format, so a % in it stays literal. An
    // unset variable prints "NAME=", which parse_vars drops.
    script += "printf '" + name + "=%s\\n' \"$" + name + "\"";
  }
  return script;
}

}  // namespace

std::optional<std::string> run(const std::string& script) {
  proc::Command command{.program = login_shell(), .args = {"-lc", script}, .timeout = kLimit};
  auto out = proc::run(command);
  if (!out || out->timed_out || out->exit_code != 0) return std::nullopt;
  if (!text::valid_utf8(out->out)) return std::string();
  return std::move(out->out);
}

std::optional<std::string> login_path() {
  auto out = run(std::string("printf '") + std::string(kPathMarker) + "%s' \"$PATH\"");
  if (!out) return std::nullopt;
  // A start-up file may print the marker too, but the script's own output comes last.
  auto at = out->rfind(kPathMarker);
  if (at == std::string::npos) return std::nullopt;
  auto path = text::trim(std::string_view(*out).substr(at + kPathMarker.size()));
  if (path.empty()) return std::nullopt;
  return std::string(path);
}

std::map<std::string, std::string> login_vars(const std::vector<std::string>& names) {
  auto out = run(vars_script(names));
  if (!out) return {};
  return parse_vars(*out, names);
}

std::map<std::string, std::string> parse_vars(std::string_view output, const std::vector<std::string>& names) {
  std::map<std::string, std::string> vars;
  for (auto line : text::lines(output)) {
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto key = text::trim(line.substr(0, eq));
    auto value = text::trim(line.substr(eq + 1));
    // An empty value is skipped rather than stored, so "X=1" followed by "X=" still gives 1.
    if (value.empty() || std::ranges::find(names, key) == names.end()) continue;
    vars[std::string(key)] = std::string(value);
  }
  return vars;
}

}  // namespace desktop_kit::shell
