#pragma once
// The window's root component: the global settings (provided to every screen as a
// `ui::Signal<settings::Settings>` context), the open project folder, the light or
// dark theme following the system until the user picks one, the two dialogs, and
// the local images the page shows from disk under "/localimg/".
//
//   ui::Renderer renderer(host, ui::component<app::App>());
//
// Threading: the component, its effects and its loop run on the runtime's main
// executor; appearance queries and image reads run on the blocking pool.
#include <filesystem>
#include <string_view>
#include <vector>

#include "ui/element.hpp"
#include "webview/host.hpp"

namespace app {

namespace fs = std::filesystem;

ui::Element App();

// The recent list after opening `folder`: it moves to the front (an entry equal by
// path components is dropped), and the list keeps at most 8 entries.
std::vector<fs::path> with_recent(std::vector<fs::path> recent, const fs::path& folder);

// The answer to a "/localimg/{percent-encoded absolute path}" request: 200 with the
// open file (sent as the window reads it, never held whole) and its "Content-Type"
// when it names a readable regular file of at most 256 MB whose extension, and that
// of the file a link leads to, is png, jpg, jpeg or webp in any case; 404 with
// nothing otherwise. No other origin may read the answer.
// Blocking: run it on the blocking pool.
webview::AssetResponse local_image(std::string_view request_path);

// The "Content-Type" for a local image, by its extension as bytes (case matters).
std::string_view image_content_type(const fs::path& file);

}  // namespace app
