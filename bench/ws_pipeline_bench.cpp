// The client side of the WebSocket feed pipeline on one core: a server in a child process
// (pinned to another core) streams "l2Book" frames of about 2 KB, with a "trades" frame after
// every second book; this process, pinned to a single core with its runtime threads, takes
// each item from a typed subscription and reads it as a WsBook. Reports l2Book messages per
// wall second and the client's CPU time per message (targets: at least 100,000 a second, at
// most 8 µs each; over wss://, message by message: at least 150,000 a second, at most 6 µs).
//
// The paced cases send at a fixed rate (10k and 40k books a second) and the unpaced ones as
// fast as the socket takes them, framed by the server itself: "packed" writes some 64 KB of
// frames at a time (under TLS, 16 KB records of about eight books), so that the client, not
// the server, sets the pace; "message by message" writes each message (book or trade) with a
// write of its own, one TLS record a message, as an exchange's server sends its feed. Each
// reports how long a book took from the server's send to the consumer's hand (p50, p99, max
// in µs): the server writes its monotonic clock into the book's "time", the client reads the
// same clock once the book is in its hand. Unpaced, that time is mostly the wait in the
// socket buffers of a server that is always ahead.
//
// Each case runs over ws:// and over wss:// (the client's real TLS path, verifying the peer,
// against a certificate made by testkit and trusted through SSL_CERT_FILE; the server's TLS
// costs it, not the client).
//
// core_check_ms is the median time of a fixed check on the client's core just before and after
// each run (core_check.hpp): above its free-core time the client's figures were slowed by the
// host, not by its own work.
//
// Message by message, a run falls in one of two regimes, and what sets them apart is how the
// server's kernel sends its writes. While the client is behind, the writes queue in the server's
// socket and leave together: about 33 books a TCP segment (server_segments_per_book 0.03) and one
// acknowledgement from the client every 90 books (client_acks_per_book 0.01). Once the client
// catches up, even for a moment, each write finds the queue empty and leaves as a segment of its
// own (1.4 segments a book: the book, and a trade every second one; acknowledgements 0.43-0.69 a
// book). Each segment then costs both kernels: on loopback the sender's core does the receiving
// socket's work and wakes its reader, and the client's receive calls, each with its
// acknowledgement, and its socket's lock, contended by the sender's core, come every two or three
// messages. Both processes run flat out at about three times the processor time a book (the
// server's 11.7-12.6 µs a book against 4.3, nearly all of the rise system time; the client's
// system time 6.7-7.1 against 0.5-0.8): the rate, 79k-85k books a second, is then what the
// server's time a book allows, and the server, now the slower side, rarely gets ahead again. So
// the regime mostly lasts the run, and a run between the two (0.7 segments a book) spent part of
// its time in each. server_segments_per_book tells the regimes apart best, server_sys_us_per_book
// too (under about 3 fast, over 4 slow); give each regime's figures and how many runs fell in it.
//
// Where a slow run's extra client time goes (wss://, message by message; system calls counted
// with perf stat's syscall tracepoints, per book, slow against fast runs): receive calls that
// bring bytes 0.32-0.48 against 0.01-0.04, receive calls that find nothing 0.21 against 0.01 or
// fewer (about one a wait: the read that tells the I/O thread to wait), epoll_wait 0.28-0.33
// against 0.07-0.09, futex 0.25-0.35 against 0.13-0.14. The switches by thread (the counters
// below): the I/O threads wait 0.15-0.65 times a book and are preempted about as often; the
// consumer waits 0.04-0.16 times a book (once every 6 to 25 books) and is hardly ever
// preempted. In a slow run's profile the receive calls are about a third of the client's
// samples, and a third of that is the acknowledgement the kernel sends from the client's core
// when a read empties the socket (tcp_cleanup_rbuf); the spin on the socket's lock
// (__pv_queued_spin_lock_slowpath, 7.6 % of the client core's samples, from lock_sock in the
// receive call) and the switches (finish_task_switch, 6 %) come next.
//
// Nothing tried from the client's side removed the slow regime: keeping either core or both from
// idling (bench_core::CoreHold; eight runs each: 2 of 8 fast without a hold, 2 to 5 of 8 with
// one), one runtime thread instead of two (3 of 5 runs slow against 1 of 5, the slow ones at the
// same figures), the I/O threads in the batch scheduling class, other batches for the hand-over
// (with 8 instead of 16, 13 of 34 interleaved runs fast against 9 of 34; batches of 4 made the
// slow runs slower), and a spin of up to 16 yields and receives before the I/O thread waits: that
// spin found the bytes in nearly every wait of a slow run (7,434 of 7,436), so the waits are not
// the cost; the segments are, and 4 of 12 interleaved runs were slow with it against 1 of 12
// without. Whatever would keep the server's queue from emptying holds a book back: reading later
// than the bytes arrive, a receive low-water mark, or delayed acknowledgements (TCP_QUICKACK off:
// a sender that waits for the acknowledgement of what it has sent, as one limited by its
// congestion window does, would then wait up to the delayed-acknowledgement time).
//
// Both cores are taken from the processor set the benchmark was started with (taskset,
// a container's cpuset): the client on its first processor, the server on its second, or on
// the same one when the set holds one processor only.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <hl_common/network.hpp>
#include <hl_common/ws_subscription.hpp>
#include <hl_wss_l2book/subscription.hpp>
#include <hl_wss_l2book/ws_book.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>

