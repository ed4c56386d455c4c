#pragma once
// Several programs editing one project at once, as real processes: tool servers
// (`dravenholt mcp`) and, when asked, the window, each changing fields of its own and
// one field they share, while a reader reads the state file over and over. Every
// write is logged with when it was sent and answered, and every read is checked:
//   - the file is a whole record on every read;
//   - no write is lost, except to a later write of the same field: a field one
//     program owns never shows a value older than one that program was told was saved,
//     and the shared field never shows a value that a write answered before another
//     one was even sent has been replaced by.
// The end-to-end test runs it for a few seconds; bench/two_programs_bench.cpp for a minute.
//
//   e2e::two_programs::Options o;
//   o.length = 3s;
//   auto figures = e2e::two_programs::run(o, home, project);   // project: a folder with a state file
//   EXPECT_EQ(figures.lost, 0);
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver.hpp"
#include "project.hpp"
#include "testsupport/testsupport.hpp"
#include "tool_server.hpp"

namespace e2e::two_programs {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string program;  // the executable; empty: DRAVENHOLT_BIN, else from PATH
  std::chrono::milliseconds length{3000};
  int servers = 2;                            // 1 to 4
  bool window = false;                        // the window too (needs an X display)
  std::chrono::milliseconds server_pause{0};  // between two calls of one server; 0: a tight loop
  std::chrono::milliseconds window_pause{0};  // between two edits in the window
  std::chrono::milliseconds read_pause{1};    // between two reads of the file
};

struct Figures {
  int writes = 0;                    // answered as saved (the window's: seen in the file)
  int refused = 0;                   // answered with an error
  int lost = 0;                      // saved, then undone by a write of another field
  int reads = 0;                     // whole reads of the file during the run
  int unreadable = 0;                // reads that were not a whole record
  std::vector<double> call_ms;       // each tool-server call, request to answer
  std::vector<std::string> details;  // the first few faults, in words
};

// The state file a run starts from: every field it writes set, so no seeding saves.
inline project::ProjectState start_state() {
  auto s = project::ProjectState::with_defaults();
  s.app_name = "W-0";
  s.project_slug = "start";
  s.ios_bundle_id = s.android_bundle_id = "com.example.start";
  s.version = "1.0.0";
  s.ios_build_number = s.android_version_code = 1;
  s.store_texts["en-US"] = {};
  return s;
}

namespace internal {

// One field as a writer sets it: the n-th value, the call that stores it, and where the
// file holds it.
struct Field {
  std::string name;
  std::function<std::string(int)> value;
  std::function<std::pair<std::string, json>(const std::string&)> call;  // the tool and its arguments
  std::function<std::string(const project::ProjectState&)> read;
};

inline Field store_text(const std::string& member, std::string prefix) {
  return {member + " (" + prefix + ")", [prefix](int n) { return prefix + std::to_string(n); },
          [member](const std::string& v) {
            return std::pair<std::string, json>{"set_store_text", {{"locale", "en-US"}, {member, v}}};
          },
          [member](const project::ProjectState& s) {
            auto it = s.store_texts.find("en-US");
            if (it == s.store_texts.end()) return std::string();
            const auto& t = it->second;
            return member == "description"  ? t.description
                   : member == "promo_text" ? t.promo_text
                   : member == "whats_new"  ? t.whats_new
                   : member == "keywords"   ? t.keywords
                                            : t.short_description;
          }};
}

inline Field app_field(const std::string& argument, std::string prefix, std::string project::ProjectState::*member) {
  return {argument, [prefix](int n) { return prefix + std::to_string(n); },
          [argument](const std::string& v) {
            return std::pair<std::string, json>{"set_app", {{argument, v}}};
          },
          [member](const project::ProjectState& s) { return s.*member; }};
}

// The fields server `k` owns, in the order it writes them.
inline std::vector<Field> owned_by_server(int k) {
  static const char* kTexts[] = {"description", "promo_text", "whats_new", "short_description"};
  std::vector<Field> fields;
  if (k == 0) {
    fields.push_back({"version", [](int n) { return "1.0." + std::to_string(n); },
                      [](const std::string& v) {
                        return std::pair<std::string, json>{"set_version", {{"version", v}}};
                      },
                      [](const project::ProjectState& s) { return s.version; }});
  } else {
    static const std::pair<const char*, std::string project::ProjectState::*> kApp[] = {
        {"support_url", &project::ProjectState::support_url},
        {"project_slug", &project::ProjectState::project_slug},
        {"ios_bundle_id", &project::ProjectState::ios_bundle_id}};
    const auto& [argument, member] = kApp[k - 1];
    fields.push_back(app_field(argument, "s" + std::to_string(k) + "-", member));
  }
  fields.push_back(store_text(kTexts[k], "S" + std::to_string(k) + "-"));
  return fields;
}

// The field every server writes.
inline Field shared_field(int k) { return store_text("keywords", "S" + std::to_string(k) + "-"); }

// The field the window owns: the app's name, typed into the App step.
inline const Field& window_field() {
  static const Field field = app_field("app_name", "W-", &project::ProjectState::app_name);
  return field;
}

struct Write {
  std::string field;  // the field's name; for the shared field "keywords"
  std::string value;
  Clock::time_point sent, answered;
  bool owned = true;
};

struct Read {
  Clock::time_point at;  // when the read began
  std::map<std::string, std::string> values;
};

class Log {
 public:
  void wrote(Write w) {
    std::lock_guard lock(mutex_);
    writes_.push_back(std::move(w));
  }
  void refused(const std::string& what) {
    std::lock_guard lock(mutex_);
    ++refused_;
    if (details_.size() < 10) details_.push_back(what);
  }
  void read(Read r) {
    std::lock_guard lock(mutex_);
    reads_.push_back(std::move(r));
  }
  void unreadable(const std::string& why) {
    std::lock_guard lock(mutex_);
    ++unreadable_;
    if (details_.size() < 10) details_.push_back("unreadable: " + why);
  }
  void call_took(double ms) {
    std::lock_guard lock(mutex_);
    call_ms_.push_back(ms);
  }

