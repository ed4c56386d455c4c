#pragma once
// Keeping a project consistent with itself: the `[android]` table of
// `Dioxus.toml` as dx 0.7 reads it, the locked Dioxus version in `Cargo.lock`,
// and other Android package names left behind in the Rust sources and `.env`.
//
//   for (auto& issue : workspace::consistency::dioxus_toml_issues(toml)) note(issue);
//   auto refs = workspace::consistency::package_mismatches(dir, "com.acme.app");
//   if (auto n = fix_package_mismatches("com.acme.app", refs)) show(*n, "file(s)");
//
// Plain line-by-line text work, no TOML parser. No shared state: any thread may
// call these; the folder and file functions block on the file system.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace workspace::doctor {

// The version of the package "dioxus" in `Cargo.lock`: the line right after
// `name = "dioxus"` must read `version = "…"`; otherwise nothing.
std::optional<std::string> locked_dioxus(std::string_view cargo_lock);

}  // namespace workspace::doctor

namespace workspace::consistency {

namespace fs = std::filesystem;

// One place in the project that names another Android package.
struct PackageRef {
  fs::path file;         // joined onto the project folder
  std::string found;     // the package name found there
  std::size_t line = 0;  // counted from 1

  bool operator==(const PackageRef&) const = default;
};

// The `[android]` table's problems for dx 0.7, in file order, with an old
// target API level last. Empty when the table is fine.
std::vector<std::string> dioxus_toml_issues(std::string_view toml);

// The text with those problems rewritten: target and compile SDK raised to 36,
// a one-line `permissions` list dropped (a list spread over several lines is
// dropped whole), `min_sdk_version` renamed `min_sdk`, `target_sdk_version`
// replaced by target and compile SDK 36. A key the table already holds is never
// written twice. Line ends come out as "\n"; a final line feed is kept.
std::string fix_dioxus_toml(std::string_view toml);

// Appends every file under `folder` whose extension is exactly "rs", depth
// first in listing order. Links to folders are followed, but a folder already
// walked is not walked again, so link cycles end.
void rust_files(const fs::path& folder, std::vector<fs::path>& out);

// (line number, package) pairs of one Rust source: store links "details?id=",
// data paths "/data/data/" and "/data/user/0/", and PACKAGE_NAME constants, in
// line order and, within a line, in that order of forms.
std::vector<std::pair<std::size_t, std::string>> package_refs_in(std::string_view text);

// Every package named in `src/**/*.rs` and in the project's `.env`
// (ANDROID_PACKAGE_NAME) that differs from `package`. Never fails.
std::vector<PackageRef> package_mismatches(const fs::path& project, std::string_view package);

// Rewrites each file of `refs` once, replacing the found names after their
// markers with `package` (a longer name that merely begins with the found one
// is left alone). Gives the number of files taken, or the first system error;
// files rewritten before it stay rewritten.
Result<std::size_t> fix_package_mismatches(std::string_view package, const std::vector<PackageRef>& refs);

}  // namespace workspace::consistency
