#pragma once
// The tool server mode: `dravenholt mcp` serves the program's tools over
// standard input and output until standard input ends.
#include "desktop_kit/mcp.hpp"

namespace workspace::mcp {

// The program's one server description.
const desktop_kit::mcp::Server& server();

// Serves until standard input ends; gives the process exit status (1 when the
// runtime cannot be built, after saying so on standard error).
int serve();

}  // namespace workspace::mcp
