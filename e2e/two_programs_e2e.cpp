// Three real tool servers editing one project at once in a tight loop, fields of their
// own and one they share, every write logged and the state file read over and over: no
// write is lost but to a later write of the same field, and every read is a whole record.
// A short run; bench/two_programs_bench.cpp runs the window and two servers for a minute.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "project.hpp"
#include "testsupport/testsupport.hpp"
#include "two_programs.hpp"

namespace {

using namespace std::chrono_literals;
namespace tp = e2e::two_programs;

std::string said(const tp::Figures& f) {
  std::string out;
  for (const auto& d : f.details) out += "\n  " + d;
  return out;
}

TEST(TwoPrograms, ToolServersAtOnceLoseNoWriteAndTheFileIsWholeOnEveryRead) {
  testsupport::TempDir home, project;
  project::save_project_state(project.path(), tp::start_state());
  tp::Options o;
  o.servers = 3;
  o.length = 3s;
  const auto f = tp::run(o, home.path(), project.path());
  std::cout << f.writes << " writes, " << f.lost << " lost, " << f.reads << " reads\n";
  EXPECT_EQ(f.lost, 0) << said(f);
  EXPECT_EQ(f.unreadable, 0) << said(f);
  EXPECT_EQ(f.refused, 0) << said(f);
  EXPECT_GT(f.writes, 3 * 3) << "every server saved each of its fields";
  EXPECT_GT(f.reads, 100);
}

}  // namespace
