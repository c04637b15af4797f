// Drives a running gateway with the official MCP client: initialize, list and call tools with a
// managed token, abort a slow call, and be refused with a wrong token. Exits 0 when all hold.
'use strict';
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');

const url = new URL(process.env.GATEWAY_URL);
const token = process.env.GATEWAY_TOKEN;

async function connect(bearer) {
  const transport = new StreamableHTTPClientTransport(url, {
    requestInit: { headers: { Authorization: `Bearer ${bearer}` } },
  });
  const client = new Client({ name: 'gateway-interop', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

function check(condition, message) {
  if (!condition) throw new Error(message);
}

async function main() {
  const client = await connect(token);
  const listed = await client.listTools();
  const names = listed.tools.map((t) => t.name).sort();
  check(JSON.stringify(names) === JSON.stringify(['echo', 'slow']), `unexpected tools ${names}`);

  const echoed = await client.callTool({ name: 'echo', arguments: { x: 1 } });
  check(echoed.content[0].text === '{"x":1}', `unexpected echo ${JSON.stringify(echoed)}`);

  const abort = new AbortController();
  const slow = client.callTool({ name: 'slow', arguments: {} }, undefined, { signal: abort.signal, timeout: 30000 });
  setTimeout(() => abort.abort('enough'), 300);
  let aborted = false;
  try {
    await slow;
  } catch (e) {
    aborted = true;
  }
  check(aborted, 'the slow call was not aborted');
  await client.close();

  let refused = false;
  try {
    const wrong = await connect('0'.repeat(64));
    await wrong.close();
  } catch (e) {
    refused = /401/.test(String(e && e.message)) || (e && e.code === 401);
    if (!refused) throw e;
  }
  check(refused, 'a wrong token was accepted');
  console.log('interop ok');
}

main().catch((e) => {
  console.error(e && e.stack ? e.stack : String(e));
  process.exit(1);
});
