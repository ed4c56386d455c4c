/*
 * Builds the sample project, switches the mounted view between steps, and swaps the process-wide
 * Java search for a temporary folder as long as a `FakeJavas` lives.
 */
#include "workspace/steps/steps_test_support.hpp"

namespace workspace::steps::testing {

project::ProjectState named(project::PlatformType platform) {
  auto s = project::ProjectState::with_defaults();
  s.app_name = "Tide";
  s.project_slug = "tide";
  s.ios_bundle_id = s.android_bundle_id = "com.acme.tide";
  s.platform_type = platform;
  s.version = "1.2.0";
  s.ios_build_number = 7;
  s.android_version_code = 12;
  return s;
}

void show(workspace::testing::MountedView& view, Step step) {
  view.ws().step.set(step);
  view.h().settle();
}

FakeJavas::FakeJavas() {
  // Only the system folder is filled in; the other places keep their defaults.
  java::internal::Places places;
  places.system_jvm_dir = dir_.path();
  java::internal::use_places(places);
  java::set_preferred("");
}

FakeJavas::~FakeJavas() {
  // Both settings are process-wide and would otherwise leak into later tests.
  java::internal::use_places(std::nullopt);
  java::set_preferred("");
}

std::filesystem::path FakeJavas::add(const std::string& name, const std::string& version) {
  const auto home = dir_ / name;
  // Prints to stderr, where a real `java -version` writes.
  testsupport::write_script(home / "bin", "java",
                            "echo 'openjdk version \"" + version + "\" 2024-01-16' >&2\necho 'OpenJDK Runtime' >&2");
  testsupport::write_script(home / "bin", "keytool", "exit 0");
  // Links are resolved, so the result may differ from `folder() / name`.
  return std::filesystem::canonical(home);
}

}  // namespace workspace::steps::testing
