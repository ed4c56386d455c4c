#pragma once
// The Store text step: per store language, the texts the listing jobs upload, each
// with a live character counter against its store's limit (store_limits.hpp); the
// support address; and a copy of the first language's texts to start a translation.
// Over-long text is flagged, never cut: every keystroke is stored in full and saved.
// It takes no props and reads only the workspace context (`workspace::ws::Ws`).
//
//   ui::component<workspace::steps::store::MetadataStep>()
//   store_text_field(ws, "fr-FR", "Keywords", "Comma-separated…", 100, 1,
//                    [](const project::StoreText& t) { return t.keywords; },
//                    [](project::StoreText& t, std::string v) { t.keywords = std::move(v); });
//
// Main thread only.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "project.hpp"
#include "ui/element.hpp"

namespace workspace::ws {
struct Ws;
}

namespace workspace::steps::store {

ui::Element MetadataStep();

// One store-text field of language `code`: its label with the counter "{count}/{limit}"
// (`char-count`, plus `char-over` past the limit), a single-line input when `rows` is
// below 2 or else a text area of `rows` rows, and the hint. Each input stores the whole
// value into the language's entry (made when missing) and saves.
ui::Element store_text_field(const ws::Ws& ws, const std::string& code, std::string_view label, std::string_view hint,
                             std::size_t limit, int rows, std::function<std::string(const project::StoreText&)> read,
                             std::function<void(project::StoreText&, std::string)> write);

}  // namespace workspace::steps::store
