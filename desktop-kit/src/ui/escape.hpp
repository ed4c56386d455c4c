#pragma once
// Runs a callback when Escape is pressed in the page, while the calling component
// is shown. Each caller gets its own numbered page listener ("_kitEscape0", ...),
// removed when the caller goes away.
//
//   desktop_kit::ui::escape::use_escape(props.on_close);   // among the caller's hooks
#include <atomic>
#include <cstddef>

#include "ui/element.hpp"

namespace desktop_kit::ui::escape {

// Numbers the listeners; only grows.
extern std::atomic<std::size_t> NEXT;

void use_escape(::ui::Callback<> on_escape);

}  // namespace desktop_kit::ui::escape
