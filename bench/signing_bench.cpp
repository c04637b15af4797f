// Cost of signing exchange actions with the agent key: building the action, hashing its
// MessagePack form, the typed-data digest and the recoverable signature; and recovering the
// signer of a wallet signature. Target: one order in under 100 µs on one core.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <hl_exchange/signing.hpp>
#include <hl_exchange_order/order.hpp>
#include <json_io/parse.hpp>

#include "pin.hpp"

namespace {

// Its figures are on one core: it runs on the one it starts on.
[[maybe_unused]] const bool kOnOneCore = bench_pin::pin_to_one_core();

using namespace hl_exchange::signing;

constexpr std::string_view kAgentKey = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

json_io::JsonValue order_object(int i) {
  const std::string text = R"({"a":)" + std::to_string(i % 200) + R"(,"b":true,"p":"6)" + std::to_string(1000 + i) +
                           R"(.5","s":"0.0123","r":false,"t":{"limit":{"tif":"Gtc"}},"c":"0x)" + std::string(31, '0') +
                           std::to_string(i % 10) + R"("})";
  return json_io::JsonValue(json_io::parse_value(text).value());
}

void sign_orders(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<json_io::JsonValue> prototype;
  for (int i = 0; i < n; ++i) prototype.push_back(order_object(i));
  std::uint64_t nonce = 1700000000000;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<json_io::JsonValue> orders = prototype;  // the trading code hands in fresh objects
    state.ResumeTiming();
    auto action = hl_exchange_order::order_action(std::move(orders), "na");
    auto envelope = signed_l1_envelope(kAgentKey, std::move(action), nonce++, std::nullopt, std::nullopt,
                                       hl_common::Network::Mainnet);
    benchmark::DoNotOptimize(envelope);
  }
  state.SetLabel(std::to_string(n) + " order(s)" + (n == 1 ? ", target: under 100 us on one core" : ""));
}
BENCHMARK(sign_orders)->Arg(1)->Arg(40)->Unit(benchmark::kMicrosecond);

void hash_only(benchmark::State& state) {
  std::vector<json_io::JsonValue> orders;
  for (int i = 0; i < state.range(0); ++i) orders.push_back(order_object(i));
  const auto action = hl_exchange_order::order_action(std::move(orders), "na");
  for (auto _ : state) {
    auto h = l1_action_hash(action, std::nullopt, 1700000000000, std::nullopt);
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(hash_only)->Arg(1)->Arg(40)->Unit(benchmark::kMicrosecond);

void recover_signer(benchmark::State& state) {
  const Digest digest = keccak256(std::string_view("approve"));
  const ExchangeSignature sig = sign_digest(kAgentKey, digest).value();
  for (auto _ : state) {
    auto who = recover_digest_signer(digest, sig);
    benchmark::DoNotOptimize(who);
  }
}
BENCHMARK(recover_signer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
