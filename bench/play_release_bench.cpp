// Play release of a big bundle: the whole release (token, edit, track check,
// bundle upload, track, commit) against a fake Play API in a child process that
// throws the bytes away, beside `curl --data-binary @file` of the same bundle to
// the same fake in the same run; and the peak memory of this process above its
// idle size while the release runs (the bundle should stream from disk).
//
//   play_release_bench [MB] [runs]      (default 200 MB, 5 runs; medians)
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "rt/rt.hpp"
#include "stats.hpp"
#include "store_keys_test_support.hpp"
#include "testsupport/testsupport.hpp"
#include "workspace/jobs/publish.hpp"

namespace {
using bench::median;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A Play API that answers every request the release makes and discards what it receives.
[[noreturn]] void serve_fake_play(int port_pipe) {
  httplib::Server server;
  auto json = [](httplib::Response& res, const std::string& body) { res.set_content(body, "application/json"); };
  server.Post("/token", [&](const httplib::Request&, httplib::Response& res) {
    json(res, R"({"access_token":"ya29.bench","expires_in":3599})");
  });
  server.Post(R"(/androidpublisher/v3/applications/([^/]+)/edits)",
              [&](const httplib::Request&, httplib::Response& res) { json(res, R"({"id":"E1"})"); });
  server.Get(R"(/androidpublisher/v3/applications/([^/]+)/edits/E1/tracks)",
             [&](const httplib::Request&, httplib::Response& res) { json(res, R"({"tracks":[]})"); });
  server.Put(R"(/androidpublisher/v3/applications/([^/]+)/edits/E1/tracks/(.+))",
             [&](const httplib::Request& req, httplib::Response& res) { json(res, req.body); });
  server.Post(R"(/androidpublisher/v3/applications/([^/]+)/edits/E1:commit)",
              [&](const httplib::Request&, httplib::Response& res) { json(res, R"({"id":"E1"})"); });
  server.Delete(R"(/androidpublisher/v3/applications/([^/]+)/edits/E1)",
                [&](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  // The bundle (and curl's copy of it): every byte read, none kept.
  auto discard = [&](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
    std::size_t received = 0;
    read([&](const char*, std::size_t n) {
      received += n;
      return true;
    });
    if (std::to_string(received) != req.get_header_value("Content-Length")) res.status = 400;  // cut short
    json(res, R"({"versionCode":44,"received":)" + std::to_string(received) + "}");
  };
  server.Post(R"(/upload/androidpublisher/v3/applications/([^/]+)/edits/E1/bundles)", discard);
  server.Post("/discard", discard);
  server.set_payload_max_length(std::numeric_limits<std::size_t>::max());
  const int port = server.bind_to_any_port("127.0.0.1");
  (void)!write(port_pipe, &port, sizeof port);
  close(port_pipe);
  server.listen_after_bind();
  _exit(0);
}

// Resident and peak resident memory of this process, in kB (VmRSS, VmHWM).
std::pair<long, long> memory_kb() {
  std::ifstream status("/proc/self/status");
  long rss = 0, hwm = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) rss = std::stol(line.substr(6));
    if (line.starts_with("VmHWM:")) hwm = std::stol(line.substr(6));
  }
  return {rss, hwm};
}

// Starts the peak over from the present size; false where the kernel does not allow it.
bool reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
}

