#pragma once
// The Play listing job: every store language's Play listing (title, description,
// short description) and its phone screenshots and feature graphic, replaced in
// one edit that is committed at the end. When the app's changes go for review
// only from the Play Console, they are committed to wait there and the user is
// told so.
//
//   workspace::jobs::publish::publish_google_play(ws);   // the Submit step's "Upload listing"
//
// Reports through `Ws::android_publish_phase` and `Ws::android_publish_log`.

namespace workspace::ws {
struct Ws;
}

namespace workspace::jobs::publish {

// Sets every store language's Play listing and replaces its phone screenshots and
// feature graphic, in one committed edit (`Ws::android_publish_phase`, `…_log`).
void publish_google_play(const ws::Ws& ws);

}  // namespace workspace::jobs::publish
