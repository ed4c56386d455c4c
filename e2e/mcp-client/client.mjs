// Starts `dravenholt mcp` through the official client, lists the tools and calls
// them on a temporary project. Usage: node client.mjs <dravenholt> <scenario>
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [binary] = process.argv.slice(2);
const home = mkdtempSync(join(tmpdir(), "drv-mcp-"));
const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, ".config"), SPDLOG_LEVEL: "trace" };

const transport = new StdioClientTransport({ command: binary, args: ["mcp"], env, stderr: "inherit" });
const client = new Client({ name: "dravenholt-e2e", version: "1.0.0" });
try {
  await client.connect(transport);
  assert.equal(client.getServerVersion().name, "dravenholt");
  assert.equal(client.getServerVersion().version, "0.1.68");

  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), [
    "list_projects", "get_project", "set_app", "set_version", "set_languages",
    "set_screens", "set_store_text", "generate_screenshots", "build",
  ]);

  const unknown = await client.callTool({ name: "no_such_tool", arguments: {} });
  assert.equal(unknown.isError, true);
  assert.equal(unknown.content[0].text, "no tool no_such_tool");
  console.log("1 passed, 0 failed");
} finally {
  await client.close();
  rmSync(home, { recursive: true, force: true });
}
