#pragma once
// The job runner core: where a job's output lines go.
//
//   workspace::jobs::Log::Shared lines;          // the tool server's in-memory list
//   workspace::jobs::Log log = lines;
//   log.push("🔨 Building…");
//   lines.lines();                                // {"🔨 Building…"}
//
// Threading: a `Log` is pushed to from the job's task on the main executor. A
// `Log::Shared` may also be read from other threads.
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace workspace::jobs {

// The sink of one job's output lines. Copies share the same destination.
class Log {
 public:
  // A shared in-memory list of lines, used when the tool server runs a job.
  class Shared {
   public:
    Shared();
    void push(std::string line) const;
    // A copy of every line so far.
    std::vector<std::string> lines() const;
    std::size_t size() const;

   private:
    struct State;
    std::shared_ptr<State> state_;
  };

  // Any line consumer; the window's log signal is pushed to this way.
  using Callback = std::function<void(std::string)>;

  Log(Shared shared) : sink_(std::move(shared)) {}        // NOLINT(google-explicit-constructor): a sink converts
  Log(Callback callback) : sink_(std::move(callback)) {}  // NOLINT(google-explicit-constructor)

  // Appends the line, unchanged, at the end; no cap, no filtering.
  void push(std::string line) const;

 private:
  std::variant<Shared, Callback> sink_;
};

}  // namespace workspace::jobs
