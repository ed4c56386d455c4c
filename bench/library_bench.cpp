// The media library tools list_media and calendar over a folder of 10,000 item
// files, next to `cat` of the same files into /dev/null in the same run, and
// add_media at that scale: 500 new files into the same library, next to one
// list_media of it, and 1,000 files re-added to the 1,000-item library that
// holds them. Every item's files exist on disk, as an app's would.
// Each of 10 rounds runs `cat` once and every tool form once, each in a fresh
// process (this program started again with --child), so every figure has its
// own peak memory; the items add_media made are removed after each round.
// Prints per form the median time of the tool call itself (read, parse,
// filter, sort and the compact JSON answer), the median wall time of its
// process, the ratio to `cat`, and the median peak memory.
//
//   library_bench
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "desktop_kit/library/item.hpp"
#include "desktop_kit/library/mcp.hpp"
#include "desktop_kit/mcp.hpp"
#include "stats.hpp"
#include "testsupport/testsupport.hpp"

namespace {
using bench::median;

namespace fs = std::filesystem;
namespace library = desktop_kit::library;
using Json = nlohmann::json;

constexpr int kItems = 10'000;
constexpr int kRounds = 10;
constexpr int kNewFiles = 500;
constexpr int kKnownItems = 1'000;

struct Form {
  std::string label;
  std::string tool;
  std::string arguments;
  fs::path library;                 // $QUELLORY_LIBRARY of its process
  std::vector<fs::path> made = {};  // the item files a call makes, removed after each round
};

// add_media's arguments: every path given.
std::string add_arguments(const std::vector<fs::path>& paths) {
  Json list = Json::array();
  for (const auto& p : paths) list.push_back(p.string());
  return Json{{"paths", list}}.dump();
}

// Items of every kind and status over one year, with tags, files, links and notes
// of the sizes the apps write; their files are made (empty) in `media`.
void fill(const fs::path& folder, const fs::path& media, int items) {
  const library::Kind kinds[] = {library::Kind::video, library::Kind::audio, library::Kind::image, library::Kind::blog,
                                 library::Kind::social};
  const char* apps[] = {"glimmerock", "wendrift", "library", "saltmerrow", "saltmerrow"};
  fs::create_directories(media);
  for (int i = 0; i < items; ++i) {
    library::Item item;
    item.id = std::string(apps[i % 5]) + ":item-" + std::to_string(i);
    item.app = apps[i % 5];
    item.kind = kinds[i % 5];
    item.title = "Harbour episode " + std::to_string(i) + (i % 7 ? "" : " demo");
    item.status = library::Status(static_cast<library::Status::Value>(i % 7));
    item.auto_status = item.status;
    item.files = {{media / ("take-" + std::to_string(i) + ".mp4"), library::Role::video},
                  {media / ("take-" + std::to_string(i) + ".srt"), library::Role::captions}};
    for (const auto& f : item.files) std::ofstream{f.path};
    item.tags = {"harbour", "season-2", i % 3 ? "b-roll" : "interview"};
    if (i % 4 == 0) item.links = {{"saltmerrow", "Launch post", "saltmerrow://draft/" + std::to_string(i)}};
    char date[16];
    std::snprintf(date, sizeof date, "2026-%02d-%02d", 1 + i % 12, 1 + (i / 12) % 28);
    item.date = date;
    item.notes = std::string(200, 'n');
    item.updated = 1790000000u + static_cast<unsigned>(i);
    std::ofstream(folder / library::file_name(item.id)) << library::write_text(item).value();
  }
}

struct Sample {
  double call_ms = 0;  // the tool call alone (0 for cat)
  double wall_ms = 0;  // the whole process
  double peak_mb = 0;
};

// Runs `argv` with standard output to /dev/null; its wall time and peak memory,
// and what it wrote to `report` (a pipe on its fd 3), if anything.
Sample run(const std::vector<std::string>& args, std::string* report = nullptr) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::exit(2);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(pipe_fds[1], 3);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Sample s;
  s.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  s.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed: %s\n", args[0].c_str(), args.size() > 2 ? args[2].c_str() : "");
    std::exit(1);
  }
  if (report) *report = out;
  return s;
}

