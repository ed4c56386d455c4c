// The doctor's one-click repairs: their button labels and carrying them out.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "text/file.hpp"
#include "text/text.hpp"
#include "workspace/consistency.hpp"
#include "workspace/doctor.hpp"
#include "workspace/java_install.hpp"

namespace workspace::doctor {

namespace {

// Turns a suggested repair into its button label and, when clicked, into action. Both Fix::label
// and apply visit the variant fix.kind through this type, which merges one lambda per alternative
// into a single visitor, so an alternative without a lambda fails to compile. Repairs that start a
// program go through run_fix, which reduces a failure to one line of text, while the TOML repair
// rewrites a file in the project. A success carries the sentence to show, and it is empty for GoTo
// and UseJava, which run nothing here.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// Runs the command; a failure is the system's text when it cannot start, else
// the last line of its standard error, else "failed".
Result<void> run_fix(const proc::Command& cmd) {
  auto ran = proc::run(cmd);
  if (!ran) return fail(ran.error());
  if (ran->exit_code == 0) return {};
  // Standard error of "    Updating index\nerror: no matching package\r\n" gives "error: no
  // matching package": the final line break adds no empty last line.
  const auto err = text::lossy(ran->err);
  const auto lines = text::lines(err);
  // back() on an empty list is undefined, and a command that complains only on standard output
  // gets here.
  if (lines.empty()) return fail("failed");
  return fail(std::string(lines.back()));
}

std::string join(const std::vector<std::string_view>& parts) {
  std::string out;
  for (auto p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

// All targets go into one rustup call, so the button has a single outcome. No working folder is
// set because the targets belong to the toolchain, not the project.
Result<std::string> install(const Fix::Install& fix) {
  proc::Command cmd{.program = "rustup", .args = {"target", "add"}};
  for (auto t : fix.targets) cmd.args.emplace_back(t);
  if (auto r = run_fix(cmd); !r) return fail(r.error());
  return fmt::format("Installed {}", join(fix.targets));
}

Result<std::string> use_dioxus(const fs::path& folder, const Fix::UseDioxus& fix) {
  // The working folder decides which project cargo changes; --precise pins exactly this version in
  // the lock file and leaves Cargo.toml alone.
  proc::Command cmd{.program = "cargo", .args = {"update", "-p", "dioxus", "--precise", fix.version}, .cwd = folder};
  if (auto r = run_fix(cmd); !r) return fail(r.error());
  return fmt::format("Project now uses dioxus {} (Cargo.lock updated — commit it)", fix.version);
}

Result<std::string> studio_not_found() {
  return fail(fmt::format("Android Studio not found — install it from {}", java::kAndroidStudioPage));
}

#ifdef __APPLE__
Result<std::string> open_android_studio() {
  proc::Command cmd{.program = "open", .args = {"-a", "Android Studio"}};
  // `open -a` exits with an error when no application has that name, so each failure here is
  // reported as not found.
  if (!run_fix(cmd)) return studio_not_found();
  return "Android Studio opened — use More Actions → SDK Manager";
}
#else
// Where Android Studio's archive is usually unpacked, and its snap.
std::vector<fs::path> studio_installs() {
  std::vector<fs::path> out{"/opt/android-studio/bin/studio.sh", "/usr/local/android-studio/bin/studio.sh"};
  if (auto home = paths::home()) out.push_back(*home / "android-studio/bin/studio.sh");
  out.emplace_back("/snap/bin/android-studio");
  return out;
}

Result<std::string> open_android_studio() {
  // getenv returns null when PATH is unset; the empty text used instead leaves just the fixed
  // install places to try.
  const char* path = std::getenv("PATH");
  auto launcher = internal::android_studio_launcher(path ? path : "", studio_installs());
  if (!launcher) return studio_not_found();
  // Android Studio runs on after the click, so it is started on its own, not waited for.
  proc::Command cmd{.program = "/bin/sh", .args = {"-c", "\"$0\" </dev/null >/dev/null 2>&1 &", launcher->string()}};
  // The shell returns once the launcher is in the background, so this tests the shell's start and
  // exit, not the launcher's.
  if (!run_fix(cmd)) return studio_not_found();
  return "Android Studio opened — use More Actions → SDK Manager";
}
#endif

Result<std::string> fix_toml(const fs::path& folder) {
  const auto path = folder / "Dioxus.toml";
  auto old = text::read_utf8(path);
  // Stopping here keeps a missing Dioxus.toml from being created by the write below.
  if (!old) return fail(old.error());
  if (auto w = files::write_atomic(path, consistency::fix_dioxus_toml(*old)); !w) return fail(w.error());
  return std::string("Dioxus.toml updated");
}

// The error_code overload makes a missing path answer false instead of throwing. Folders usually
// carry the execute bit too, hence the regular file test, which follows links.
bool is_program(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<fs::path> internal::android_studio_launcher(std::string_view search_path,
                                                          const std::vector<fs::path>& installs) {
  // The name is the outer loop, so "android-studio" in the last search folder beats "studio.sh" in
  // the first.
  for (std::string_view name : {"android-studio", "studio.sh"})
    for (auto dir : text::split(search_path, ':'))
      if (!dir.empty() && is_program(fs::path(dir) / name)) return fs::path(dir) / name;
  for (const auto& path : installs)
    if (is_program(path)) return path;
  return std::nullopt;
}

std::string Fix::label() const {
  // std::visit needs one return type from all lambdas, so those returning a literal spell out
  // std::string.
  return std::visit(Overload{
                        [](const Install&) -> std::string { return "Install"; },
                        [](const UseDioxus& f) { return fmt::format("Use Dioxus {}", f.version); },
                        [](const OpenAndroidStudio&) -> std::string { return "Open Android Studio"; },
                        [](const FixDioxusToml&) -> std::string { return "Fix Dioxus.toml"; },
                        [](const GoTo& f) { return fmt::format("{} →", step_label(f.step)); },
                        [](const UseJava& f) { return fmt::format("Use Java {}", f.major); },
                    },
                    kind);
}

Result<std::string> apply(const fs::path& folder, const Fix& fix) {
  return std::visit(Overload{
                        [](const Fix::Install& f) { return install(f); },
                        [&](const Fix::UseDioxus& f) { return use_dioxus(folder, f); },
                        [](const Fix::OpenAndroidStudio&) { return open_android_studio(); },
                        [&](const Fix::FixDioxusToml&) { return fix_toml(folder); },
                        [](const Fix::GoTo&) -> Result<std::string> { return std::string(); },
                        [](const Fix::UseJava&) -> Result<std::string> { return std::string(); },
                    },
                    fix.kind);
}

}  // namespace workspace::doctor
