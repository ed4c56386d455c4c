#pragma once
// Test support for everything that builds an Android app: the build script tests,
// the in-app Android build, the build job, the tool server's build tool and the
// benchmark. Debian has `keytool`, `jarsigner`, `zipalign`, `apksigner`, `zip` and
// `unzip`, but no Android SDK, NDK, `dx` or Gradle: those are faked here, and the
// real tools do the zipping, signing and checking.
//
//   build_fakes::AndroidProject p;               // a Dioxus project "myapp" in a private home
//   testsupport::ScopedEnv dx("FAKE_DX_VERSION", "0.7.1");
//   ... build p.project ...
//   EXPECT_EQ(build_fakes::run("apksigner", {"verify", (p.project / "myapp-debug.apk").string()}).exit_code, 0);
//   EXPECT_EQ(p.revealed(), p.project.string() + "\n");
//
// What there is:
// - `minimal_binary_manifest()`: the smallest binary AndroidManifest.xml apksigner
//   accepts (a bare <manifest> element), so a zipped folder passes as an APK.
// - `make_keystore(path, alias, password)`: a keystore with one RSA key, by keytool.
//   `Keystores::get()`: the upload keystore (alias "upload", password "upload-pass")
//   and a debug keystore (alias "androiddebugkey", the SDK's debug password), made
//   once per test process (keytool is slow to start); copy them, never change them.
// - `make_sdk(sdk, ndk)`: an SDK tree: "ndk/{ndk}" and "build-tools/34.0.0" with
//   links to Debian's zipalign and apksigner.
// - `fake_dx(fixture)`: a `dx` script. "--version" prints "dioxus {FAKE_DX_VERSION,
//   default 0.6.3} (…)", or FAKE_DX_SAY as it is (another program answering to "dx").
//   Any other call copies the Gradle tree `fixture` to
//   "target/dx/{FAKE_DX_FOLDER, default myapp}/release/android/app", as dx generates
//   it; then "bundle" fails (exit 1, as dx's own Gradle step does on duplicate
//   icons), and "build" fails too when FAKE_DX_FAIL is set.
// - `fake_gradlew`: the Gradle wrapper in that tree. "bundleRelease" zips the tree's
//   "bundle" folder (a base module whose manifest names com.acme.app, version code
//   13, target API 36) into app/build/outputs/bundle/release/app-release.aab and signs it
//   with the real jarsigner, using the storeFile of the patched build file, the alias
//   in ANDROID_KEY_ALIAS and the password in ANDROID_KEYSTORE_PASSWORD (it checks that
//   the build file reads the password from the environment). "assembleDebug" zips the
//   "apk" folder into app/build/outputs/apk/debug/app-debug.apk. FAKE_GRADLE changes
//   that: "fail" (exit 1), "nothing" (no output file), "unsigned" (the bundle is not
//   signed), "nested" (an older APK in debug/ and the newest one three folders deep).
//   FAKE_GRADLE_MB=n adds n MB of random bytes, stored uncompressed, to the package.
//   FAKE_GRADLE_HOLD=file makes it touch "{file}.started" first and wait until the file
//   exists: a build that is still running, for as long as a test needs one.
// - `write_gradle_tree(fixture)`: the tree dx generates for the slug "myapp": the
//   module build file, manifest, a Kotlin source, generated launcher icons and gradlew.
// - `lay_out(home, root, bin)`: all of it together for a user's home folder: the SDK
//   in the default place ("Android/Sdk" in the home), the debug keystore in
//   "~/.android", the upload keystore, a Dioxus project "myapp" with "Dioxus.toml",
//   "Cargo.lock" (dioxus 0.6.3) and its own launcher icons, and the fakes `dx` and
//   `xdg-open` (which records its arguments) in `bin`. End-to-end runs put `bin` in
//   the cargo tool folder, which the program puts first on its PATH
//   (e2e/build_fixture.cpp lays it out for the Node client).
// - `AndroidProject`: `lay_out` in a private home (HOME and XDG folders) and a
//   temporary folder, with the fakes first on PATH and ANDROID_HOME,
//   ANDROID_SDK_ROOT and CARGO_HOME unset.
//
// Not thread-safe: the fixtures change the process environment; use them from the test thread.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "proc/proc.hpp"
#include "testsupport/testsupport.hpp"
#include "workspace/verify_packages_test_support.hpp"

namespace build_fakes {

namespace fs = std::filesystem;

// Runs a tool to its end (two minutes at most) and gives what it left; a tool that
// cannot start fails the test.
proc::Output run(std::string program, std::vector<std::string> args, const fs::path& cwd = {},
                 std::vector<std::pair<std::string, std::string>> env = {});

std::string minimal_binary_manifest();

void make_keystore(const fs::path& store, const std::string& alias, const std::string& password);

struct Keystores {
  static constexpr const char* upload_alias = "upload";
  static constexpr const char* upload_password = "upload-pass";

