#pragma once
// The user's folders as the program names them, resolved for this platform.
// On Linux: the configuration folder is $XDG_CONFIG_HOME, else ~/.config; the
// application-data folder $XDG_DATA_HOME, else ~/.local/share; the downloads
// folder `xdg-user-dir DOWNLOAD`'s answer, else ~/Downloads. Read from the
// environment on every call, so tests can point HOME elsewhere.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace paths {

namespace fs = std::filesystem;

std::optional<fs::path> home();        // $HOME when set and not empty
std::optional<fs::path> config_dir();  // the user's configuration folder
std::optional<fs::path> data_dir();    // the application-data folder
std::optional<fs::path> downloads_dir();
fs::path temp_dir();  // $TMPDIR, else /tmp

// A leading "~/" (or a lone "~") replaced by the home folder; anything else unchanged.
fs::path expand_home(std::string_view text);

// True when the two paths name the same components: a doubled or trailing
// separator and a "." after the first component make no difference. Nothing
// is looked up on disk, so links and ".." are compared as written.
bool same_path(const fs::path& a, const fs::path& b);
// A text two paths share exactly when `same_path` holds for them: the key to
// look a path up among many without comparing it with each.
std::string same_path_key(const fs::path& p);

}  // namespace paths
