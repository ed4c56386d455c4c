#pragma once
// Web addresses handed to the system: which ones may go (`is_web_url`) and opening
// one in the user's default browser (`open`), without blocking the caller.
//
//   if (!desktop_kit::browser::open(update.url)) return;   // refused: nothing started
//
// The browser is started with `xdg-open` on Linux and `open` on macOS, on a short
// plain thread of its own that waits for the command; its outcome is not reported.
// Both functions may be called from any thread.
#include <string_view>

namespace desktop_kit::browser {

// True when `text`, trimmed of white space, begins with "http://" or "https://"
// (any letter case) and holds no white space and none of " ' ` | ^ < >.
bool is_web_url(std::string_view text);

// Hands the trimmed address to the system's opener and returns true at once;
// false, with nothing started, when `is_web_url` refuses it.
bool open(std::string_view text);

}  // namespace desktop_kit::browser
