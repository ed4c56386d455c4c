#pragma once
// Asks the maker's download server whether a newer version of the running program
// is out, and which of its downloads fits this computer. One check is one request
// for the small manifest "latest.json", a version comparison and the choice of one
// artifact; when and how often to check is the banners' business.
//
//   if (auto info = co_await desktop_kit::update_check::check()) offer(*info);
//
// Every failure is quiet: the check is switched off (`DISABLE_UPDATE_CHECK`), the
// identity is unset, no answer came, the manifest is invalid or not newer. `check`
// runs on the async runtime; the rest are pure functions, safe on any thread.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "rt/rt.hpp"

namespace desktop_kit::update_check {

struct Artifact {
  std::string url;
  std::string sha256;  // empty when the manifest gives none
  bool operator==(const Artifact&) const = default;
};

// Artifacts by key, in byte order of the keys.
using Artifacts = std::map<std::string, Artifact>;

struct Platforms {
  Artifacts macos;
  Artifacts windows;
  Artifacts linux_;  // "linux"
};

struct LatestJson {
  std::string version;
  std::string tag;
  Platforms platforms;
};

// A newer version that was found.
struct UpdateInfo {
  std::string version;
  std::string tag;
  // The chosen artifact's address with the "src=updater" query, or the program's
  // page on the maker's site when no artifact fits (then `sha256` is empty).
  std::string url;
  std::string sha256;
  bool operator==(const UpdateInfo&) const = default;
};

// The operating system and processor this program was built for: "linux" or
// "macos", and "x86_64" or "aarch64".
std::string_view build_os();
std::string_view build_arch();

// Runs one whole check with the application identity.
rt::Task<std::optional<UpdateInfo>> check();

// Reads the manifest; an error text when it is invalid (a missing "version" or
// "url", a known key given twice, a value of the wrong type, trailing text).
Result<LatestJson> parse_manifest(std::string_view text);

// The update that `manifest` offers over `running` for `os` and `arch`; none when
// the manifest is invalid, its version is not newer, or its version is not a plain
// version text (only 0-9 A-Z a-z . + -, at most 64 bytes).
std::optional<UpdateInfo> newer_than(std::string_view manifest, std::string_view running, std::string_view os,
                                     std::string_view arch, std::string_view page);

// True when `candidate` is a newer major.minor.patch than `running`. Leading
// lower-case "v"s are skipped, the patch number ends at "-" or "+", pieces after
// the third are ignored; a text that reads as no such triple is never newer.
bool is_newer(std::string_view candidate, std::string_view running);

}  // namespace desktop_kit::update_check
