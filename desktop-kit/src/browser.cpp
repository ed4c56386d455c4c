/*
 * Screens an address and passes it to the platform's opener command as one argument, with no shell
 * in between. `open` runs the check first, then gives a detached thread its own copy of the
 * trimmed text.
 */
#include "desktop_kit/browser.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <thread>

#include "text/text.hpp"

extern char** environ;

namespace desktop_kit::browser {
namespace {

#ifdef __APPLE__
constexpr const char* kOpener = "open";
#else
constexpr const char* kOpener = "xdg-open";
#endif

constexpr std::u32string_view kRefused = U"\"'`|^<>";

void run_opener(const std::string& url) {
  char* argv[] = {const_cast<char*>(kOpener), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  // A failed spawn leaves no child to wait for; a started one must be reaped, or it would remain
  // as a zombie.
  if (posix_spawnp(&pid, kOpener, nullptr, nullptr, argv, environ) != 0) return;
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

bool is_web_url(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return false;
  const std::string start = text::ascii_lower(trimmed.substr(0, 8));
  if (!start.starts_with("http://") && !start.starts_with("https://")) return false;
  for (char32_t c : text::decode(trimmed))
    if (text::is_space(c) || kRefused.find(c) != std::u32string_view::npos) return false;
  return true;
}

bool open(std::string_view text) {
  if (!is_web_url(text)) return false;
  std::string url(text::trim(text));
  try {
    std::thread([url = std::move(url)] { run_opener(url); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the address was fine, the system just could not take it now.
  }
  return true;
}

}  // namespace desktop_kit::browser
