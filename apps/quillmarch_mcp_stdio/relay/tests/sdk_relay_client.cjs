// Drives the relay program with the official MCP clients over standard streams: initialize,
// list and call through the relay; abort a slow call; ask the test program to restart the
// gateway (a line "restart" on standard output, answered by "restarted" on standard input)
// and call again through the same relay; then one call with the revision 2026-07-28 client
// context in its `_meta` through the 2.x client. Exits 0 when all hold.
'use strict';
const readline = require('node:readline');
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');
const v2 = require('@modelcontextprotocol/client');
const v2stdio = require('@modelcontextprotocol/client/stdio');

const relay = {
  command: process.env.RELAY_PROGRAM,
  args: ['--runtime-descriptor', process.env.RUNTIME_DESCRIPTOR, '--credential-file', process.env.CREDENTIAL_FILE],
  stderr: 'inherit',
};

function check(condition, message) {
  if (!condition) throw new Error(message);
}

const lines = readline.createInterface({ input: process.stdin });
const incoming = [];
let waiting = null;
lines.on('line', (l) => {
  if (waiting) {
    const w = waiting;
    waiting = null;
    w(l);
  } else incoming.push(l);
});
function nextLine() {
  if (incoming.length) return Promise.resolve(incoming.shift());
  return new Promise((resolve) => (waiting = resolve));
}

// Every message the relay sends, seen before the client handles it.
function recording(transport, seen) {
  const start = transport.start.bind(transport);
  transport.start = async () => {
    await start();
    const handle = transport.onmessage;
    transport.onmessage = (message, extra) => {
      seen.push(message);
      handle(message, extra);
    };
  };
  return transport;
}

async function until(predicate, what) {
  for (let i = 0; i < 500; i++) {
    if (predicate()) return;
    await new Promise((r) => setTimeout(r, 10));
  }
  throw new Error(`timed out waiting for ${what}`);
}

async function main() {
  const seen = [];
  const transport = recording(new StdioClientTransport(relay), seen);
  const client = new Client({ name: 'relay-interop', version: '1.0.0' });
  await client.connect(transport);
  const server = client.getServerVersion();
  check(server && typeof server.name === 'string', `no server info ${JSON.stringify(server)}`);

  const listed = await client.listTools();
  const names = listed.tools.map((t) => t.name).sort();
  check(JSON.stringify(names) === JSON.stringify(['big', 'echo', 'order', 'quote', 'slow']), `unexpected tools ${names}`);
  const quote = listed.tools.find((t) => t.name === 'quote');
  check(quote.annotations.readOnlyHint === true && quote.annotations.idempotentHint === true, 'annotations lost');

  const echoed = await client.callTool({ name: 'echo', arguments: { x: 1 } });
  check(echoed.content[0].text === 'echo:{"x":1}', `unexpected echo ${JSON.stringify(echoed)}`);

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
  await until(
    () => seen.some((m) => m.error && m.error.code === -32603 && m.error.message === 'Quillmarch MCP request was cancelled'),
    'the relay to answer the aborted call as cancelled',
  );

  const pid = transport.pid;
  console.log('restart');
  check((await nextLine()) === 'restarted', 'the gateway was not restarted');
  const again = await client.callTool({ name: 'quote', arguments: {} });
  check(again.content[0].text === 'quote:{}', `unexpected call after the restart ${JSON.stringify(again)}`);
  check(transport.pid === pid, 'the relay was started again');
  check(JSON.stringify(client.getServerVersion()) === JSON.stringify(server), 'the server info changed');
  await client.close();

  // The 2.x client with the per-request client context of revision 2026-07-28.
  const modern = new v2.Client({ name: 'relay-interop', version: '2.0.0' });
  await modern.connect(new v2stdio.StdioClientTransport(relay));
  const stateless = await modern.callTool({
    name: 'echo',
    arguments: { y: 2 },
    _meta: {
      'io.modelcontextprotocol/protocolVersion': '2026-07-28',
      'io.modelcontextprotocol/clientInfo': { name: 'relay-interop', version: '2.0.0' },
      'io.modelcontextprotocol/clientCapabilities': {},
    },
  });
  check(stateless.content[0].text === 'echo:{"y":2}', `unexpected 2026 call ${JSON.stringify(stateless)}`);
  await modern.close();
  console.log('interop ok');
}

main()
  .then(() => process.exit(0))
  .catch((e) => {
    console.error(e && e.stack ? e.stack : String(e));
    process.exit(1);
  });