double seconds(const std::function<void()>& once) {
  const auto t0 = Clock::now();
  once();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A bundle of `mb` MiB of random bytes, written in pieces.
void write_bundle(const fs::path& path, long mb) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(1);
  std::vector<std::uint64_t> chunk(1 << 17);  // 1 MiB
  for (long i = 0; i < mb; ++i) {
    for (auto& word : chunk) word = random();
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 8));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long mb = argc > 1 ? std::stol(argv[1]) : 200;
  const int runs = argc > 2 ? std::stoi(argv[2]) : 5;

  // The fake is started before this process has any thread.
  int fds[2];
  if (pipe(fds) != 0) return 1;
  const pid_t fake = fork();
  if (fake == 0) {
    close(fds[0]);
    serve_fake_play(fds[1]);
  }
  close(fds[1]);
  int port = 0;
  if (read(fds[0], &port, sizeof port) != sizeof port || port <= 0) return 1;
  close(fds[0]);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  testsupport::ScopedEnv no_proxy("no_proxy", "127.0.0.1"), no_proxy_upper("NO_PROXY", "127.0.0.1");

  testsupport::TempDir dir;
  const fs::path project = dir / "project", aab = project / "demo_release.aab";
  auto key = store_keys::make_key(dir.path(), store_keys::Kind::Rsa, "play");
  json::Value sa = {{"type", "service_account"}, {"client_email", "bench@p.iam"}, {"private_key", key.private_pem}};
  testsupport::write_file(dir / "play.json", sa.dump());
  testsupport::write_file(project / "fastlane/.env", "GOOGLE_PLAY_JSON_KEY=" + (dir / "play.json").string() + "\n");
  write_bundle(aab, mb);
  std::printf("bundle: %ld MiB, %d runs each (medians)\n", mb, runs);

  workspace::jobs::publish::ReleaseInputs inputs{
      .folder = project,
      .package = "com.example.app",
      .aab = {.path = aab, .modified = fs::last_write_time(aab), .size = fs::file_size(aab)},
      .track = "internal",
      .status = "draft",
      .version = "1.2.0",
      .notes = {{"en-US", "Faster sync"}},
      .play = {.api_base = base + "/androidpublisher/v3/applications",
               .upload_base = base + "/upload/androidpublisher/v3/applications",
               .token_url = base + "/token"}};
  rt::Runtime runtime;
  auto release = [&] {
    workspace::jobs::Log::Shared log;
    auto done = rt::block_on(runtime, workspace::jobs::publish::release_bundle(inputs, log));
    if (!done) std::fprintf(stderr, "release failed: %s\n", done.error().c_str());
  };
  auto curl = [&] {
    const std::string command = "curl -s -o /dev/null -H 'Content-Type: application/octet-stream' --data-binary @'" +
                                aab.string() + "' " + base + "/discard";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "curl failed\n");
  };

  release();  // warm: libraries loaded, pool threads made
  const auto [idle_kb, idle_peak_kb] = memory_kb();
  const bool peak_reset = reset_peak();
  std::vector<double> ours, theirs;
  for (int i = 0; i < runs; ++i) {
    ours.push_back(seconds(release));
    theirs.push_back(seconds(curl));
  }
  const auto [rss_kb, peak_kb] = memory_kb();
  (void)idle_peak_kb;
  (void)rss_kb;

  const double t_ours = median(ours), t_curl = median(theirs);
  std::printf("release_bundle          %8.3f s  (%6.0f MB/s)\n", t_ours, mb * 1.048576 / t_ours);
  std::printf("curl --data-binary @file %7.3f s  (%6.0f MB/s)\n", t_curl, mb * 1.048576 / t_curl);
  std::printf("ratio release/curl      %8.2f   (aim: within 1.5)\n", t_ours / t_curl);
  std::printf("idle resident           %8.1f MB\n", idle_kb / 1024.0);
  if (peak_reset)
    std::printf("peak above idle         %8.1f MB   (aim: under 16 MB)\n", (peak_kb - idle_kb) / 1024.0);
  else
    std::printf("peak above idle         unknown (the kernel refused to reset the peak)\n");
  std::printf("ROW\tPlay release of a %ld MiB bundle\ts\t%.3f\t%.3f\tratio <= 1.5\n", mb, t_ours, t_curl);
  if (peak_reset)
    std::printf("ROW\tits peak memory above idle\tMB\t%.1f\t-\tours < 16\n", (peak_kb - idle_kb) / 1024.0);

  kill(fake, SIGTERM);
  waitpid(fake, nullptr, 0);
  return 0;
}
