#pragma once
// Where the pieces of a plain WebSocket byte stream end, so that the read-ahead layer never
// hands the stream more than the rest of the piece under way: the HTTP head of the handshake
// answer, then each frame's header and each frame's payload.
//
// Why it exists: the WebSocket stream reads into a buffer of its own, and a read it can serve
// from that buffer alone (a small frame, or a frame's tail, taken in with the bytes before it)
// is completed through the runtime's queue, never inside its caller: on bench/ws_pipeline_bench
// that was most of a book's trips through the queue (each with a poll of the reactor), about
// three for every four books. Cut at the frame's end, the stream's buffer is empty at every
// frame's start, so every read asks the layer, which completes it at once from the bytes in
// hand. Cut at the header's end too, the stream reads a payload larger than its buffer
// straight into the caller's room in one go: one read operation a book instead of two, and
// no copy through its buffer. Only the sizes of the reads change, never the bytes nor their
// order: however the cut guesses, it hands over at least one byte of whatever is in hand.
#include <cstddef>
#include <cstdint>

namespace hl_common::ws::detail {

class FrameCut {
 public:
  // Of the `n` (> 0) bytes at `p`, the next in the stream, how many (at least one) belong to
  // the piece under way.
  std::size_t within(const unsigned char* p, std::size_t n) const noexcept {
    if (mode_ == Mode::Off) return n;
    if (mode_ == Mode::Head) {
      int matched = matched_;
      for (std::size_t i = 0; i < n; ++i) {
        matched = next_match(matched, p[i]);
        if (matched == 4) return i + 1;
      }
      return n;
    }
    if (left_ > 0) return n < left_ ? n : static_cast<std::size_t>(left_);
    // A header: the bytes of it taken already and those in hand.
    unsigned char h[kMaxHeader];
    std::size_t have = 0;
    for (; have < held_; ++have) h[have] = header_[have];
    for (std::size_t i = 0; i < n && have < kMaxHeader; ++i) h[have++] = p[i];
    std::uint64_t total = 0;
    std::size_t header = 0;
    if (!frame_size(h, have, total, &header)) return n;  // all in hand is header
    const std::size_t rest = header - held_;
    return n < rest ? n : rest;
  }

  // The `n` bytes at `p` were handed over.
  void passed(const unsigned char* p, std::size_t n) noexcept {
    while (n > 0) {
      switch (mode_) {
        case Mode::Off: return;
        case Mode::Head:
          matched_ = next_match(matched_, *p++);
          --n;
          if (matched_ == 4) mode_ = Mode::Frames;
          break;
        case Mode::Frames:
          if (left_ > 0) {
            const std::size_t t = n < left_ ? n : static_cast<std::size_t>(left_);
            left_ -= t;
            p += t;
            n -= t;
            break;
          }
          header_[held_++] = *p++;
          --n;
          if (std::uint64_t total = 0; frame_size(header_, held_, total)) {
            left_ = total - held_;
            held_ = 0;
          }
          break;
      }
    }
  }

  // Whether nothing is cut (a layer under TLS, which sees records, not frames).
  bool off() const noexcept { return mode_ == Mode::Off; }
  // The stream starts with an HTTP head (a client's handshake answer), then frames.
  void start_with_head() noexcept { mode_ = Mode::Head; }
  // The stream is made of frames from here on (a test's stream after its own handshake).
  void start_with_frames() noexcept { mode_ = Mode::Frames; }

  // A frame's size, header included, once its header (of `*header_size` bytes) is whole
  // within `have` bytes at `h`.
  static bool frame_size(const unsigned char* h, std::size_t have, std::uint64_t& total,
                         std::size_t* header_size = nullptr) noexcept {
    if (have < 2) return false;
    const unsigned len7 = h[1] & 0x7fu;
    const std::size_t ext = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
    const std::size_t header = 2 + ext + ((h[1] & 0x80u) ? 4 : 0);
    if (have < header) return false;
    std::uint64_t payload = len7;
    if (ext > 0) {
      payload = 0;
      for (std::size_t i = 0; i < ext; ++i) payload = (payload << 8) | h[2 + i];
    }
    // A length no stream would accept: the cut only has to stay past the header.
    constexpr std::uint64_t kLargest = std::uint64_t{1} << 62;
    total = header + (payload < kLargest ? payload : kLargest);
    if (header_size) *header_size = header;
    return true;
  }

 private:
  enum class Mode { Off, Head, Frames };
  static constexpr std::size_t kMaxHeader = 14;

  // How much of "\r\n\r\n" has been matched after byte `c`.
  static int next_match(int matched, unsigned char c) noexcept {
    if (c == '\r') return matched == 2 ? 3 : 1;
    if (c == '\n') return matched == 1 ? 2 : matched == 3 ? 4 : 0;
    return 0;
  }

  Mode mode_ = Mode::Off;
  int matched_ = 0;
  std::uint64_t left_ = 0;  // bytes of the frame under way still to come, once its size is known
  std::size_t held_ = 0;    // bytes of its header taken so far, until the header is whole
  unsigned char header_[kMaxHeader] = {};
};

}  // namespace hl_common::ws::detail
