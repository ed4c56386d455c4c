#pragma once
// One labelled readiness row, as the checks of credentials, built packages and
// provisioning profiles report them and the step screens show them.
//
//   rows.push_back({"Package", "com.acme.app", true});
#include <string>

namespace workspace {

struct CredCheck {
  std::string label;   // a fixed text naming what was checked
  std::string detail;  // what was found, or why it falls short
  bool ok = false;

  bool operator==(const CredCheck&) const = default;
};

}  // namespace workspace
