#pragma once
// The Google Play connection test of the Accounts step: whether the project's
// service account may edit the app (an edit is opened and dropped again).
//
//   workspace::jobs::publish::test_google_play(ws);   // "Test connection"
//
// Reports through `Ws::play_test` only: no log, no drawer.

namespace workspace::ws {
struct Ws;
}

namespace workspace::jobs::publish {

// Tells whether the project's Play key may edit the app (`Ws::play_test` only).
void test_google_play(const ws::Ws& ws);

}  // namespace workspace::jobs::publish