  Figures figures() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Write> writes_;
  std::vector<Read> reads_;
  std::vector<double> call_ms_;
  std::vector<std::string> details_;
  int refused_ = 0, unreadable_ = 0;
};

// The values of the fields, by name, that a read of the file found.
inline std::map<std::string, std::string> values_in(const project::ProjectState& s, int servers, bool window) {
  std::map<std::string, std::string> out;
  for (int k = 0; k < servers; ++k)
    for (const auto& f : owned_by_server(k)) out[f.name] = f.read(s);
  out["keywords"] = shared_field(0).read(s);
  if (window) out[window_field().name] = window_field().read(s);
  return out;
}

// The number at the end of a value ("S1-17": 17); -1 for none.
inline long number_in(const std::string& value) {
  auto dash = value.find_last_of("-.");
  if (dash == std::string::npos) return -1;
  try {
    return std::stol(value.substr(dash + 1));
  } catch (const std::exception&) {
    return -1;
  }
}

inline Figures Log::figures() const {
  std::lock_guard lock(mutex_);
  Figures f;
  f.writes = static_cast<int>(writes_.size());
  f.refused = refused_;
  f.reads = static_cast<int>(reads_.size());
  f.unreadable = unreadable_;
  f.call_ms = call_ms_;
  f.details = details_;
  // Each field's writes in the order they were answered: for an owned field, the order of
  // its numbers too (one writer, one write at a time).
  std::map<std::string, std::vector<const Write*>> by_field;
  std::map<std::string, const Write*> shared_by_value;
  for (const auto& w : writes_) {
    by_field[w.field].push_back(&w);
    if (!w.owned) shared_by_value[w.value] = &w;
  }
  for (auto& [_, list] : by_field) std::ranges::sort(list, {}, [](const Write* w) { return w->answered; });
  std::map<std::pair<std::string, std::string>, bool> lost;  // (field, value), each once
  auto note = [&](const Write& w, const Read& r, const std::string& found) {
    if (lost.emplace(std::pair{w.field, w.value}, true).second && f.details.size() < 10)
      f.details.push_back(w.field + " = " + w.value + " was answered " +
                          std::to_string(std::chrono::duration<double, std::milli>(r.at - w.answered).count()) +
                          " ms before a read that found " + (found.empty() ? "nothing" : found));
  };
  for (const auto& r : reads_) {
    for (const auto& [field, list] : by_field) {
      const auto& found = r.values.at(field);
      // The writes answered before the read began.
      const auto end = std::ranges::lower_bound(list, r.at, {}, [](const Write* w) { return w->answered; });
      if (end == list.begin()) continue;
      if ((*std::prev(end))->owned) {
        // The file holds the latest of them or a later one, never an earlier one.
        const long there = number_in(found);
        for (auto it = std::prev(end); number_in((*it)->value) > there; --it) {
          note(**it, r, found);
          if (it == list.begin()) break;
        }
        continue;
      }
      // The shared field: no write answered before the read, and sent after the write
      // that the file shows was answered, may have been replaced by that one.
      const auto shown = shared_by_value.find(found);
      const auto after = shown == shared_by_value.end() ? Clock::time_point::min() : shown->second->answered;
      const auto from = std::ranges::upper_bound(list, after, {}, [](const Write* w) { return w->answered; });
      for (auto it = from; it < end; ++it)
        if ((*it)->sent > after) note(**it, r, found);
    }
  }
  f.lost = static_cast<int>(lost.size());
  return f;
}

// One tool server's loop: its own fields, then the shared one, over and over.
inline void serve_until(int k, const Options& o, const fs::path& home, const fs::path& project, Log& log,
                        const std::atomic<bool>& stop) {
  ToolServer server(private_env(home), project, {.program = o.program});
  auto fields = owned_by_server(k);
  fields.push_back(shared_field(k));
  const std::size_t shared = fields.size() - 1;
  int id = 0;
  for (int n = 1; !stop; ++n) {
    for (std::size_t i = 0; i < fields.size() && !stop; ++i) {
      const std::string value = fields[i].value(n);
      auto [tool, args] = fields[i].call(value);
      args["project"] = project.string();
      const auto sent = Clock::now();
      server.send(call(++id, tool, args));
      auto line = server.next_line(20s);
      const auto answered = Clock::now();
      if (!line) {
        log.refused("server " + std::to_string(k) + " gave no answer");
        return;
      }
      log.call_took(std::chrono::duration<double, std::milli>(answered - sent).count());
      const auto answer = json::parse(*line, nullptr, false);
      const bool ok = answer.is_object() && answer.contains("result") && answer["result"].is_object() &&
                      !answer["result"].value("isError", true);
      if (!ok) {
        log.refused(tool + ": " + line->substr(0, 300));
        continue;
      }
      log.wrote({i == shared ? "keywords" : fields[i].name, value, sent, answered, i != shared});
      if (o.server_pause.count() > 0) std::this_thread::sleep_for(o.server_pause);
    }
  }
  server.close_input();
  server.wait();
}

// `serve_until` in its own thread: a server that fails is logged as refused.
inline void serve(int k, const Options& o, const fs::path& home, const fs::path& project, Log& log,
                  const std::atomic<bool>& stop) {
  try {
    serve_until(k, o, home, project, log, stop);
  } catch (const std::exception& e) {
    log.refused("server " + std::to_string(k) + ": " + e.what());
  }
}

// The window's loop: a new app name typed into the App step, and the time it is seen in
// the file, over and over. A name not in the file within 2 s counts as refused.
inline void type_names(Window& w, const fs::path& project, Log& log, const std::atomic<bool>& stop,
                       std::chrono::milliseconds pause) {
  const std::string input =
      "Array.from(document.querySelectorAll('.build-config-field')).find(f => "
      "f.querySelector('.build-config-label').textContent === 'App Name').querySelector('input')";
  const fs::path file = project / "dravenholt.json";
  for (int n = 1; !stop; ++n) {
    const std::string value = window_field().value(n);
    const auto sent = Clock::now();
    w.eval("const i = " + input + "; i.value = " + js(value) +
           "; i.dispatchEvent(new Event('input', {bubbles: true}));");
    const std::string stored = "\"app_name\": \"" + value + "\"";
    std::optional<Clock::time_point> seen;
    while (!seen && Clock::now() - sent < 2s) {
      if (testsupport::read_file(file).find(stored) != std::string::npos)
        seen = Clock::now();
      else
        std::this_thread::sleep_for(1ms);
    }
    if (!seen)
      log.refused("the window's " + value + " never reached the file");
    else
      log.wrote({window_field().name, value, sent, *seen, true});
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
}

// Reads the file over and over until `stop`.
inline void read_file_over_and_over(const fs::path& project, const Options& o, Log& log,
                                    const std::atomic<bool>& stop) {
  const fs::path file = project / "dravenholt.json";
  while (!stop) {
    const auto at = Clock::now();
    auto read = project::read_project_state(testsupport::read_file(file));
    if (!read || !read->complete())
      log.unreadable(read ? "entries left out" : read.error());
    else
      log.read({at, values_in(read->state, o.servers, o.window)});
    std::this_thread::sleep_for(o.read_pause);
  }
}

// Opens the project in a new window on its App step.
inline void open_in_window(Window& w) {
  w.wait_for("document.querySelector('.picker-recent-item')");
  w.eval("document.querySelector('.picker-recent-item').click();");
  w.wait_for("document.querySelector('.ws-step-active')");
  w.eval(
      "Array.from(document.querySelectorAll('.ws-step .ws-step-label')).find(e => e.textContent.trim() === "
      "'App').click();");
  w.wait_for("Array.from(document.querySelectorAll('.build-config-label')).some(l => l.textContent === 'App Name')");
}

}  // namespace internal

// Runs the programs on `project` (a folder holding `start_state()`) with `home` as their
// home folder, and gives what was seen.
inline Figures run(const Options& o, const fs::path& home, const fs::path& project) {
  internal::Log log;
  std::atomic<bool> stop{false};
  std::optional<Window> window;
  if (o.window) {
    testsupport::write_file(
        home / ".config/morrowfane/settings.json",
        R"({"fal_key": "", "inference_steps": 28, "recent_projects": [")" + project.string() + R"("]})");
    window.emplace(home, std::map<std::string, std::string>{{"SHELL", "/bin/sh"}});
    internal::open_in_window(*window);
  }
  std::vector<std::thread> threads;
  threads.emplace_back([&] { internal::read_file_over_and_over(project, o, log, stop); });
  for (int k = 0; k < o.servers; ++k) threads.emplace_back([&, k] { internal::serve(k, o, home, project, log, stop); });
  if (window) threads.emplace_back([&] { internal::type_names(*window, project, log, stop, o.window_pause); });
  std::this_thread::sleep_for(o.length);
  stop = true;
  for (auto& t : threads) t.join();
  // The file as the run left it is read last.
  auto last = project::read_project_state(testsupport::read_file(project / "dravenholt.json"));
  if (!last || !last->complete())
    log.unreadable("at the end");
  else
    log.read({Clock::now(), internal::values_in(last->state, o.servers, o.window)});
  return log.figures();
}

}  // namespace e2e::two_programs
