#!/usr/bin/env bash
# Runs mcp_gateway_bench against the gateway and, with the same load generator, against the
# Node SDK server (bench/mcp_node_server.cjs) on this machine. With --soak also the 100-client,
# one-minute run of the gateway in a process of its own, its resident memory sampled throughout.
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
kill "$node_pid"

if [[ ${2:-} == --soak ]]; then
  echo "== gateway alone in its own process, 100 clients for a minute"
  dir=$(mktemp -d)
  mkfifo "$dir/stdin"
  QM_MCP_BENCH_SERVE=1 "$bench" <"$dir/stdin" >"$dir/serve" &
  serve_pid=$!
  exec 3>"$dir/stdin"  # the gateway serves until this closes
  trap 'kill "$node_pid" 2>/dev/null; exec 3>&-; wait "$serve_pid" 2>/dev/null; rm -rf "$dir" "$portfile"' EXIT
  for _ in $(seq 100); do [[ $(wc -l <"$dir/serve") -ge 2 ]] && break; sleep 0.1; done
  rss() { awk '/VmRSS/ {print $2}' "/proc/$serve_pid/status"; }
  echo "gateway resident before: $(rss) kB"
  (
    while kill -0 "$serve_pid" 2>/dev/null && [[ ! -e $dir/done ]]; do
      rss >>"$dir/samples"
      sleep 0.5
    done
  ) &
  sampler=$!
  QM_MCP_BENCH_PORT=$(sed -n 1p "$dir/serve") QM_MCP_BENCH_TOKEN=$(sed -n 2p "$dir/serve") QM_MCP_BENCH_SOAK=1 \
    "$bench" --benchmark_filter=HundredClients
  touch "$dir/done"
  wait "$sampler"
  # Every tenth sample (about every 5 s) shows whether it stays flat; then the peak.
  echo "gateway resident over the minute (kB): $(awk 'NR % 10 == 1 {printf "%s ", $1}' "$dir/samples")"
  echo "gateway resident peak: $(sort -n "$dir/samples" | tail -1) kB; at the end: $(rss) kB"
fi
