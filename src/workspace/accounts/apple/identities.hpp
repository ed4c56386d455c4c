#pragma once
// The code-signing identities of the login Keychain that the Apple card offers:
// the names `security find-identity -v -p codesigning` prints in double quotes,
// kept when they begin with "Apple Distribution" or "Apple Development".
//
//   identities.set(co_await rt::blocking([] { return workspace::accounts::discover_identities(); }));
//
// Starts `security` and waits for it: call it on the blocking pool. Never fails: a
// missing tool (every system but macOS) or output that is not UTF-8 gives no names.
#include <string>
#include <vector>

namespace workspace::accounts {

// The identity names in the tool's order, duplicates kept.
std::vector<std::string> discover_identities();

}  // namespace workspace::accounts
