#pragma once
// The Build step: tool doctor, Java card, build status, iOS and Android build cards,
// and the verification rows of the newest AAB and IPA. The screen builds nothing
// itself: its buttons hand a script name to `jobs::build::run_build`, which checks the
// inputs and reports a refusal through the build phase, shown in the status line.
// It takes no props and reads only the workspace context (`workspace::ws::Ws`).
//
//   ui::component<workspace::steps::BuildStep>()
//   ul(cls("check-list"), build_check_row(ws, ws.aab_checks.get()))   // the Submit step's row
//   use_java(ws, "");                                                 // builds choose their Java again
//
// Main thread only.
#include <string>
#include <vector>

#include "ui/element.hpp"
#include "workspace/cred_check.hpp"

namespace workspace::ws {
struct Ws;
}

namespace workspace::steps {

ui::Element BuildStep();

// A package's verification rows as a folding list: nothing without rows; open, with
// "{n} problem(s) in this build", when any fails; closed with "Checked: signer,
// identifiers, version" when all pass.
ui::Element build_checks(const ws::Ws& ws, std::vector<CredCheck> rows);

// The same rows as one readiness row "Build checks" that leads to the Build step when
// it fails: "Checking…" without rows, else the first failing row's "{label}: {detail}".
ui::Element build_check_row(const ws::Ws& ws, std::vector<CredCheck> rows);

// Makes `home` (as given; empty: the automatic choice) the Java for builds: stored in
// the settings' `java_home`, saved, and the process's preferred Java (trimmed).
void use_java(const ws::Ws& ws, std::string home);

}  // namespace workspace::steps
