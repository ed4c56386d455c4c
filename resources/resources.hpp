#pragma once
// Files built into the executable, readable for the whole run.
#include <string_view>

namespace resources {
std::string_view stylesheet();   // the application stylesheet placed in the page head
std::string_view page_script();  // the page script that applies patches and sends events
std::string_view roboto_bold();  // the built-in caption font (TrueType)
std::string_view logo_mark();    // the program's logo mark, a 112 × 112 PNG
}  // namespace resources
