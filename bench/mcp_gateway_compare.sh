#!/usr/bin/env bash
# Runs mcp_gateway_bench against the gateway and, with the same load generator, against the
# Node SDK server (bench/mcp_node_server.cjs) on this machine. With --soak also the 100-client,
# one-minute resident-memory run of the gateway.
# Usage: bench/mcp_gateway_compare.sh [build-dir] [--soak]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bench=$build/bench/mcp_gateway_bench
[[ -x $bench ]] || { echo "build mcp_gateway_bench first: $bench" >&2; exit 1; }
export NODE_PATH=$root/third_party_assets/node_modules

echo "== gateway"
"$bench" --benchmark_filter=BM_GatewayToolsCall

echo "== Node SDK server"
portfile=$(mktemp)
node "$root/bench/mcp_node_server.cjs" >"$portfile" &
node_pid=$!
trap 'kill "$node_pid" 2>/dev/null; rm -f "$portfile"' EXIT
for _ in $(seq 100); do [[ -s $portfile ]] && break; sleep 0.1; done
QM_MCP_BENCH_PORT=$(head -1 "$portfile") "$bench" --benchmark_filter=BM_GatewayToolsCall
echo "Node server resident memory: $(awk '/VmRSS/ {print $2, $3}' /proc/$node_pid/status)"

if [[ ${2:-} == --soak ]]; then
  echo "== gateway, 100 clients for a minute"
  QM_MCP_BENCH_SOAK=1 "$bench" --benchmark_filter=HundredClients
fi
