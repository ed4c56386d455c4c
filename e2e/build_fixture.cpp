// Lays out the Android build fakes (src/build_fakes_test_support.hpp) for the tool
// server's Node client, which cannot include them:
//
//   build_fixture <home> <root>
//
// puts the SDK and the debug keystore in <home>, the fake `dx` and `xdg-open` in
// <home>/.cargo/bin (the cargo tool folder, first on the program's PATH), the
// project, the Gradle tree and the upload keystore under <root>, and prints
// {"project", "keystore", "revealed"} as one line of JSON.
#include <cstdio>
#include <exception>
#include <string>

#include "build_fakes_test_support.hpp"

namespace {

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: build_fixture <home> <root>\n");
    return 2;
  }
  try {
    const std::filesystem::path home = argv[1];
    const auto at = build_fakes::lay_out(home, argv[2], home / ".cargo/bin");
    std::printf("{\"project\":%s,\"keystore\":%s,\"revealed\":%s}\n", quoted(at.project.string()).c_str(),
                quoted(at.keystore.string()).c_str(), quoted(at.revealed.string()).c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "build_fixture: %s\n", e.what());
    return 1;
  }
}
