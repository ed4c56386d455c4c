#pragma once
// The App step: app name, slug and identifiers, platform choice, package-consistency
// and source-safety cards, app icon. Every edit is saved at once through `Ws::update`.
// It takes no props and reads only the workspace context (`workspace::ws::Ws`).
//
//   ui::component<workspace::steps::AppStep>()
//   project_field(ws, "Built IPA", "build/MyApp.ipa", "Where your own build leaves it…",
//                 &project::ProjectState::ios_artifact_path)   // the Build step's fields too
//
// Main thread only. The package fix rewrites the listed files inside its click
// handler (a few small files); the icon picker runs as a workspace job.
#include <string>
#include <string_view>

#include "project.hpp"
#include "ui/element.hpp"

namespace workspace::ws {
struct Ws;
}

namespace workspace::steps {

ui::Element AppStep();

// "Android package across the project": the files that name another package, and one
// click to make them all name the app's. Nothing without an Android package.
ui::Element IdentifiersCard();

// "Source code": whether the project's code is in a pushed git repository.
ui::Element SourceCard();

// A labelled text input showing one text field of the project state and storing every
// edit in it as typed (untrimmed), then the hint. Reads the state: the caller redraws
// when it changes.
ui::Element project_field(const ws::Ws& ws, std::string_view label, std::string_view placeholder, std::string_view hint,
                          std::string project::ProjectState::*field);

}  // namespace workspace::steps
