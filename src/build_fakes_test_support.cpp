/*
 * Builds a pretend Android toolchain on disk and runs real command-line tools against it. lay_out
 * joins the pieces: a fake SDK, a Gradle tree, a small project and copies of the two shared
 * keystores. The path of the Gradle tree is baked into the fake dx script, so both must be given
 * the same fixture folder. Programs are started through run, which turns a failure to run one into
 * a test failure.
 */
#include "build_fakes_test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace build_fakes {

proc::Output run(std::string program, std::vector<std::string> args, const fs::path& cwd,
                 std::vector<std::pair<std::string, std::string>> env) {
  proc::Command cmd;
  cmd.program = std::move(program);
  cmd.args = std::move(args);
  if (!cwd.empty()) cmd.cwd = cwd;
  cmd.env = std::move(env);
  cmd.timeout = std::chrono::seconds(120);
  auto out = proc::run(cmd);
  // EXPECT lets the test go on, so after a failure the caller gets a default Output. A non-zero
  // exit code is not judged here; the caller must check it.
  EXPECT_TRUE(out) << out.error();
  return out.value_or(proc::Output{});
}

std::string minimal_binary_manifest() {
  const char* hex =
      "030008007000000001001c002c00000001000000000000000001000020000000000000000000000008086d616e69666573"
      "740000020110002400000001000000ffffffffffffffff00000000140014000000000000000000030110001800000001"
      "000000ffffffffffffffff00000000";
  std::string bytes;
  // Takes two hex digits a step, so "2f" would add the byte 47; p[1] is read only when p[0] is not
  // the terminator. Appending byte by byte keeps zero bytes, which would end a C string early.
  for (const char* p = hex; p[0] && p[1]; p += 2) bytes += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
  return bytes;
}

// keytool reads the password from the variable KSP, so it stays out of the argument list; the
// store and its key share it.
void make_keystore(const fs::path& store, const std::string& alias, const std::string& password) {
  fs::create_directories(store.parent_path());
  auto out = run("keytool",
                 {"-genkeypair", "-keystore", store.string(), "-alias", alias, "-storepass:env", "KSP", "-keypass:env",
                  "KSP", "-dname", "CN=Test", "-keyalg", "RSA", "-keysize", "2048", "-validity", "30"},
                 {}, {{"KSP", password}});
  EXPECT_EQ(out.exit_code, 0) << out.err;
}

Keystores::Keystores() {
  make_keystore(upload, upload_alias, upload_password);
  make_keystore(debug, "androiddebugkey", "android");
}

const Keystores& Keystores::get() {
  static Keystores k;
  return k;
}

void make_sdk(const fs::path& sdk, const std::string& ndk) {
  fs::create_directories(sdk / "ndk" / ndk);
  fs::create_directories(sdk / "build-tools/34.0.0");
  // create_symlink throws when the link already exists, so each call needs a fresh SDK folder. It
  // does not check that the target is there.
  fs::create_symlink("/usr/bin/zipalign", sdk / "build-tools/34.0.0/zipalign");
  fs::create_symlink("/usr/bin/apksigner", sdk / "build-tools/34.0.0/apksigner");
}

std::string fake_dx(const fs::path& fixture) {
  // The + form tests whether FAKE_DX_SAY is set at all, so an empty value still prints an empty
  // line. The copy comes before both failure exits, so a failed call still leaves a tree to patch.
  return "if [ \"$1\" = --version ]; then\n"
         "  if [ -n \"${FAKE_DX_SAY+x}\" ]; then printf '%s\\n' \"$FAKE_DX_SAY\"; exit 0; fi\n"
         "  echo \"dioxus ${FAKE_DX_VERSION:-0.6.3} (was built without git repository)\"; exit 0\n"
         "fi\n"
         "echo \"dx $*: generating the Android project\"\n"
         "app=target/dx/${FAKE_DX_FOLDER:-myapp}/release/android/app\n"
         "mkdir -p \"$app\"\n"
         "cp -R '" +
         fixture.string() +
         "/.' \"$app/\"\n"
         "[ \"$1\" = bundle ] && { echo 'Duplicate resources' >&2; exit 1; }\n"
         "[ -n \"$FAKE_DX_FAIL\" ] && { echo 'error: could not compile' >&2; exit 1; }\n"
         "exit 0\n";
}

void write_gradle_tree(const fs::path& fixture) {
  using testsupport::write_file;
  write_file(fixture / "app/build.gradle.kts", gradle_module);
  write_file(fixture / "app/src/main/AndroidManifest.xml",
             "<manifest><application android:label=\"@string/app_name\"/></manifest>\n");
  write_file(fixture / "app/src/main/kotlin/com/example/Myapp/MainActivity.kt", "package com.example.Myapp\n");
  write_file(fixture / "app/src/main/res/mipmap-hdpi/ic_launcher.webp", "generated");
  write_file(fixture / "app/src/main/res/mipmap-anydpi-v26/ic_launcher.xml", "adaptive");
  write_file(fixture / "apk/AndroidManifest.xml", minimal_binary_manifest());
  write_file(fixture / "apk/classes.dex", "dex");
  // A bundle's manifest is aapt2's protocol-buffer form, at "base/manifest".
  write_file(
      fixture / "bundle/base/manifest/AndroidManifest.xml",
      bundle_testing::manifest_proto({.package = "com.acme.app", .version_code = "13", .version_name = "1.0.0"}));
  write_file(fixture / "bundle/base/dex/classes.dex", "dex");
  write_file(fixture / "gradlew", fake_gradlew);
  // The build scripts start ./gradlew directly, so it needs the execute bit, which cp -R carries
  // into the project.
  fs::permissions(fixture / "gradlew", fs::perms(0755));
}

Layout lay_out(const fs::path& home, const fs::path& root, const fs::path& bin) {
  using testsupport::write_file;
  Layout at{root / "proj", bin, root / "keys/upload.jks", home / "Android/Sdk", root / "revealed.txt"};
  make_sdk(at.sdk, "26.1.10909125");
  write_gradle_tree(root / "fixture");
  testsupport::write_script(bin, "dx", fake_dx(root / "fixture"));
  testsupport::write_script(bin, "xdg-open", "echo \"$@\" >> '" + at.revealed.string() + "'");

  write_file(at.project / "Dioxus.toml", "[bundle]\nversion_code = 3\nversion_name = \"1.0.0\"\n");
  // Equal to the version the fake dx reports by default, so the release script's version check
  // passes unless a test changes one side.
  write_file(at.project / "Cargo.lock", "[[package]]\nname = \"dioxus\"\nversion = \"0.6.3\"\n");
  write_file(at.project / "manual_assets/android_icons/mipmap-hdpi/ic_launcher.png", "mine");

  fs::create_directories(at.keystore.parent_path());
  fs::create_directories(home / ".android");
  // copy_file does not create folders, so the two parent folders are made first.
  fs::copy_file(Keystores::get().upload, at.keystore);
  fs::copy_file(Keystores::get().debug, home / ".android/debug.keystore");
  return at;
}

proc::Output AndroidProject::script(const std::string& name,
                                    std::vector<std::pair<std::string, std::string>> env) const {
  return run("bash", {(project / name).string()}, project, std::move(env));
}

std::string AndroidProject::revealed() const { return testsupport::read_file(at.revealed); }

}  // namespace build_fakes
