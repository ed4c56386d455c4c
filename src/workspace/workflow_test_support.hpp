#pragma once
// Test support: gtest shows the job and publish states of a failed expectation as
// their kind and text. Include only from tests.
#include <ostream>

#include "workspace/workflow.hpp"

namespace workspace {

void PrintTo(const JobState& s, std::ostream* os);
void PrintTo(const PublishPhase& s, std::ostream* os);

}  // namespace workspace
