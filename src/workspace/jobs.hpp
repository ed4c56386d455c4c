#pragma once
// The job runner core: where a job's output lines go.
//
//   workspace::jobs::Log::Shared lines;          // the tool server's in-memory list
//   workspace::jobs::Log log = lines;
//   log.push("🔨 Building…");
//   lines.lines();                                // {"🔨 Building…"}
//
// A tool's output arrives as batches of lines packed back to back (`text`, and
// where each line ends in it); `push_lines` hands such a batch on in one go.
//
// Threading: a `Log` is pushed to from the job's task on the main executor. A
// `Log::Shared` may also be read from other threads.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace workspace::jobs {

// The sink of one job's output lines. Copies share the same destination.
class Log {
 public:
  // A shared in-memory list of lines, used when the tool server runs a job:
  // one growing buffer of text and where each line ends.
  class Shared {
   public:
    Shared();
    void push(std::string_view line) const;
    void push_lines(std::string_view text, std::span<const std::uint32_t> ends) const;
    // A copy of every line so far.
    std::vector<std::string> lines() const;
    std::size_t size() const;

   private:
    struct State;
    std::shared_ptr<State> state_;
  };

  // Any line consumer, one line at a time.
  using Callback = std::function<void(std::string)>;
  // A consumer of whole batches (line i of `text` ends at `ends[i]`, the first
  // starts at 0); the window's log signals take lines this way.
  using Batches = std::function<void(std::string_view text, std::span<const std::uint32_t> ends)>;

  Log(Shared shared) : sink_(std::move(shared)) {}        // NOLINT(google-explicit-constructor): a sink converts
  Log(Callback callback) : sink_(std::move(callback)) {}  // NOLINT(google-explicit-constructor)
  Log(Batches batches) : sink_(std::move(batches)) {}     // NOLINT(google-explicit-constructor)

  // Appends the line, unchanged, at the end; no cap, no filtering.
  void push(std::string line) const;
  // Appends every line of the batch, in order, as `push` would one by one.
  void push_lines(std::string_view text, std::span<const std::uint32_t> ends) const;

 private:
  std::variant<Shared, Callback, Batches> sink_;
};

}  // namespace workspace::jobs
