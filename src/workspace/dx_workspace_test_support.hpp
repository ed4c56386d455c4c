#pragma once
// Test fixture: a project in the shape of the `dx` multi-platform workspace template.
// The root Cargo.toml is a workspace of crates under "packages/" that shares their
// dependencies (and here their version); the mobile app is one member crate, the
// folder the user opens; `Cargo.lock` and `target/dx` sit at the root, not in it.
//
//   testsupport::TempDir dir;
//   workspace::test_support::DxWorkspace ws(dir.path(), {.dioxus = "0.6.3"});
//   auto items = workspace::doctor::run(ws.app, project::PlatformType::Android, "");
#include <filesystem>
#include <string>

#include "testsupport/testsupport.hpp"

namespace workspace::test_support {

struct DxWorkspace {
  struct Options {
    std::string dioxus = "0.6.3";   // the locked version
    std::string version = "3.0.0";  // [workspace.package] version
    // The app crate's version line: inherited from the workspace, or its own.
    std::string app_version_line = "version.workspace = true";
  };

  std::filesystem::path root, app;

  explicit DxWorkspace(const std::filesystem::path& at, const Options& o) : root(at), app(at / "packages/mobile") {
    using testsupport::write_file;
    write_file(root / "Cargo.toml",
               "[workspace]\nresolver = \"2\"\nmembers = [\n    \"packages/ui\",\n    \"packages/web\",\n"
               "    \"packages/mobile\",\n]\n\n[workspace.package]\nversion = \"" +
                   o.version +
                   "\"\nedition = \"2021\"\n\n[workspace.dependencies]\ndioxus = { version = \"0.6.0\" }\n"
                   "ui = { path = \"packages/ui\" }\n");
    write_file(root / "Cargo.lock", "version = 4\n\n[[package]]\nname = \"dioxus\"\nversion = \"" + o.dioxus +
                                        "\"\nsource = \"registry+https://github.com/rust-lang/crates.io-index\"\n");
    write_file(root / "packages/ui/Cargo.toml",
               "[package]\nname = \"ui\"\nversion.workspace = true\n\n[dependencies]\ndioxus = { workspace = true }\n");
    write_file(app / "Cargo.toml", "[package]\nname = \"mobile\"\n" + o.app_version_line +
                                       "\nedition = \"2021\"\n\n[dependencies]\ndioxus = { workspace = true, "
                                       "features = [\"router\"] }\nui = { workspace = true }\n\n[features]\n"
                                       "default = [\"mobile\"]\nmobile = [\"dioxus/mobile\"]\n");
    write_file(app / "src/main.rs", "fn main() {}\n");
  }
  explicit DxWorkspace(const std::filesystem::path& at) : DxWorkspace(at, Options{}) {}

  // What an earlier `dx bundle --platform android` left, at the workspace root.
  void built_android(const std::string& application_id) const {
    testsupport::write_file(root / "target/dx/mobile/release/android/app/app/build.gradle.kts",
                            "android {\n    defaultConfig {\n        applicationId = \"" + application_id +
                                "\"\n        versionCode = 7\n    }\n}\n");
  }
};

}  // namespace workspace::test_support
