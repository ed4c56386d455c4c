// The real tool server under the worst an assistant or the system can do to it:
// killed with SIGKILL at random moments while a pipelined stream of edits is being
// saved. The state file must stay whole and hold an acknowledged state, and the
// temporary files of killed saves must not pile up. Also: serving reads the
// settings but writes nothing outside the project it edits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "project.hpp"
#include "testsupport/testsupport.hpp"
#include "tool_server.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using e2e::call;
using e2e::private_env;
using e2e::ToolServer;

std::vector<std::string> temporaries_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().starts_with(".dravenholt.json.tmp-")) out.push_back(e.path().filename());
  return out;
}

// The build number in the state file, which must read whole as a record.
std::optional<std::uint32_t> saved_number(const fs::path& folder) {
  auto text = testsupport::read_file(folder / "dravenholt.json");
  auto read = project::read_project_state(text);
  if (!read || !read->complete()) {
    ADD_FAILURE() << "the state file does not read as a record: " << (read ? "entries left out" : read.error()) << "\n"
                  << text;
    return std::nullopt;
  }
  return read->state.ios_build_number;
}

TEST(McpCrash, KilledDuringSavesTheStateFileStaysWholeAndAcknowledged) {
  testsupport::TempDir home, project;
  auto start = project::ProjectState::with_defaults();
  start.app_name = "Harbor";
  start.project_slug = "harbor";
  start.ios_bundle_id = start.android_bundle_id = "com.acme.harbor";
  start.version = "1.0.0";
  project::save_project_state(project.path(), start);

  const auto seed = std::random_device{}();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  constexpr int kBatch = 40, kMostKills = 300;
  const auto deadline = Clock::now() + 40s;  // a bound on the run, not a measure of speed

  std::uint32_t sent = 0, in_file = 0;
  int kills = 0;
  for (; kills < kMostKills && Clock::now() < deadline && !HasFailure(); ++kills) {
    ToolServer server(private_env(home.path()), project.path());
    const std::uint32_t first = sent + 1;
    std::string lines;
    for (int id = 1; id <= kBatch; ++id)
      lines += call(id, "set_version", {{"project", project.path().string()}, {"ios_build_number", ++sent}});
    server.send(lines);

    // Let a random number of edits be answered, then kill within the next couple of milliseconds.
    std::optional<std::uint32_t> acknowledged;
    auto take = [&](const std::string& line) {
      auto answer = json::parse(line);
      ASSERT_FALSE(answer["result"]["isError"].get<bool>()) << line;
      acknowledged = first + answer["id"].get<std::uint32_t>() - 1;
    };
    const int wait_for = std::uniform_int_distribution(0, kBatch - 1)(random);
    for (int i = 0; i < wait_for; ++i) {
      auto line = server.next_line();
      ASSERT_TRUE(line) << "no answer to edit " << i + 1;
      take(*line);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution(0, 3000)(random)));
    server.kill();
    while (auto line = server.next_line(0ms)) take(*line);

    auto number = saved_number(project.path());
    ASSERT_TRUE(number);
    // Saves happen in order and each answer follows its save: the file holds the
    // last acknowledged edit or one sent after it, never an older one.
    const std::uint32_t floor = acknowledged.value_or(in_file);
    EXPECT_TRUE(*number == in_file || (*number >= first && *number <= sent)) << *number;
    EXPECT_GE(*number, floor);
    in_file = *number;
    // Each save clears what earlier killed saves left: at most the last one's file remains.
    EXPECT_LE(temporaries_in(project.path()).size(), 1u);
  }
  std::cout << kills << " kills\n";
  EXPECT_GT(kills, 0);
  EXPECT_FALSE(fs::exists(project / "dravenholt.json.unreadable"));  // no save ever met a torn file

  // One more save, left to finish.
  ToolServer last(private_env(home.path()), project.path());
  last.send(call(1, "set_version", {{"project", project.path().string()}, {"ios_build_number", sent + 1}}));
  auto line = last.next_line();
  ASSERT_TRUE(line);
  last.close_input();
  EXPECT_EQ(last.wait(), 0);
  EXPECT_EQ(saved_number(project.path()), sent + 1);
  EXPECT_EQ(temporaries_in(project.path()), std::vector<std::string>{});
}

