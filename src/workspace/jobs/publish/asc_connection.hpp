#pragma once
// The App Store Connect connection test of the Accounts step: whether the
// project's API key works, and whether it sees the app.
//
//   workspace::jobs::publish::test_app_store(ws);   // "Test connection"
//
// Reports through `Ws::asc_test` only: no log, no drawer.

namespace workspace::ws {
struct Ws;
}

namespace workspace::jobs::publish {

// Tells whether the project's App Store Connect key works (`Ws::asc_test` only).
void test_app_store(const ws::Ws& ws);

}  // namespace workspace::jobs::publish
