// An MCP client as an agent runs one: the official client over HTTP with a bearer credential.
// argv[2] is a JSON array of steps {"as": <credential>, "tool": <name>, "arguments": {...}};
// an argument whose value is "$panel" takes the first panel id of the previous answer. Each
// credential gets its own connection. Prints one JSON array: per step the tool's text content
// and whether it was an error, or the refusal the client saw.
'use strict';
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');

const url = new URL(process.env.GATEWAY_URL);
const steps = JSON.parse(process.argv[2]);

async function connect(bearer) {
  const transport = new StreamableHTTPClientTransport(url, {
    requestInit: { headers: { Authorization: `Bearer ${bearer}` } },
  });
  const client = new Client({ name: 'ui-agent', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

async function main() {
  const clients = new Map();
  const out = [];
  let previous = null;
  for (const step of steps) {
    if (!clients.has(step.as)) clients.set(step.as, await connect(step.as));
    const args = {};
    for (const [k, v] of Object.entries(step.arguments || {})) {
      args[k] = v === '$panel' ? previous.data.workspace.panels[0].panel_id : v;
    }
    try {
      const r = await clients.get(step.as).callTool({ name: step.tool, arguments: args }, undefined, { timeout: 60000 });
      const text = r.content && r.content[0] ? r.content[0].text : '';
      let parsed = null;
      try {
        parsed = JSON.parse(text);
      } catch (e) {}
      if (parsed && parsed.data && parsed.data.workspace) previous = parsed;
      out.push({ tool: step.tool, isError: !!r.isError, text });
    } catch (e) {
      out.push({ tool: step.tool, refused: String(e && e.message) });
    }
  }
  for (const c of clients.values()) await c.close();
  console.log(JSON.stringify(out));
}

main().catch((e) => {
  console.error(e && e.stack ? e.stack : String(e));
  process.exit(1);
});