#include "core_check.hpp"
#include "pin.hpp"
#include "tcp_segments.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

using bench_pin::allowed_cpus;
using bench_pin::pin_to;

// Where the two sides run: chosen in main() before this process pins itself.
struct Cores {
  int client = 0;
  int server = 0;
};

// Twenty levels a side: about 2 KB of text per frame.
std::string levels_text() {
  std::string s = "[[";
  for (int side = 0; side < 2; ++side) {
    if (side) s += "],[";
    for (int i = 0; i < 20; ++i) {
      if (i) s += ",";
      s += R"({"px":")" + std::to_string(67000 + (side ? i : -i)) + R"(.5","sz":")" + std::to_string(1 + i) +
           R"(.23456","n":)" + std::to_string(1 + i % 9) + "}";
    }
  }
  return s + "]]";
}

// `rate` books a second (0: as fast as the socket takes them), each stamped with the send time.
std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Bytes of frames the unpaced server sends with one write.
constexpr std::size_t kBatchBytes = 64 << 10;

// One unmasked, final text frame of `text`, as a server sends it.
void append_frame(std::string& out, const std::string& text) {
  out += '\x81';
  const std::size_t n = text.size();
  if (n < 126) {
    out += static_cast<char>(n);
  } else if (n <= 0xffff) {
    out += static_cast<char>(126);
    out += static_cast<char>((n >> 8) & 0xff);
    out += static_cast<char>(n & 0xff);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((std::uint64_t{n} >> shift) & 0xff);
  }
  out += text;
}

// How the unpaced server writes its frames.
enum class Writes { Packed, PerMessage };

// The books on an open connection (plain or TLS), then a close; `sent` is called once the last
// book has been written.
template <class Ws, class Sent>
void serve_books(Ws& ws, int books, int rate, Writes writes, Sent sent) {
  beast::flat_buffer buf;
  ws.read(buf);
  ws.text(true);
  const std::string head = R"({"channel":"l2Book","data":{"coin":"BTC","time":)";
  const std::string tail = R"(,"levels":)" + levels_text() + "}}";
  const std::string trade =
      R"({"channel":"trades","data":[{"coin":"BTC","side":"B","px":"67000.5","sz":"0.01","time":1,"hash":"0x0","tid":1,"users":["0xa","0xb"]}]})";
  std::string frame;
  const std::uint64_t start = now_ns();
  const std::uint64_t period = rate > 0 ? 1'000'000'000ull / static_cast<std::uint64_t>(rate) : 0;
  if (period) {
    for (int i = 0; i < books; ++i) {
      const std::uint64_t due = start + period * static_cast<std::uint64_t>(i);
      while (now_ns() < due) {}
      frame.clear();
      frame.append(head).append(std::to_string(now_ns())).append(tail);
      ws.write(asio::buffer(frame));
      if (i % 2 == 1) ws.write(asio::buffer(trade));
    }
  } else if (writes == Writes::PerMessage) {
    // One write a message, framed here as the packed case frames them: one buffer, so one
    // send() over TCP and one TLS record a message.
    std::string out;
    const auto send = [&](const std::string& text) {
      out.clear();
      append_frame(out, text);
      asio::write(ws.next_layer(), asio::buffer(out));
    };
    for (int i = 0; i < books; ++i) {
      frame.clear();
      frame.append(head).append(std::to_string(now_ns())).append(tail);
      send(frame);
      if (i % 2 == 1) send(trade);
    }
  } else {
    // Unpaced, the frames are framed here and sent some 64 KB at a time: one write a frame
    // cost the server about as much as the client spends a book, so the client, waiting for
    // it, measured its own wake-ups rather than what it can take. (Under TLS the 64 KB go out
    // as the records the TLS stream makes of one write.)
    std::string batch;
    for (int i = 0; i < books; ++i) {
      frame.clear();
      frame.append(head).append(std::to_string(now_ns())).append(tail);
      append_frame(batch, frame);
      if (i % 2 == 1) append_frame(batch, trade);
      if (batch.size() >= kBatchBytes || i + 1 == books) {
        asio::write(ws.next_layer(), asio::buffer(batch));
        batch.clear();
      }
    }
  }
  sent();
  ws.close(websocket::close_code::normal);
  ws.read(buf);
}

