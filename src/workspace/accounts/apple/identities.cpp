/*
 * Runs the tool once and picks the quoted name out of each line of its listing, so a numbered line
 * counts and the closing count line, which holds no quotes, drops out.
 */
#include "workspace/accounts/apple/identities.hpp"

#include <string_view>

#include "proc/proc.hpp"
#include "text/text.hpp"

namespace workspace::accounts {

std::vector<std::string> discover_identities() {
  // The exit status says nothing useful: the listing ends with a count line either way.
  auto listed = proc::run({.program = "security", .args = {"find-identity", "-v", "-p", "codesigning"}});
  if (!listed || !text::valid_utf8(listed->out)) return {};
  std::vector<std::string> names;
  for (auto line : text::lines(listed->out)) {
    const auto open = line.find('"');
    if (open == std::string_view::npos) continue;
    const auto rest = line.substr(open + 1);
    // Searching from the end keeps a name that itself contains a quote whole; a line with a single
    // quote finds no second one and is skipped.
    const auto close = rest.rfind('"');
    if (close == std::string_view::npos) continue;
    const auto name = rest.substr(0, close);
    if (name.starts_with("Apple Distribution") || name.starts_with("Apple Development")) names.emplace_back(name);
  }
  return names;
}

}  // namespace workspace::accounts