  testsupport::TempDir dir;
  fs::path upload = dir / "upload.jks", debug = dir / "debug.keystore";

  Keystores();

  static const Keystores& get();
};

void make_sdk(const fs::path& sdk, const std::string& ndk);

inline constexpr const char* gradle_module = R"(plugins { id("com.android.application") }
android {
    namespace = "com.example.Myapp"
    defaultConfig {
        applicationId = "com.example.Myapp"
        minSdk = 24
        targetSdk = 36
        versionCode = 1
        versionName = "0.1.0"
    }
    buildTypes {
        getByName("release") {
            isMinifyEnabled = false
        }
    }
}
)";

std::string fake_dx(const fs::path& fixture);

inline constexpr const char* fake_gradlew = R"SH(#!/bin/sh
set -e
if [ -n "$FAKE_GRADLE_HOLD" ]; then  # a build that is still running, until the test lets it go
  touch "$FAKE_GRADLE_HOLD.started"
  while [ ! -e "$FAKE_GRADLE_HOLD" ]; do sleep 0.1; done
fi
[ "$FAKE_GRADLE" = fail ] && { echo 'FAILURE: Build failed with an exception.'; exit 1; }
package() {  # zips the folder $1 (with FAKE_GRADLE_MB random megabytes) into $2
  mkdir -p "$(dirname "$2")"
  [ -n "$FAKE_GRADLE_MB" ] && head -c "${FAKE_GRADLE_MB}M" /dev/urandom > "$1/payload.bin"
  (cd "$1" && zip -q -0 -r "$OLDPWD/$2" .)
}
case "$*" in
  *bundleRelease*)
    echo '> Task :app:bundleRelease'
    [ "$FAKE_GRADLE" = nothing ] && exit 0
    store=$(sed -n 's/.*storeFile = file("\(.*\)").*/\1/p' app/build.gradle.kts)
    grep -q 'System.getenv("ANDROID_KEYSTORE_PASSWORD")' app/build.gradle.kts
    out=app/build/outputs/bundle/release/app-release.aab
    package bundle "$out"
    [ "$FAKE_GRADLE" = unsigned ] || jarsigner -keystore "$store" -storepass:env ANDROID_KEYSTORE_PASSWORD \
      "$out" "$ANDROID_KEY_ALIAS" >/dev/null
    ;;
  *assembleDebug*)
    echo '> Task :app:assembleDebug'
    [ "$FAKE_GRADLE" = nothing ] && exit 0
    package apk app/build/outputs/apk/debug/app-debug.apk
    if [ "$FAKE_GRADLE" = nested ]; then
      touch -d '2 hours ago' app/build/outputs/apk/debug/app-debug.apk
      echo newest > apk/newest.txt
      package apk app/build/outputs/apk/x/y/z/app-newest.apk
    fi
    ;;
esac
echo 'BUILD SUCCESSFUL'
)SH";

// The tree dx generates for the slug "myapp", gradlew included.
void write_gradle_tree(const fs::path& fixture);

// Where `lay_out` put things.
struct Layout {
  fs::path project;   // the Dioxus project "myapp"
  fs::path bin;       // the fake `dx` and `xdg-open`
  fs::path keystore;  // the upload keystore
  fs::path sdk;       // the SDK in the default place
  fs::path revealed;  // what `xdg-open` was asked to open, one call a line
};

// Lays the fakes out for a user whose home folder is `home`: the SDK in the default
// place ("Android/Sdk" in the home, where Android Studio puts it on Linux) and the
// debug keystore in "~/.android"; under `root` the Gradle tree dx copies, the upload
// keystore ("keys/upload.jks") and a Dioxus project ("proj") with "Dioxus.toml",
// "Cargo.lock" (dioxus 0.6.3) and its own launcher icons; the fake `dx` and
// `xdg-open` in `bin`.
Layout lay_out(const fs::path& home, const fs::path& root, const fs::path& bin);

struct AndroidProject {
  testsupport::IsolatedHome home;
  testsupport::TempDir dir;
  Layout at = lay_out(home.home(), dir.path(), dir / "bin");
  fs::path project = at.project;
  fs::path bin = at.bin;
  fs::path keystore = at.keystore;
  fs::path sdk = at.sdk;
  testsupport::ScopedEnv path = testsupport::prepend_path(bin);
  testsupport::ScopedEnv android_home{"ANDROID_HOME", std::nullopt};
  testsupport::ScopedEnv sdk_root{"ANDROID_SDK_ROOT", std::nullopt};
  testsupport::ScopedEnv cargo_home{"CARGO_HOME", std::nullopt};

  // Runs a script of the project with bash, in the project folder.
  proc::Output script(const std::string& name, std::vector<std::pair<std::string, std::string>> env = {}) const;

  // What `xdg-open` was asked to open so far, one call a line.
  std::string revealed() const;
};

}  // namespace build_fakes
