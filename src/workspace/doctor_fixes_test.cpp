#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testsupport/testsupport.hpp"
#include "workspace/doctor.hpp"

namespace workspace::doctor {
namespace {

namespace ts = testsupport;

TEST(DoctorFix, Labels) {
  struct Case {
    Fix fix;
    const char* want;
  };
  const Case cases[] = {
      {{Fix::Install{{"aarch64-apple-ios"}}}, "Install"},
      {{Fix::UseDioxus{"0.7.1"}}, "Use Dioxus 0.7.1"},
      {{Fix::OpenAndroidStudio{}}, "Open Android Studio"},
      {{Fix::FixDioxusToml{}}, "Fix Dioxus.toml"},
      {{Fix::GoTo{Step::Accounts}}, "Accounts →"},
      {{Fix::UseJava{"", 21}}, "Use Java 21"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fix.label(), c.want);
}

// The members depend on their order: bin and project are built from dir, and path from bin. PATH
// then holds nothing but bin, so a rustup or cargo installed on the machine is not found. Only
// project is created up front; bin appears with the first tool.
struct Tools {
  ts::TempDir dir;
  fs::path bin = dir / "bin";
  fs::path project = dir / "project";
  ts::ScopedEnv path{"PATH", bin.string()};
  Tools() { fs::create_directories(project); }
  // Each stand-in records its arguments and working folder.
  void tool(const std::string& name, const std::string& body) {
    ts::write_script(bin, name, "d=${0%/*}; printf '%s\\n' \"$PWD\" \"$@\" > \"$d/" + name + ".args\"\n" + body);
  }
  std::string args(const std::string& name) { return ts::read_file(bin / (name + ".args")); }
};

TEST(DoctorFix, InstallRunsRustup) {
  Tools t;
  t.tool("rustup", "exit 0");
  EXPECT_EQ(apply(t.project, Fix{Fix::Install{{"aarch64-linux-android", "x86_64-linux-android"}}}),
            "Installed aarch64-linux-android, x86_64-linux-android");
  // The first recorded line is the test's own working folder, since the install repair sets none.
  EXPECT_EQ(t.args("rustup"),
            fs::current_path().string() + "\ntarget\nadd\naarch64-linux-android\nx86_64-linux-android\n");
}

TEST(DoctorFix, RustupMissingGivesTheSystemText) {
  Tools t;
  auto r = apply(t.project, Fix{Fix::Install{{"aarch64-linux-android"}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
}

TEST(DoctorFix, UseDioxusRunsCargoInTheProject) {
  Tools t;
  t.tool("cargo", "exit 0");
  EXPECT_EQ(apply(t.project, Fix{Fix::UseDioxus{"0.7.1"}}),
            "Project now uses dioxus 0.7.1 (Cargo.lock updated — commit it)");
  // Here the first line is the project folder: cargo must run there to change the right lock file.
  EXPECT_EQ(t.args("cargo"), t.project.string() + "\nupdate\n-p\ndioxus\n--precise\n0.7.1\n");

  t.tool("cargo",
         "echo 'progress on stdout'; printf '    Updating index\\nerror: no matching package\\r\\n' >&2; exit 101");
  // Neither the progress on standard output nor the earlier error line shows up, and the carriage
  // return is gone.
  EXPECT_EQ(apply(t.project, Fix{Fix::UseDioxus{"9.9.9"}}), std::unexpected(std::string("error: no matching package")));
  t.tool("cargo", "echo 'only stdout'; exit 1");
  // With nothing on standard error there is no line to quote, so the fixed word remains.
  EXPECT_EQ(apply(t.project, Fix{Fix::UseDioxus{"9.9.9"}}), std::unexpected(std::string("failed")));
}

// Waits for a file a program started in the background writes.
bool appears(const fs::path& file) {
  // Waits at most 100 times 50 ms, about five seconds, and stops as soon as the file exists.
  for (int i = 0; i < 100 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return fs::exists(file);
}

TEST(DoctorFix, OpenAndroidStudio) {
  Tools t;
  // A fresh home folder keeps an Android Studio unpacked in the real one from being found.
  ts::IsolatedHome home;
  const auto not_found =
      std::unexpected(std::string("Android Studio not found — install it from https://developer.android.com/studio"));
  const std::string opened = "Android Studio opened — use More Actions → SDK Manager";
#ifdef __APPLE__
  EXPECT_EQ(apply(t.project, Fix{Fix::OpenAndroidStudio{}}), not_found);
  t.tool("open", "echo 'Unable to find application named Android Studio' >&2; exit 1");
  EXPECT_EQ(apply(t.project, Fix{Fix::OpenAndroidStudio{}}), not_found);
  t.tool("open", "exit 0");
  EXPECT_EQ(apply(t.project, Fix{Fix::OpenAndroidStudio{}}), opened);
  EXPECT_EQ(t.args("open"), fs::current_path().string() + "\n-a\nAndroid Studio\n");
#else
  // macOS's `open -a` is no way to start it here.
  t.tool("open", "exit 0");
  EXPECT_EQ(apply(t.project, Fix{Fix::OpenAndroidStudio{}}), not_found);

  // The archive unpacked in the home folder.
  ts::write_script(home.home() / "android-studio/bin", "studio.sh", ": > \"$HOME/studio-started\"");
  EXPECT_EQ(apply(t.project, Fix{Fix::OpenAndroidStudio{}}), opened);
  // The script makes its marker with the shell's own ":" and a redirection, so it needs no program
  // from PATH.
  EXPECT_TRUE(appears(home.home() / "studio-started"));

  // A package's launcher on the search path comes first.
  t.tool("android-studio", ": > \"$HOME/package-started\"");
  EXPECT_EQ(apply(t.project, Fix{Fix::OpenAndroidStudio{}}), opened);
  EXPECT_TRUE(appears(home.home() / "package-started"));
#endif
}

TEST(DoctorFix, AndroidStudioLauncher) {
  ts::TempDir dir;
  ts::write_script(dir / "a", "studio.sh", "exit 0");
  ts::write_script(dir / "b", "android-studio", "exit 0");
  ts::write_file(dir / "c/android-studio", "not executable");
  ts::write_script(dir / "opt/bin", "studio.sh", "exit 0");
  const auto a = (dir / "a").string(), b = (dir / "b").string(), c = (dir / "c").string();
  const std::vector<fs::path> installs{dir / "missing/studio.sh", dir / "opt/bin/studio.sh"};
  // Folder a comes first but holds only studio.sh; android-studio in b wins because that name is
  // looked for in all folders first.
  EXPECT_EQ(internal::android_studio_launcher(a + ":" + b, installs), dir / "b/android-studio");
  // The file in c has the right name but no execute bit, and the empty entry between the colons is
  // skipped.
  EXPECT_EQ(internal::android_studio_launcher(c + "::" + a, installs), dir / "a/studio.sh");
  // Nothing on the search path fits, so the install places are tried in order, past the missing
  // one.
  EXPECT_EQ(internal::android_studio_launcher(c, installs), dir / "opt/bin/studio.sh");
  EXPECT_EQ(internal::android_studio_launcher("", {}), std::nullopt);
}

TEST(DoctorFix, FixDioxusToml) {
  Tools t;
  auto r = apply(t.project, Fix{Fix::FixDioxusToml{}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
  // A failed repair must not leave a new file behind.
  EXPECT_FALSE(fs::exists(t.project / "Dioxus.toml"));

  ts::write_file(t.project / "Dioxus.toml", "[application]\nname = \"a\"\n\n[android]\nmin_sdk_version = 24\n");
  EXPECT_EQ(apply(t.project, Fix{Fix::FixDioxusToml{}}), "Dioxus.toml updated");
  const auto fixed = ts::read_file(t.project / "Dioxus.toml");
  // The rewrite drops the min_sdk_version setting but keeps the application table as it was.
  EXPECT_NE(fixed.find("[application]\nname = \"a\"\n"), std::string::npos) << fixed;
  EXPECT_EQ(fixed.find("min_sdk_version"), std::string::npos) << fixed;
}

TEST(DoctorFix, WindowFixesStartNothing) {
  Tools t;
  t.tool("rustup", "exit 0");
  EXPECT_EQ(apply(t.project, Fix{Fix::GoTo{Step::Accounts}}), "");
  EXPECT_EQ(apply(t.project, Fix{Fix::UseJava{"", 21}}), "");
  // rustup is available, so its missing record shows that neither repair started it.
  EXPECT_FALSE(fs::exists(t.bin / "rustup.args"));
}

}  // namespace
}  // namespace workspace::doctor
