-- wrk script for bench/mcp_gateway_compare.sh: every request POSTs one JSON-RPC tools/call of
-- the "echo" tool to the URL's path, with the bearer token of QM_MCP_BENCH_TOKEN when set.
wrk.method = "POST"
wrk.body = '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo"}}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Accept"] = "application/json, text/event-stream"
local token = os.getenv("QM_MCP_BENCH_TOKEN")
if token and token ~= "" then
  wrk.headers["Authorization"] = "Bearer " .. token
end

-- (wrk itself reports answers other than 2xx/3xx as "Non-2xx or 3xx responses".)
function done(summary, latency, requests)
  io.write(string.format("p50 %.3f ms  p90 %.3f ms  p99 %.3f ms  p99.9 %.3f ms  max %.3f ms\n",
    latency:percentile(50) / 1000, latency:percentile(90) / 1000, latency:percentile(99) / 1000,
    latency:percentile(99.9) / 1000, latency.max / 1000))
end