// The child's whole life: one client on the inherited listening socket (over TLS with
// `tls`'s certificate when given), its subscribe message, the books, a close. What the kernel
// counted on its socket goes to `counted`, a page shared with the parent.
[[noreturn]] void serve(int listen_fd, int books, int cpu, int rate, Writes writes, const testkit::Certificate* tls,
                        bench_tcp::Segments* counted) {
  pin_to(cpu);
  try {
    int fd = ::accept(listen_fd, nullptr, nullptr);
    asio::io_context ioc;
    tcp::socket sock(ioc);
    sock.assign(tcp::v4(), fd);
    sock.set_option(tcp::no_delay(true));
    if (tls) {
      asio::ssl::context ctx(asio::ssl::context::tls_server);
      ctx.use_certificate_chain(asio::buffer(tls->cert_pem));
      ctx.use_private_key(asio::buffer(tls->key_pem), asio::ssl::context::pem);
      websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(sock), ctx);
      ws.next_layer().handshake(asio::ssl::stream_base::server);
      ws.accept();
      serve_books(ws, books, rate, writes, [&] { *counted = bench_tcp::segments_of(fd); });
    } else {
      websocket::stream<tcp::socket> ws(std::move(sock));
      ws.accept();
      serve_books(ws, books, rate, writes, [&] { *counted = bench_tcp::segments_of(fd); });
    }
  } catch (const std::exception&) {}
  _exit(0);
}

double seconds_of(const rusage& u) {
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double sys_seconds_of(const rusage& u) { return double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) / 1e6; }

// This process's processor time so far, all of it and the kernel's part (system time).
struct Usage {
  double cpu = 0;
  double sys = 0;
};
Usage usage() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return {seconds_of(u), sys_seconds_of(u)};
}

// The context switches of every thread of this process so far: waits (voluntary) and
// preemptions.
std::pair<long, long> switches() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return {u.ru_nvcsw, u.ru_nivcsw};
}

// The voluntary and involuntary context switches of this process's threads so far, split into
// the calling thread's (the consumer's) and the runtime's I/O threads' ("hl-io"), read from
// /proc/self/task: where a slow run's switches fall.
struct ThreadSwitches {
  long consumer_waits = 0;
  long consumer_preempted = 0;
  long io_waits = 0;
  long io_preempted = 0;
};
ThreadSwitches thread_switches() {
  ThreadSwitches out;
  const std::string self = std::to_string(::gettid());
  const auto read_all = [](const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
      char chunk[4096];
      std::size_t n;
      while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
      std::fclose(f);
    }
    return text;
  };
  const auto field = [](const std::string& status, const char* name) {
    const std::size_t at = status.find(name);
    return at == std::string::npos ? 0L : std::strtol(status.c_str() + at + std::strlen(name), nullptr, 10);
  };
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    const std::string tid = task.path().filename().string();
    const std::string comm = read_all(task.path().string() + "/comm");
    const std::string status = read_all(task.path().string() + "/status");
    const long waits = field(status, "voluntary_ctxt_switches:");
    const long preempted = field(status, "nonvoluntary_ctxt_switches:");
    if (tid == self) {
      out.consumer_waits += waits;
      out.consumer_preempted += preempted;
    } else if (comm.rfind("hl-io", 0) == 0) {
      out.io_waits += waits;
      out.io_preempted += preempted;
    }
  }
  return out;
}

