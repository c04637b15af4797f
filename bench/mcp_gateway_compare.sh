#!/usr/bin/env bash
# Compares the gateway with the Node SDK server (bench/mcp_node_server.cjs), both serving the
# same "echo" tool on this machine, with two load generators:
#  - mcp_gateway_bench (its clients in the gateway's own process for the gateway);
#  - wrk, when installed: each server alone in its process pinned to one core, wrk's two
#    threads on the other cores, `wrk --latency` for 10 s at 1 and at 8 connections, every
#    request a tools/call POST (bench/mcp_tools_call.lua). Each run notes the machine's load
#    (latency on a shared machine depends on it) and, when perf may count the server's events,
#    the server's system calls, futex calls, context switches and CPU time per request, which
#    do not depend on the load.
# With --soak also the 100-client, one-minute run of the gateway in a process of its own, its
# resident memory sampled throughout. --wrk-only runs the wrk part alone.
# Usage: bench/mcp_gateway_compare.sh [build-dir] [--soak] [--wrk-only]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
soak=0
wrk_only=0
for arg in "$@"; do
  case $arg in
    --soak) soak=1 ;;
    --wrk-only) wrk_only=1 ;;
    *) build=$arg ;;
  esac
done
bench=$build/bench/mcp_gateway_bench
[[ -x $bench ]] || { echo "build mcp_gateway_bench first: $bench" >&2; exit 1; }
export NODE_PATH=$root/third_party_assets/node_modules

scratch=$(mktemp -d)
pids=()
cleanup() {
  for fd in 3 4; do eval "exec $fd>&-" 2>/dev/null || true; done
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# Waits until `file` has `lines` lines (at most 10 s).
wait_lines() {
  for _ in $(seq 100); do [[ -s $1 && $(wc -l <"$1") -ge $2 ]] && return 0; sleep 0.1; done
  echo "no answer in $1" >&2
  return 1
}

if [[ $wrk_only == 0 ]]; then
  echo "== mcp_gateway_bench: gateway"
  "$bench" --benchmark_filter=BM_GatewayToolsCall

  echo "== mcp_gateway_bench: Node SDK server"
  node "$root/bench/mcp_node_server.cjs" >"$scratch/node-port" &
  node_pid=$!
  pids+=("$node_pid")
  wait_lines "$scratch/node-port" 1
  QM_MCP_BENCH_PORT=$(head -1 "$scratch/node-port") "$bench" --benchmark_filter=BM_GatewayToolsCall
  echo "Node server resident memory: $(awk '/VmRSS/ {print $2, $3}' /proc/$node_pid/status)"
  kill "$node_pid"
fi

if command -v wrk >/dev/null 2>&1; then
  cores=$(nproc)
  if ((cores < 2)); then
    echo "wrk runs need at least two cores" >&2
  else
    server_core=$((cores - 1))
    load_cores=0-$((server_core - 1))
    counters=raw_syscalls:sys_enter,syscalls:sys_enter_futex,context-switches,task-clock
    can_count=0
    perf stat -x, -e "$counters" true >/dev/null 2>&1 && can_count=1
    run_wrk() {  # url token server-pid
      for c in 1 8; do
        local t=$((c < 2 ? 1 : 2))
        echo "-- wrk -t$t -c$c -d10s --latency   ($(uptime | sed 's/.*load/load/'))"
        local counting=""
        if ((can_count)); then
          perf stat -x, -e "$counters" -p "$3" -o "$scratch/counts" -- sleep 10 &
          counting=$!
        fi
        QM_MCP_BENCH_TOKEN=$2 taskset -c "$load_cores" wrk -t"$t" -c"$c" -d10s --latency \
          -s "$root/bench/mcp_tools_call.lua" "$1" | tee "$scratch/wrk"
        if [[ -n $counting ]]; then
          wait "$counting" || true
          local n
          n=$(awk '/requests in/ {print $1}' "$scratch/wrk")
          # perf's CSV: value, unit, event, ...; task-clock is in milliseconds.
          awk -F, -v n="$n" '/^[0-9]/ {
              name = $3; sub(/^.*:sys_enter_?/, "", name); if (name == "") name = "syscalls"
              if ($3 == "task-clock") printf "  server %s: %.1f us per request\n", $3, 1000 * $1 / n
              else printf "  server %s: %.2f per request\n", name, $1 / n
            }' "$scratch/counts"
        fi
      done
    }

    echo "== wrk: gateway alone on core $server_core"
    mkfifo "$scratch/stdin"
    QM_MCP_BENCH_SERVE=1 taskset -c "$server_core" "$bench" <"$scratch/stdin" >"$scratch/serve" &
    serve_pid=$!
    pids+=("$serve_pid")
    exec 3>"$scratch/stdin"  # the gateway serves until this closes
    wait_lines "$scratch/serve" 2
    run_wrk "http://127.0.0.1:$(sed -n 1p "$scratch/serve")/mcp" "$(sed -n 2p "$scratch/serve")" "$serve_pid"
    exec 3>&-
    wait "$serve_pid" || true

    echo "== wrk: Node SDK server alone on core $server_core"
    taskset -c "$server_core" node "$root/bench/mcp_node_server.cjs" >"$scratch/node-port-wrk" &
    node_pid=$!
    pids+=("$node_pid")
    wait_lines "$scratch/node-port-wrk" 1
    run_wrk "http://127.0.0.1:$(head -1 "$scratch/node-port-wrk")/mcp" "" "$node_pid"
    kill "$node_pid"
  fi
else
  echo "(wrk is not installed: scripts/install-deps installs it)"
fi

if [[ $soak == 1 ]]; then
  echo "== gateway alone in its own process, 100 clients for a minute"
  mkfifo "$scratch/soak-stdin"
  QM_MCP_BENCH_SERVE=1 "$bench" <"$scratch/soak-stdin" >"$scratch/soak-serve" &
  serve_pid=$!
  pids+=("$serve_pid")
  exec 4>"$scratch/soak-stdin"  # the gateway serves until this closes
  wait_lines "$scratch/soak-serve" 2
  rss() { awk '/VmRSS/ {print $2}' "/proc/$serve_pid/status"; }
  echo "gateway resident before: $(rss) kB"
  (
    while kill -0 "$serve_pid" 2>/dev/null && [[ ! -e $scratch/done ]]; do
      rss >>"$scratch/samples"
      sleep 0.5
    done
  ) &
  sampler=$!
  QM_MCP_BENCH_PORT=$(sed -n 1p "$scratch/soak-serve") QM_MCP_BENCH_TOKEN=$(sed -n 2p "$scratch/soak-serve") \
    QM_MCP_BENCH_SOAK=1 "$bench" --benchmark_filter=HundredClients
  touch "$scratch/done"
  wait "$sampler"
  # Every tenth sample (about every 5 s) shows whether it stays flat; then the peak.
  echo "gateway resident over the minute (kB): $(awk 'NR % 10 == 1 {printf "%s ", $1}' "$scratch/samples")"
  echo "gateway resident peak: $(sort -n "$scratch/samples" | tail -1) kB; at the end: $(rss) kB"
fi