// In the child: one tool call, its answer written as the server would, its time reported on fd 3.
int child(const char* tool, const char* arguments) {
  auto args = Json::parse(arguments);
  auto t0 = std::chrono::steady_clock::now();
  auto answer = library::mcp::call(tool, args).value();
  std::string text = answer ? desktop_kit::mcp::pretty(*answer) : answer.error();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  dprintf(3, "%f %zu", ms, text.size());
  if (!answer) std::fprintf(stderr, "%s\n", answer.error().c_str());
  return answer ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return child(argv[2], argv[3]);

  testsupport::TempDir big, small, media;
  fill(big.path(), media / "big", kItems);
  fill(small.path(), media / "small", kKnownItems);
  std::vector<fs::path> fresh, known;
  for (int i = 0; i < kNewFiles; ++i) {
    fresh.push_back(media / "new" / ("clip-" + std::to_string(i) + ".mp4"));
    testsupport::write_file(fresh.back(), "");
  }
  for (int i = 0; i < kKnownItems; ++i) known.push_back(media / "small" / ("take-" + std::to_string(i) + ".mp4"));
  std::vector<fs::path> made;
  for (const auto& p : fresh) made.push_back(big / library::file_name("library:" + p.string()));

  std::vector<Form> forms_run = {
      {"list_media, default limit 50", "list_media", "{}", big.path()},
      {"list_media, query 'harbour demo'", "list_media", R"({"query": "harbour demo"})", big.path()},
      {"list_media, limit 10000 (whole answer)", "list_media", R"({"limit": 10000})", big.path()},
      {"calendar, one week", "calendar", R"({"from": "2026-06-01"})", big.path()},
      {"calendar, whole year", "calendar", R"({"from": "2026-01-01", "to": "2026-12-31"})", big.path()},
      {"add_media, 500 new files", "add_media", add_arguments(fresh), big.path(), made},
      {"add_media, 1,000 known files, 1,000 items", "add_media", add_arguments(known), small.path()},
  };
  constexpr std::size_t kList = 0, kAddNew = 5, kAddKnown = 6;

  std::vector<std::string> cat = {"cat"};
  for (const auto& entry : fs::directory_iterator(big.path())) cat.push_back(entry.path().string());
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  std::vector<Sample> cats;
  std::vector<std::vector<Sample>> forms(forms_run.size());
  std::vector<std::size_t> answer_bytes(forms_run.size());
  for (int round = 0; round < kRounds; ++round) {
    cats.push_back(run(cat));
    for (std::size_t f = 0; f < forms_run.size(); ++f) {
      const Form& form = forms_run[f];
      setenv("QUELLORY_LIBRARY", form.library.c_str(), 1);
      std::string report;
      Sample s = run({self, "--child", form.tool, form.arguments}, &report);
      std::sscanf(report.c_str(), "%lf %zu", &s.call_ms, &answer_bytes[f]);
      forms[f].push_back(s);
      for (const auto& file : form.made) fs::remove(file);
    }
  }

  auto pick = [](const std::vector<Sample>& v, double Sample::*field) {
    std::vector<double> out;
    for (const auto& s : v) out.push_back(s.*field);
    return median(out);
  };
  const double cat_ms = pick(cats, &Sample::wall_ms);
  std::printf("%d item files (%d for the known files), %d rounds, medians\n", kItems, kKnownItems, kRounds);
  std::printf("%-42s %9s %9s %8s %9s %11s\n", "", "call ms", "wall ms", "x cat", "peak MB", "answer KB");
  std::printf("%-42s %9s %9.2f %8s %9.1f %11s\n", "cat of the same files > /dev/null", "-", cat_ms, "1.00",
              pick(cats, &Sample::peak_mb), "-");
  for (std::size_t f = 0; f < forms_run.size(); ++f) {
    const double call = pick(forms[f], &Sample::call_ms);
    std::printf("%-42s %9.2f %9.2f %8.2f %9.1f %11.1f\n", forms_run[f].label.c_str(), call,
                pick(forms[f], &Sample::wall_ms), call / cat_ms, pick(forms[f], &Sample::peak_mb),
                static_cast<double>(answer_bytes[f]) / 1024.0);
  }
  std::printf("(x cat: the tool call's time over cat's whole run; wall ms adds this program's start-up)\n");
  for (std::size_t f = 0; f < kAddNew; ++f)
    std::printf("ROW\t%s\tms\t%.2f\t%.2f\t-\n", forms_run[f].label.c_str(), pick(forms[f], &Sample::call_ms), cat_ms);
  std::printf("ROW\tadd_media, 500 new files / one list_media\tms\t%.2f\t%.2f\tratio <= 1.5\n",
              pick(forms[kAddNew], &Sample::call_ms), pick(forms[kList], &Sample::call_ms));
  std::printf("ROW\tadd_media, 1,000 known files, 1,000 items\tms\t%.2f\t-\tours <= 1000\n",
              pick(forms[kAddKnown], &Sample::call_ms));
  return 0;
}
