#pragma once
// The store status job: what App Store Connect and Google Play hold for the app
// now — the app's newest versions with their states, the releases on every Play
// track — for the Submit step's status card. It changes nothing in either store.
//
//   workspace::jobs::publish::fetch_store_status(ws, rows, status);   // "Refresh from the stores"
//
// Reports only through the caller's two signals.
#include <string>
#include <utility>
#include <vector>

#include "ui/reactive.hpp"
#include "workspace/workflow.hpp"

namespace workspace::ws {
struct Ws;
}

namespace workspace::jobs::publish {

// One line of the store status: "App Store" or "Google Play", and what it holds.
using StatusRow = std::pair<std::string, std::string>;

// Asks both stores (those the project targets) what they hold, into the caller's
// two signals: `rows` once at the end, `job` running, then done "Updated {HH:MM}"
// (UTC) or failed with one line per store that failed.
void fetch_store_status(const ws::Ws& ws, ui::Signal<std::vector<StatusRow>> rows, ui::Signal<JobState> job);

}  // namespace workspace::jobs::publish