TEST(McpSettings, ServingWritesNothingOutsideTheProjectItEdits) {
  testsupport::TempDir home, project, work;
  project::save_project_state(project.path(), project::ProjectState::with_defaults());
  auto serve = [&](std::map<std::string, std::string> env) {
    ToolServer server(env, work.path());
    server.send(call(1, "list_projects", json::object()) +
                call(2, "get_project", {{"project", project.path().string()}}) +
                call(3, "set_version", {{"project", project.path().string()}, {"version", "2.0.0"}}));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(server.next_line()) << "no answer " << i + 1;
    server.close_input();
    EXPECT_EQ(server.wait(), 0);
  };
  auto entries = [](const testsupport::TempDir& dir) { return std::distance(fs::directory_iterator(dir.path()), {}); };

  serve(private_env(home.path()));
  EXPECT_EQ(entries(home), 0) << "the configuration folder is made only by a save";
  EXPECT_EQ(entries(work), 0);

  auto no_home = private_env(home.path());
  no_home.erase("HOME");
  serve(no_home);
  EXPECT_EQ(entries(work), 0) << "without HOME nothing goes into the working folder";
  EXPECT_EQ(entries(home), 0);
}

// Files in a project that are not what they seem: a FIFO, a link to an endless
// device, a file far larger than any of its kind (sparse, so it costs no disk).
// Each call is answered at once, as for a file that cannot be read, the file is
// named in a warning with the reason, the server's memory stays bounded, and it
// ends when its input closes.
TEST(McpOddFiles, AreNamedAndPassedOverWithoutWaitingOrFillingMemory) {
  struct Odd {
    const char* what;
    void (*make)(const fs::path&);
    const char* why;
  };
  const Odd kinds[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "is a FIFO"},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "is a device"},
      {"a 1 GB sparse file",
       [](const fs::path& p) {
         testsupport::write_file(p, "");
         ASSERT_EQ(::truncate(p.c_str(), off_t{1} << 30), 0);
       },
       "is larger than 8 MB"},
  };
  // Well past what the server needs (its threads' reservations included), far
  // below what reading any of these files whole would take.
  constexpr std::size_t kMemory = std::size_t{512} << 20;
  for (const std::string file : {"Dioxus.toml", "Cargo.toml", ".env", "dravenholt.json"}) {
    for (const auto& odd : kinds) {
      // The state file is written by the call: a link in its place must not lead a
      // save to a device, which the write refuses; one to a FIFO is enough here.
      if (file == "dravenholt.json" && std::string(odd.what) == "a link to /dev/zero") continue;
      SCOPED_TRACE(file + " is " + odd.what);
      testsupport::TempDir home, project;
      auto state = project::ProjectState::with_defaults();
      state.app_name = "Harbor";
      project::save_project_state(project.path(), state);
      // A recent project, so that the folder is one even while its state file is not a file.
      testsupport::write_file(
          home / ".config/morrowfane/settings.json",
          json{{"fal_key", ""}, {"inference_steps", 28}, {"recent_projects", {project.path().string()}}}.dump());
      fs::remove(project / file);
      odd.make(project / file);

      const auto errors = home / "errors.txt";
      const auto memory = testsupport::kAddressSpaceLimits ? std::optional(kMemory) : std::nullopt;
      ToolServer server(private_env(home.path()), project.path(), {.errors = errors, .memory = memory});
      server.send(call(1, "get_project", {{"project", project.path().string()}}));
      auto line = server.next_line(30s);
      ASSERT_TRUE(line) << "no answer";
      auto answer = json::parse(*line);
      ASSERT_TRUE(answer.contains("result")) << *line;
      const auto said = testsupport::read_file(errors) + answer["result"].dump();
      EXPECT_NE(said.find("\"" + (project / file).string() + "\" could not be read: " + odd.why), std::string::npos)
          << said;
      if (file != "dravenholt.json") {
        EXPECT_FALSE(answer["result"]["isError"].get<bool>()) << *line;
        EXPECT_NE(answer["result"]["content"][0]["text"].get<std::string>().find("Harbor"), std::string::npos) << *line;
      }
      server.close_input();
      EXPECT_EQ(server.wait_for(30s), std::optional<int>(0)) << "the server did not end when its input closed";
    }
  }
}

}  // namespace
