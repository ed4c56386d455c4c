// The anchor of bench/mcp_bench: a tool server on the official TypeScript SDK (the
// one e2e/mcp-client installs) whose one tool, get_project, reads and replies: it
// reads the project's state file and answers with its text.
//
//   node bench/mcp_sdk_server.mjs     (mcp_bench starts it with the fixture's HOME)
import {readFileSync} from 'node:fs';
import {join} from 'node:path';

const modules = new URL('../e2e/mcp-client/node_modules/', import.meta.url);
const {McpServer} = await import(new URL('@modelcontextprotocol/sdk/dist/esm/server/mcp.js', modules));
const {StdioServerTransport} = await import(new URL('@modelcontextprotocol/sdk/dist/esm/server/stdio.js', modules));
const {z} = await import(new URL('zod/index.js', modules));

const server = new McpServer({name: 'anchor', version: '1.0.0'});
server.registerTool(
    'get_project', {description: 'One project, read from its state file.', inputSchema: {project: z.string()}},
    ({project}) => ({content: [{type: 'text', text: readFileSync(join(project, 'dravenholt.json'), 'utf8')}]}));
await server.connect(new StdioServerTransport());
