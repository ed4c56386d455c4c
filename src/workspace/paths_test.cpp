/*
 * Checks path expansion against a separate home folder, and project detection against small
 * folders made for the test.
 */
#include "workspace/paths.hpp"

#include <gtest/gtest.h>

#include "testsupport/testsupport.hpp"

TEST(ProjectPath, TrimsExpandsAndJoins) {
  testsupport::IsolatedHome home;
  std::filesystem::path dir = "/projects/app";
  EXPECT_EQ(workspace::project_path(dir, "  \t"), std::nullopt);
  EXPECT_EQ(workspace::project_path(dir, " out/ios "), dir / "out/ios");
  EXPECT_EQ(workspace::project_path(dir, "/abs/x.ipa"), std::filesystem::path("/abs/x.ipa"));
  EXPECT_EQ(workspace::project_path(dir, "~/x"), home.home() / "x");
  // Without the slash the tilde is part of the name, so the path is joined like any relative one.
  EXPECT_EQ(workspace::project_path(dir, "~x"), dir / "~x");
}

TEST(IsDioxusProject, LooksForDioxusTomlOrTheWordInCargoToml) {
  testsupport::TempDir a, b, c, d;
  testsupport::write_file(a / "Dioxus.toml", "");
  testsupport::write_file(b / "Cargo.toml", "[package]\n# made with dioxus\n");
  // The capital D is the point: the search for "dioxus" is case-sensitive, so this folder doesn't
  // match.
  testsupport::write_file(c / "Cargo.toml", "[dependencies]\nDioxus = \"1\"\n");
  // A folder with the right name is not a regular file, and with no Cargo.toml to fall back on the
  // answer is false.
  std::filesystem::create_directory(d / "Dioxus.toml");
  EXPECT_TRUE(workspace::is_dioxus_project(a.path()));
  EXPECT_TRUE(workspace::is_dioxus_project(b.path()));
  EXPECT_FALSE(workspace::is_dioxus_project(c.path()));
  EXPECT_FALSE(workspace::is_dioxus_project(d.path()));
  EXPECT_FALSE(workspace::is_dioxus_project(a / "missing"));
}