constexpr int kBooks = 200'000;

// The certificate of the TLS cases, trusted by this process through SSL_CERT_FILE (read when
// the client's TLS context is made, at its first wss:// connection).
const testkit::Certificate& tls_certificate() {
  static const testkit::Certificate cert = [] {
    testkit::Certificate c = testkit::make_certificate();
    static const testkit::TempDir dir;
    const std::string path = (dir.path() / "ws_pipeline_ca.pem").string();
    if (FILE* f = std::fopen(path.c_str(), "w")) {
      std::fwrite(c.cert_pem.data(), 1, c.cert_pem.size(), f);
      std::fclose(f);
    }
    ::setenv("SSL_CERT_FILE", path.c_str(), 1);
    return c;
  }();
  return cert;
}

// state.range(0): books a second (0: unpaced); state.range(1): 1 for wss://, through the
// client's TLS path; state.range(2), unpaced: 1 for one write a message, 0 for packed writes.
void BM_L2BookClientOneCore(benchmark::State& state, Cores cores) {
  const int rate = static_cast<int>(state.range(0));
  const bool tls = state.range(1) != 0;
  const Writes writes = state.range(2) != 0 ? Writes::PerMessage : Writes::Packed;
  const testkit::Certificate* cert = tls ? &tls_certificate() : nullptr;
  // Two seconds of a paced feed; the unpaced one sends kBooks.
  const int books = rate > 0 ? rate * 2 : kBooks;
  std::int64_t received = 0;
  double cpu = 0;
  double server_cpu = 0;
  double sys = 0;
  double server_sys = 0;
  long waits = 0;
  long preempted = 0;
  ThreadSwitches by_thread;
  std::vector<double> latency_us;
  latency_us.reserve(static_cast<std::size_t>(books));
  bench_core::CoreCheck core;
  // Written by the server process, read here once it has ended.
  void* page = ::mmap(nullptr, sizeof(bench_tcp::Segments), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) {
    state.SkipWithError("no shared page for the server's figures");
    return;
  }
  const std::unique_ptr<void, void (*)(void*)> unmap(page, [](void* p) { ::munmap(p, sizeof(bench_tcp::Segments)); });
  auto* counted = new (page) bench_tcp::Segments;
  std::uint64_t server_segments = 0;
  std::uint64_t server_segments_in = 0;
  bool segments_known = true;
  for (auto _ : state) {
    core.sample();
    // The listening socket is made here and inherited by the server process.
    int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(lfd, 1);
    socklen_t len = sizeof addr;
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
    *counted = {};
    const pid_t child = fork();
    if (child == 0) serve(lfd, books, cores.server, rate, writes, cert, counted);
    ::close(lfd);
    hl_common::set_endpoints(hl_common::Network::Mainnet,
                             {"http://127.0.0.1:9", std::string(tls ? "wss" : "ws") + "://127.0.0.1:" +
                                                        std::to_string(ntohs(addr.sin_port)) + "/ws"});
    const Usage usage0 = usage();
    const auto switches0 = switches();
    const ThreadSwitches by_thread0 = thread_switches();
    auto sub = hl_common::ws::ws_subscribe_typed<hl_wss_l2book::WsBook>(
        hl_common::Network::Mainnet, hl_wss_l2book::l2book_subscription("BTC"), "l2Book");
    if (!sub) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      state.SkipWithError(sub.error().display().c_str());
      return;
    }
    while (auto item = sub->next()) {
      if (!*item) break;  // the server's close ends the run
      benchmark::DoNotOptimize((*item)->levels.data());
      latency_us.push_back(double(now_ns() - (*item)->time) / 1e3);
      ++received;
    }
    const Usage usage1 = usage();
    cpu += usage1.cpu - usage0.cpu;
    sys += usage1.sys - usage0.sys;
    const auto switches1 = switches();
    waits += switches1.first - switches0.first;
    preempted += switches1.second - switches0.second;
    const ThreadSwitches by_thread1 = thread_switches();
    by_thread.consumer_waits += by_thread1.consumer_waits - by_thread0.consumer_waits;
    by_thread.consumer_preempted += by_thread1.consumer_preempted - by_thread0.consumer_preempted;
    by_thread.io_waits += by_thread1.io_waits - by_thread0.io_waits;
    by_thread.io_preempted += by_thread1.io_preempted - by_thread0.io_preempted;
    rusage ru{};
    wait4(child, nullptr, 0, &ru);
    server_cpu += seconds_of(ru);
    server_sys += sys_seconds_of(ru);
    server_segments += counted->data_out;
    server_segments_in += counted->in;
    segments_known = segments_known && counted->known;
    core.sample();
  }
  hl_common::reset_endpoints();
  state.SetItemsProcessed(received);
  state.counters["books"] = double(received);
  state.counters["client_cpu_us_per_book"] = received ? cpu * 1e6 / double(received) : 0.0;
  // The server's work a book, which the client's pace changes only through the kernel: its system
  // time a book is what tells the two regimes of the message-by-message cases apart (see the top).
  state.counters["server_cpu_us_per_book"] = received ? server_cpu * 1e6 / double(received) : 0.0;
  // The kernel's part of each (system time): the socket calls, and the wake-ups of the other side.
  state.counters["client_sys_us_per_book"] = received ? sys * 1e6 / double(received) : 0.0;
  state.counters["server_sys_us_per_book"] = received ? server_sys * 1e6 / double(received) : 0.0;
  // How the server's writes left its kernel: about one TCP segment a message when its send queue
  // stays empty, a few a hundred books when the client is behind and the queued writes go out
  // together; and the segments it received, nearly all the client's acknowledgements (see the top).
  if (segments_known) {
    state.counters["server_segments_per_book"] = received ? double(server_segments) / double(received) : 0.0;
    state.counters["client_acks_per_book"] = received ? double(server_segments_in) / double(received) : 0.0;
  }
  state.counters["core_check_ms"] = core.median_ms();
  // The client's context switches a book (all its threads): how often it ran out of bytes and
  // waited, and how often one of its threads was preempted by another.
  state.counters["client_waits_per_book"] = received ? double(waits) / double(received) : 0.0;
  state.counters["client_preempted_per_book"] = received ? double(preempted) / double(received) : 0.0;
  // The same split by thread: the consumer (this thread) and the runtime's I/O threads. A
  // thread's figure covers only the threads alive at the run's end (the runtime's live on).
  const auto per_book = [&](long n) { return received ? double(n) / double(received) : 0.0; };
  state.counters["consumer_waits_per_book"] = per_book(by_thread.consumer_waits);
  state.counters["consumer_preempted_per_book"] = per_book(by_thread.consumer_preempted);
  state.counters["io_waits_per_book"] = per_book(by_thread.io_waits);
  state.counters["io_preempted_per_book"] = per_book(by_thread.io_preempted);
  if (!latency_us.empty()) {
    std::sort(latency_us.begin(), latency_us.end());
    const auto at = [&](double q) { return latency_us[static_cast<std::size_t>(q * double(latency_us.size() - 1))]; };
    state.counters["latency_p50_us"] = at(0.5);
    state.counters["latency_p99_us"] = at(0.99);
    state.counters["latency_max_us"] = latency_us.back();
  }
  state.SetLabel(std::string(tls ? "wss; " : "ws; ") + "client cpu " + std::to_string(cores.client) + ", server cpu " +
                 std::to_string(cores.server) +
                 (rate > 0 ? "; paced at " + std::to_string(rate) + " books/s"
                  : writes == Writes::Packed
                      ? "; unpaced, packed; targets: items_per_second >= 100k, client_cpu_us_per_book <= 8"
                      : std::string("; unpaced, message by message") +
                            (tls ? "; targets: items_per_second >= 150k, client_cpu_us_per_book <= 6" : "")));
}

}  // namespace

int main(int argc, char** argv) {
  // Every thread of this process (the runtime's included, made later) inherits the core.
  const auto cpus = allowed_cpus();
  Cores cores;
  if (!cpus.empty()) {
    cores.client = cpus.front();
    cores.server = cpus.size() > 1 ? cpus[1] : cpus.front();
  }
  pin_to(cores.client);
  benchmark::RegisterBenchmark("BM_L2BookClientOneCore", BM_L2BookClientOneCore, cores)
      ->ArgNames({"rate", "tls", "per_message"})
      ->Args({10'000, 0, 0})
      ->Args({40'000, 0, 0})
      ->Args({0, 0, 0})
      ->Args({0, 0, 1})
      ->Args({10'000, 1, 0})
      ->Args({40'000, 1, 0})
      ->Args({0, 1, 0})
      ->Args({0, 1, 1})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
