#pragma once
// The Java card's optional shell section: writes, checks and removes the program's
// marked JAVA_HOME block in the user's shell start-up file, so terminals the user
// opens run the Java that builds use, and asks a new login shell (and the project's
// Gradle) which Java they actually run.
//
//   ui::component<TerminalJava>(TerminalJavaProps{build_java, gradle})
//
// The start-up file is chosen once, when the section is first shown
// (`shellenv::detect_target`), and read again after each of its actions. Writing and
// removing the block happen in the click handler (a small file); the new login shell
// runs on the blocking pool as a task of the section. Main thread only.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/element.hpp"
#include "workspace/java.hpp"

namespace workspace::steps::prereqs {

struct TerminalJavaProps {
  java::Jdk jdk;               // the Java builds use
  java::GradleVersion gradle;  // the project's Gradle version
  bool operator==(const TerminalJavaProps&) const = default;
};

ui::Element TerminalJava(const TerminalJavaProps& props);

namespace internal {

// What a new terminal's answers mean for the user.
struct Verdict {
  bool good = true;
  std::string text;
  bool operator==(const Verdict&) const = default;
};

// The verdict on `rows` from `shellenv::prove`: good when there is no readable "java"
// row or its Java can run `gradle`; otherwise what to do about it. `already_in`: the
// start-up file's block holds the builds' Java; `add_label`: the add button's text;
// `major`: the builds' Java.
Verdict terminal_verdict(const std::vector<std::pair<std::string, std::string>>& rows, bool already_in,
                         std::string_view add_label, java::GradleVersion gradle, std::uint32_t major);

}  // namespace internal

}  // namespace workspace::steps::prereqs
