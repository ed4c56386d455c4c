/*
 * Writes a state as its kind's name and quoted text, such as Failed "no network".
 */
#include "workspace/workflow_test_support.hpp"

namespace workspace {

void PrintTo(const JobState& s, std::ostream* os) {
  // Indexed by the kind's value, so keep the enum's order.
  static const char* kinds[] = {"Idle", "Running", "Done", "Failed"};
  *os << kinds[s.kind] << " \"" << s.text << "\"";
}

void PrintTo(const PublishPhase& s, std::ostream* os) {
  static const char* kinds[] = {"Idle", "Uploading", "Uploaded", "Failed"};
  *os << kinds[s.kind] << " \"" << s.message << "\"";
}

}  // namespace workspace
