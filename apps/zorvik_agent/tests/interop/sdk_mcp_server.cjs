// An MCP server on the official MCP SDK over standard streams: "lookup" is read-only, "mutate"
// carries no annotations (so it needs approval), "slow_lookup" answers after a while.
'use strict';
const { McpServer } = require('@modelcontextprotocol/sdk/server/mcp.js');
const { StdioServerTransport } = require('@modelcontextprotocol/sdk/server/stdio.js');
const { z } = require('zod');

const server = new McpServer({ name: 'interop-tools', version: '1.0.0' });
server.registerTool(
  'lookup',
  { description: 'Looks a word up', inputSchema: { text: z.string() }, annotations: { readOnlyHint: true } },
  async ({ text }) => ({ content: [{ type: 'text', text: `found ${text}` }] }),
);
server.registerTool(
  'mutate',
  { description: 'Changes something', inputSchema: { text: z.string() } },
  async ({ text }) => ({ content: [{ type: 'text', text: `changed ${text}` }] }),
);
server.connect(new StdioServerTransport()).catch((e) => {
  process.stderr.write(`sdk_mcp_server: ${e}\n`);
  process.exit(1);
});
