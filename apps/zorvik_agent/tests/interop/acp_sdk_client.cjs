// Drives `zorvik acp` with the official ACP client: initialize with the SDK's protocol version,
// a session and an echo-backend prompt; then, with the OpenAI backend against a streaming fake
// served here and a client-declared MCP server on the official MCP SDK, a read-only tool call,
// a call that needs approval (refused: "denied by user") and a cancel in the middle of a
// streamed answer. Exits 0 when all hold; the first broken expectation is printed.
'use strict';
const { spawn } = require('node:child_process');
const http = require('node:http');
const path = require('node:path');
const { Readable, Writable } = require('node:stream');
const { pathToFileURL } = require('node:url');
const { createRequire } = require('node:module');

const modules = process.env.NODE_PATH.split(':')[0];
const requireFromModules = createRequire(path.join(modules, 'noop.js'));

function check(condition, message) {
  if (!condition) throw new Error(message);
}

// The OpenAI-compatible fake: the last message decides the streamed reply.
function startModel() {
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      const messages = JSON.parse(body).messages;
      const last = messages[messages.length - 1];
      res.writeHead(200, { 'content-type': 'text/event-stream' });
      const send = (delta) => res.write(`data: ${JSON.stringify({ choices: [{ index: 0, delta }] })}\n\n`);
      const finish = () => {
        res.write('data: [DONE]\n\n');
        res.end();
      };
      if (last.role === 'tool') {
        send({ content: `model saw: ${last.content}` });
        return finish();
      }
      const text = typeof last.content === 'string' ? last.content : '';
      const tool = text.match(/^use (\w+)$/);
      if (tool) {
        send({
          tool_calls: [
            { index: 0, id: 'call_1', type: 'function', function: { name: tool[1], arguments: '{"text":"x"}' } },
          ],
        });
        return finish();
      }
      // A long answer, a piece every 20 ms, until the client goes away.
      let n = 0;
      const timer = setInterval(() => {
        if (n++ > 500 || res.destroyed) {
          clearInterval(timer);
          if (!res.destroyed) finish();
          return;
        }
        send({ content: 'tick ' });
      }, 20);
      res.on('close', () => clearInterval(timer));
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function withAgent(acp, env, op) {
  const child = spawn(process.env.ZORVIK_BIN, ['acp'], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const stream = acp.ndJsonStream(Writable.toWeb(child.stdin), Readable.toWeb(child.stdout));
  const updates = [];
  const app = acp
    .client({ name: 'interop' })
    .onNotification(acp.methods.client.session.update, (ctx) => {
      updates.push(ctx.params);
    });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  try {
    await app.connectWith(stream, (ctx) => op(ctx, updates));
  } finally {
    child.stdin.end();
  }
  const code = await exited;
  check(code === 0, `zorvik acp exited with ${code}`);
}

async function main() {
  const acp = await import(pathToFileURL(requireFromModules.resolve('@agentclientprotocol/sdk')).href);
  const baseEnv = { PATH: process.env.PATH, HOME: process.env.HOME, NODE_PATH: process.env.NODE_PATH };

  await withAgent(acp, { ...baseEnv, ZORVIK_BACKEND: 'echo' }, async (ctx, updates) => {
    const init = await ctx.request(acp.methods.agent.initialize, {
      protocolVersion: acp.PROTOCOL_VERSION,
      clientCapabilities: {},
    });
    check(init.protocolVersion === acp.PROTOCOL_VERSION, `initialize answered ${JSON.stringify(init)}`);
    check(Array.isArray(init.authMethods) && init.authMethods.length === 0, 'authMethods is not []');
    const { sessionId } = await ctx.request(acp.methods.agent.session.new, { cwd: process.cwd(), mcpServers: [] });
    check(sessionId === 'zorvik-0', `session id ${sessionId}`);
    const done = await ctx.request(acp.methods.agent.session.prompt, {
      sessionId,
      prompt: [{ type: 'text', text: 'hi' }],
    });
    check(done.stopReason === 'end_turn', `echo prompt ended with ${done.stopReason}`);
    const chunks = updates.filter((u) => u.update.sessionUpdate === 'agent_message_chunk');
    check(chunks.length === 1 && chunks[0].update.content.text === 'echo: hi', `echo updates ${JSON.stringify(updates)}`);
  });

  const model = await startModel();
  const env = {
    ...baseEnv,
    ZORVIK_BACKEND: 'openai',
    ZORVIK_OPENAI_API_KEY: 'test-key',
    ZORVIK_OPENAI_BASE_URL: `http://127.0.0.1:${model.address().port}/v1`,
    ZORVIK_OPENAI_MODEL: 'fake-model',
  };
  try {
    await withAgent(acp, env, async (ctx, updates) => {
      await ctx.request(acp.methods.agent.initialize, { protocolVersion: acp.PROTOCOL_VERSION, clientCapabilities: {} });
      const { sessionId } = await ctx.request(acp.methods.agent.session.new, {
        cwd: process.cwd(),
        mcpServers: [
          {
            name: 'interop',
            command: process.execPath,
            args: [process.env.MCP_SERVER_SCRIPT],
            env: [{ name: 'NODE_PATH', value: process.env.NODE_PATH }],
          },
        ],
      });
      const toolUpdates = async (tool) => {
        updates.length = 0;
        const r = await ctx.request(acp.methods.agent.session.prompt, {
          sessionId,
          prompt: [{ type: 'text', text: `use ${tool}` }],
        });
        check(r.stopReason === 'end_turn', `${tool}: ended with ${r.stopReason}`);
        return updates.map((u) => u.update).filter((u) => u.sessionUpdate.startsWith('tool_call'));
      };
      let u = await toolUpdates('lookup');
      check(u.length === 2 && u[0].sessionUpdate === 'tool_call', `lookup updates ${JSON.stringify(u)}`);
      check(u[1].sessionUpdate === 'tool_call_update' && u[1].status === 'completed', `lookup end ${JSON.stringify(u[1])}`);
      check(u[1].content[0].content.text === 'found x', `lookup text ${JSON.stringify(u[1])}`);
      u = await toolUpdates('mutate');
      check(u.length === 2 && u[1].status === 'failed', `mutate updates ${JSON.stringify(u)}`);
      check(u[1].content[0].content.text === 'denied by user', `mutate text ${JSON.stringify(u[1])}`);

      // Cancel as soon as the streamed answer has begun.
      updates.length = 0;
      const pending = ctx.request(acp.methods.agent.session.prompt, {
        sessionId,
        prompt: [{ type: 'text', text: 'talk for a while' }],
      });
      while (!updates.some((x) => x.update.sessionUpdate === 'agent_message_chunk'))
        await new Promise((r) => setTimeout(r, 5));
      await ctx.notify(acp.methods.agent.session.cancel, { sessionId });
      const r = await pending;
      check(r.stopReason === 'cancelled', `cancel ended with ${r.stopReason}`);
    });
  } finally {
    model.close();
  }
}

main().then(
  () => process.exit(0),
  (e) => {
    process.stderr.write(`acp interop: ${e && e.stack ? e.stack : e}\n`);
    process.exit(1);
  },
);
