// Drives a running gateway with the official MCP client pinned to revision "2026-07-28":
// discovers instead of initializing, lists and calls tools with a managed token, aborts a slow
// call, is refused when a header it sends disagrees with the body, and is refused with a wrong
// token. Every POST's MCP headers are recorded on the way out and checked against what the
// revision asks. Exits 0 when all hold.
'use strict';
const { Client, StreamableHTTPClientTransport } = require('@modelcontextprotocol/client');

const url = new URL(process.env.GATEWAY_URL);
const token = process.env.GATEWAY_TOKEN;
const revision = '2026-07-28';

function check(condition, message) {
  if (!condition) throw new Error(message);
}

// A fetch that records each POST's MCP headers and body, and lets a test rewrite headers.
function recordingFetch(sent, rewrite) {
  return async (input, init) => {
    const headers = new Headers(init && init.headers);
    if (init && init.method === 'POST') {
      const body = JSON.parse(init.body);
      sent.push({
        version: headers.get('mcp-protocol-version'),
        method: headers.get('mcp-method'),
        name: headers.get('mcp-name'),
        body,
      });
      if (rewrite) rewrite(headers, body);
    }
    const response = await fetch(input, { ...init, headers });
    if (sent.length) sent[sent.length - 1].status = response.status;
    return response;
  };
}

async function connect(bearer, sent, rewrite) {
  const transport = new StreamableHTTPClientTransport(url, {
    requestInit: { headers: { Authorization: `Bearer ${bearer}` } },
    fetch: recordingFetch(sent, rewrite),
  });
  const client = new Client(
    { name: 'gateway-interop', version: '2.0.0' },
    { versionNegotiation: { mode: { pin: revision } } },
  );
  await client.connect(transport);
  return client;
}

async function main() {
  const sent = [];
  const client = await connect(token, sent);

  const listed = await client.listTools();
  const names = listed.tools.map((t) => t.name).sort();
  check(JSON.stringify(names) === JSON.stringify(['echo', 'slow']), `unexpected tools ${names}`);

  const echoed = await client.callTool({ name: 'echo', arguments: { x: 1 } });
  check(echoed.content[0].text === '{"x":1}', `unexpected echo ${JSON.stringify(echoed)}`);

  const abort = new AbortController();
  const slow = client.callTool({ name: 'slow', arguments: {} }, { signal: abort.signal, timeout: 30000 });
  setTimeout(() => abort.abort('enough'), 300);
  let aborted = false;
  try {
    await slow;
  } catch (e) {
    aborted = true;
  }
  check(aborted, 'the slow call was not aborted');
  await client.close();

  // What went out: a discovery in place of the initialize handshake, then every request with
  // the revision's headers agreeing with its body.
  const requests = sent.filter((s) => s.body.method && s.body.id !== undefined);
  const methods = requests.map((s) => s.body.method);
  check(!methods.includes('initialize'), `initialize was sent: ${methods}`);
  check(methods[0] === 'server/discover', `the first request was ${methods[0]}`);
  for (const m of ['tools/list', 'tools/call']) check(methods.includes(m), `${m} was never sent: ${methods}`);
  for (const s of requests) {
    check(s.version === revision, `${s.body.method} went with MCP-Protocol-Version ${s.version}`);
    check(s.method === s.body.method, `${s.body.method} went with Mcp-Method ${s.method}`);
    const meta = (s.body.params && s.body.params._meta) || {};
    check(meta['io.modelcontextprotocol/protocolVersion'] === revision, `${s.body.method} lacks the version envelope`);
    if (s.body.method === 'tools/call') {
      check(s.name === s.body.params.name, `tools/call ${s.body.params.name} went with Mcp-Name ${s.name}`);
    }
  }
  for (const s of sent) {
    if (s.status === undefined) continue;  // aborted before an answer
    check(s.status === 200 || s.status === 202, `${s.body.method} answered ${s.status}`);
  }

  // A header that disagrees with its body is refused by the gateway, not passed to the tool.
  const tampered = [];
  const liar = await connect(token, tampered, (headers, body) => {
    if (body.method === 'tools/call') headers.set('Mcp-Name', 'slow');
  });
  let mismatch = null;
  try {
    await liar.callTool({ name: 'echo', arguments: { x: 2 } });
  } catch (e) {
    mismatch = e;
  }
  check(mismatch !== null, 'a tools/call with a lying Mcp-Name header was answered');
  const last = tampered[tampered.length - 1];
  check(last.status === 400, `the lying Mcp-Name header was answered ${last.status}`);
  check(/-32020|Mcp-Name/.test(String(mismatch && (mismatch.code || '') + ' ' + mismatch.message)),
        `unexpected refusal ${mismatch && mismatch.message}`);
  await liar.close();

  let refused = false;
  try {
    const wrong = await connect('0'.repeat(64), []);
    await wrong.close();
  } catch (e) {
    refused = /401/.test(String(e && e.message)) || (e && (e.code === 401 || e.status === 401));
    if (!refused) throw e;
  }
  check(refused, 'a wrong token was accepted');
  console.log(`interop 2026 ok: ${methods.join(' ')}`);
}

main().catch((e) => {
  console.error(e && e.stack ? e.stack : String(e));
  process.exit(1);
});
