#pragma once
// The build job's tool runner: runs one external tool and streams its output
// lines, cleaned of terminal escape sequences, into a job's log while it runs.
//
//   proc::Command command{.program = "bash", .args = {"build_apk.sh"}, .cwd = dir};
//   auto ended = co_await stream_command(std::move(command), "build_apk.sh", ws.build_log);
//   if (!ended) phase.set(BuildPhase::failed(ended.error()));
//
// Build the command in a named variable: GCC 12 destroys a braced temporary written
// inside a co_await expression twice (`co_await stream_command({.program = ...}, ...)`
// double-frees).
//
// Threading: `stream_command` runs on the job's executor and never blocks it; the
// tool is read on a plain thread of its own. A job that goes away mid-run leaves the
// tool running to its natural end.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "proc/proc.hpp"
#include "rt/rt.hpp"
#include "workspace/jobs.hpp"

namespace workspace::jobs::build {

// What the output reader sends to the job.
struct Msg {
  // The output lines of one read (standard output or standard error), without their
  // line endings, packed: their texts back to back and the offset where each ends.
  // A burst of a million lines then costs a few big buffers, not a million strings.
  struct Lines {
    std::string text;
    std::vector<std::uint32_t> ends;
  };
  // The end of the command: success, or the failure text.
  struct Done {
    Result<void> result;
  };
  std::variant<Lines, Done> body;
};

// Runs `command` (standard input from /dev/null) and appends every output line
// that is not blank after `strip_ansi` to `sink`, in batches every 50 ms. Gives
// success, or one of "Could not start {label}: {reason}", "{label} exited with
// code {code}" (-1 for a signal) and "wait: {reason}".
rt::Task<Result<void>> stream_command(proc::Command command, std::string label, Log sink);

// `text` without ANSI escape sequences: ESC "[" ... up to a final character in
// "@".."~" is a control sequence; ESC and any other character form a pair; a lone
// ESC at the end, or an unfinished control sequence, is dropped.
std::string strip_ansi(std::string_view text);

}  // namespace workspace::jobs::build
