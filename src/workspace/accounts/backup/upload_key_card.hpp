#pragma once
// The Accounts step's Android upload key card: one keystore for all the user's apps
// (the global setting `android_keystore_path`, typed, browsed for or picked from the
// keystores found), one key alias per app (the project's `android_key_alias`), the
// keystore password checked against the keystore and kept in the Keychain (off macOS,
// where there is none, in the project's `.env`), and a form that creates the keystore
// or adds this app's key to it.
// It takes no props and reads only the workspace context (`workspace::ws::Ws`).
//
//   targets_android(platform) ? ui::component<workspace::accounts::backup::UploadKeyCard>() : ui::none()
//
// Main thread only. keytool and `security` run on the blocking pool, in tasks of the
// card: leaving the step drops their results (a key or Keychain item may still be
// written); the `.env` is written afterwards on the main thread, as by every `.env`
// writer. Passwords reach keytool only in its environment and the Keychain only on
// `security`'s standard input; both password forms are emptied when their work ends
// or is refused.
#include "ui/element.hpp"

namespace workspace::accounts::backup {

ui::Element UploadKeyCard();

}  // namespace workspace::accounts::backup
