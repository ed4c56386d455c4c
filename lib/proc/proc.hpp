#pragma once
// Child processes: run a tool and capture its output, or stream its output lines
// while it runs.
//
//   auto out = proc::run({.program = "git", .args = {"status", "--short"}, .cwd = dir});
//   if (!out) return fail("Could not start git: " + out.error());
//   if (out->exit_code != 0) ...
//
// Programs are started by name and looked up on PATH (the command's own PATH when
// `env` sets one); a name with a "/" is used as a path. Every child starts in its own
// process group, with standard input from /dev/null unless `stdin_data` is given, so
// no child ever reads this program's own standard input. Passwords go to children
// only through `env` or `stdin_data`, never as arguments.
//
// Inside a coroutine, build a Command in a named variable before handing it to an
// awaited call: GCC 12 destroys a braced temporary inside a co_await expression twice.
//
// Threading: every function blocks its calling thread; run them on the blocking pool
// or a plain thread, never on the main executor. Calls from several threads may overlap.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace proc {

// A fully prepared command.
struct Command {
  std::string program;  // a name looked up on PATH, or a path
  std::vector<std::string> args{};
  std::optional<std::filesystem::path> cwd{};
  // Variables set or overridden on top of this process's environment.
  std::vector<std::pair<std::string, std::string>> env{};
  // Variables removed from the inherited environment (applied before `env`).
  std::vector<std::string> env_remove{};
  // Written to the child's standard input, which is then closed.
  std::optional<std::string> stdin_data{};
  // Run time limit; at the limit the child's whole process group is killed.
  std::optional<std::chrono::milliseconds> timeout{};
  // The file-creation mask of the child (e.g. 077, so what it writes is private
  // from the start); this process's own mask is never touched.
  std::optional<unsigned> umask{};
};

// What a finished command left behind. `out` and `err` are the raw bytes.
struct Output {
  int exit_code = -1;  // -1 when a signal ended the program (or the time limit did)
  std::string out{};
  std::string err{};
  bool timed_out = false;  // the limit was reached while the program still ran
};

// Starts `cmd`, feeds its standard input, captures both outputs and waits for it.
// The error text is the operating system's reason when the program cannot start
// (e.g. "No such file or directory"). With a timeout the whole capture is bounded:
// at the limit the process group is killed and reading stops, also when the program
// itself has ended but something it left running still holds its output open.
Result<Output> run(const Command& cmd);

// Where `run` would start `program` from: a name is looked up on this process's
// PATH, a name with a "/" is taken as it is. Lets a job find out that a tool is
// missing before it starts work it could not finish; the error is the operating
// system's reason ("No such file or directory").
Result<std::filesystem::path> which(const std::string& program);

// Receives one output line: without its line ending ("\n", or "\r\n"), decoded
// as UTF-8 with invalid bytes replaced by U+FFFD. A line that a tool rewrote with
// carriage returns (a progress display: "10%\r20%\r30%") is what a terminal is left
// showing, the text after its last carriage return ("30%"); carriage returns at
// its very end are dropped.
using LineFn = std::function<void(std::string line)>;

// Lines packed back to back: line i runs in `text` from the end of line i - 1
// (from 0 for the first) to `ends[i]`. A burst of a million lines then costs two
// buffers, which keep their memory from one use to the next, not a million strings.
struct Lines {
  std::string text;
  std::vector<std::uint32_t> ends;

  std::size_t size() const { return ends.size(); }
  bool empty() const { return ends.empty(); }
  std::string_view operator[](std::size_t i) const {
    const std::uint32_t from = i == 0 ? 0 : ends[i - 1];
    return std::string_view(text).substr(from, ends[i] - from);
  }
  void push_back(std::string_view line) {
    text += line;
    ends.push_back(static_cast<std::uint32_t>(text.size()));
  }
  void clear() {
    text.clear();
    ends.clear();
  }
};

// Receives the lines one read completed, each as `LineFn` would. It may keep them
// by swapping `lines` with an empty `Lines` of its own, whose memory is then reused
// for the next read.
using LinesFn = std::function<void(Lines& lines)>;

// Why `stream` gave no exit code.
struct StreamError {
  enum class Stage { Start, Wait } stage;  // the program could not start / waiting for it failed
  std::string message;                     // the operating system's text
};

// Starts `cmd` and hands each line of its output to `on_line` (on the calling
// thread) until the output has ended and the program has exited; gives the exit code
// (-1 for a signal). Standard output and standard error share one pipe, so the lines
// come in the order the program wrote them, whichever stream each went to (a compiler's
// error line before the build tool's summary of it), as in a terminal. Reading never
// stops early, so a chatty tool is never stalled on a full pipe. `timeout` is honoured
// as in `run` (the result is then -1). `on_batch`, when given, is called after the
// lines of each read, so a consumer can collect lines and pass them on in one go.
// Once the program has exited, output held open by something it left running is
// read for 2 more seconds at most (without a timeout; with one, the limit decides).
std::expected<int, StreamError> stream(const Command& cmd, const LineFn& on_line,
                                       const std::function<void()>& on_batch = {});

// `stream` with the lines of each read handed over at once, in buffers reused
// from read to read: the way to follow a tool that writes millions of lines.
std::expected<int, StreamError> stream_lines(const Command& cmd, const LinesFn& on_lines);

}  // namespace proc
