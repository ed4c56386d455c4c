// The entry point: hands the kit the program's identity, then serves the tool
// server (`dravenholt mcp`) or opens the window (anything else).
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <string_view>

#include "base/child_env.hpp"
#include "kit.hpp"
#include "logging.hpp"
#include "toolpath.hpp"
#include "window.hpp"
#include "workspace/mcp/server.hpp"

namespace {

// Only exactly "mcp" as the first argument selects the tool server.
bool tool_server_mode(int argc, char** argv) { return argc > 1 && std::string_view(argv[1]) == "mcp"; }

// Standard output carries the protocol in tool-server mode, and spdlog's built-in
// default logger would print there: send every log line nowhere instead.
void silence_logging() { spdlog::set_default_logger(spdlog::null_logger_mt("null")); }

}  // namespace

int main(int argc, char** argv) {
  desktop_kit::app::init(kit::identity());
  int status = 0;
  if (tool_server_mode(argc, argv)) {
    silence_logging();
    toolpath::init();
    status = workspace::mcp::serve();
  } else {
    logging::init();
    toolpath::init();
    status = window::run_window();
  }
  // The login shell may still run when the program is done this early: let it end
  // (or be ended at its limit) and be reaped, rather than leave it behind.
  child_env::wait();
  return status;
}
