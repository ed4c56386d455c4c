#include "workspace/jobs/build.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "text/text.hpp"

namespace workspace::jobs::build {
namespace {

using namespace std::chrono_literals;

// The queue from the output reader to the job: unbounded, so a tool that writes
// faster than the log takes is never slowed down.
class Channel {
 public:
  void send(Msg msg) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(msg));
  }
  // Swaps everything queued so far into the empty `into`, without waiting.
  void take(std::vector<Msg>& into) {
    std::lock_guard lock(mu_);
    queue_.swap(into);
  }

 private:
  std::mutex mu_;
  std::vector<Msg> queue_;
};

Result<void> outcome(const std::expected<int, proc::StreamError>& ended, const std::string& label) {
  if (!ended) {
    if (ended.error().stage == proc::StreamError::Stage::Start)
      return fail(fmt::format("Could not start {}: {}", label, ended.error().message));
    return fail(fmt::format("wait: {}", ended.error().message));
  }
  if (*ended != 0) return fail(fmt::format("{} exited with code {}", label, *ended));
  return {};
}

// Runs the command to its end on the calling thread, sending the lines of each read
// as one message and then the result.
void read_output(const proc::Command& command, const std::string& label, Channel& channel) {
  Msg::Lines lines;
  auto ended = proc::stream(
      command,
      [&](proc::Stream, std::string line) {
        lines.text += line;
        lines.ends.push_back(static_cast<std::uint32_t>(lines.text.size()));
      },
      [&] {
        if (lines.ends.empty()) return;
        channel.send({std::exchange(lines, {})});
      });
  channel.send({Msg::Done{outcome(ended, label)}});
}

// Appends `line` to the sink unless it is blank once cleaned of escape sequences.
void log_line(std::string_view line, const Log& sink) {
  std::string cleaned;
  if (line.find('\x1b') != std::string_view::npos) line = cleaned = strip_ansi(line);
  if (!text::trim(line).empty()) sink.push(std::string(line));
}

// Bytes of the UTF-8 character that starts with `lead`.
std::size_t char_len(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string strip_ansi(std::string_view text) {
  constexpr char esc = '\x1b';
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != esc) {
      out.push_back(text[i++]);
    } else if (i + 1 == text.size()) {
      break;
    } else if (text[i + 1] != '[') {
      i += 1 + char_len(static_cast<unsigned char>(text[i + 1]));
    } else {
      // The final character is ASCII, so scanning bytes never stops inside a character.
      i += 2;
      while (i < text.size() && (text[i] < '@' || text[i] > '~')) ++i;
      ++i;
    }
  }
  return out;
}

rt::Task<Result<void>> stream_command(proc::Command command, std::string label, Log sink) {
  auto channel = std::make_shared<Channel>();
  try {
    // Detached: when the job goes away the tool still runs to its end and this
    // thread keeps reading it; its sends then land in a queue nobody reads.
    std::thread([channel, command = std::move(command), label] { read_output(command, label, *channel); }).detach();
  } catch (const std::system_error& e) {
    co_return fail(fmt::format("Could not start {}: {}", label, e.what()));
  }
  std::vector<Msg> batch;
  for (;;) {
    co_await rt::sleep(50ms);
    batch.clear();
    channel->take(batch);
    for (auto& msg : batch) {
      if (auto* done = std::get_if<Msg::Done>(&msg.body)) co_return std::move(done->result);
      const auto& lines = std::get<Msg::Lines>(msg.body);
      std::size_t start = 0;
      for (auto end : lines.ends) {
        log_line(std::string_view(lines.text).substr(start, end - start), sink);
        start = end;
      }
    }
  }
}

}  // namespace workspace::jobs::build
