// The cut of a plain WebSocket byte stream: whatever chunks the bytes come in and however few
// of the offered bytes each read takes, no piece crosses the end of the handshake answer's head,
// of a frame's header or of a frame, a piece reaches that end whenever the bytes in hand do,
// and every piece holds at least one byte.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../src/ws_frame_cut.hpp"

namespace {

using hl_common::ws::detail::FrameCut;

// One frame: `head` is its first byte; the length in the shortest form unless `form` asks for
// the 16-bit (126) or 64-bit (127) one; a masking key when `masked`.
std::string frame(char head, std::size_t size, int form = 0, bool masked = false) {
  std::string out(1, head);
  const char mask = masked ? '\x80' : '\0';
  if (form == 127 || (form == 0 && size > 0xffff)) {
    out += static_cast<char>(mask | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((std::uint64_t{size} >> shift) & 0xff);
  } else if (form == 126 || (form == 0 && size >= 126)) {
    out += static_cast<char>(mask | 126);
    out += static_cast<char>((size >> 8) & 0xff);
    out += static_cast<char>(size & 0xff);
  } else {
    out += static_cast<char>(mask | static_cast<char>(size));
  }
  if (masked) out += "\x01\x02\x03\x04";
  return out + std::string(size, 'x');
}

TEST(WsFrameCut, PiecesEndAtTheHeadAndAtEveryFrameAndNeverCrossThem) {
  const std::string head = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n";
  std::vector<std::string> pieces = {head,
                                     frame('\x81', 0),
                                     frame('\x81', 5),
                                     frame('\x89', 0),
                                     frame('\x81', 125),
                                     frame('\x81', 126),
                                     frame('\x01', 2'000),
                                     frame('\x8a', 3),
                                     frame('\x80', 70'000),
                                     frame('\x81', 7, 126),
                                     frame('\x82', 9, 127),
                                     frame('\x81', 40, 0, true),
                                     frame('\x81', 300, 126, true),
                                     frame('\x88', 2)};
  // Each frame's header: two bytes, the longer length, the masking key.
  auto header_of = [](const std::string& f) {
    const unsigned len7 = static_cast<unsigned char>(f[1]) & 0x7fu;
    return 2u + (len7 == 126 ? 2u : len7 == 127 ? 8u : 0u) + ((static_cast<unsigned char>(f[1]) & 0x80u) ? 4u : 0u);
  };
  std::string stream;
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0 && header_of(pieces[i]) < pieces[i].size()) ends.push_back(stream.size() + header_of(pieces[i]));
    stream += pieces[i];
    ends.push_back(stream.size());
  }
  // Bytes arrive in chunks of random sizes (a few are a single byte, so headers are split);
  // each read is offered every byte in hand and takes some of what the cut allows.
  for (unsigned seed = 0; seed < 200; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    FrameCut cut;
    cut.start_with_head();
    std::size_t at = 0;       // handed over so far
    std::size_t arrived = 0;  // in hand so far
    std::size_t next_end = 0;
    while (at < stream.size()) {
      if (arrived == at || rng() % 3 == 0) {
        const std::size_t chunk = rng() % 4 == 0 ? 1 : 1 + rng() % 5'000;
        arrived = std::min(stream.size(), arrived + chunk);
      }
      const auto* p = reinterpret_cast<const unsigned char*>(stream.data() + at);
      const std::size_t offered = arrived - at;
      const std::size_t piece = cut.within(p, offered);
      while (ends[next_end] <= at) ++next_end;
      const std::size_t to_end = ends[next_end] - at;
      ASSERT_GE(piece, 1u);
      ASSERT_LE(piece, offered);
      ASSERT_EQ(piece, std::min(offered, to_end)) << "at " << at;
      // A read may take fewer bytes than offered.
      const std::size_t taken = rng() % 4 == 0 ? 1 + rng() % piece : piece;
      cut.passed(p, taken);
      at += taken;
    }
  }
}

TEST(WsFrameCut, CutsNothingUntilToldAndAHeadWithoutItsEndIsOnePiece) {
  const std::string bytes = "HTTP/1.1 101\r\n\r\n" + frame('\x81', 3);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  FrameCut off;
  EXPECT_EQ(off.within(p, bytes.size()), bytes.size());
  FrameCut head;
  head.start_with_head();
  EXPECT_EQ(head.within(p, 14), 14u);  // no "\r\n\r\n" in the first 14 bytes
  head.passed(p, 15);                  // "\r\n\r\n" split across two reads
  EXPECT_EQ(head.within(p + 15, bytes.size() - 15), 1u);
  head.passed(p + 15, 1);
  EXPECT_EQ(head.within(p + 16, bytes.size() - 16), 2u);  // the frame's header
  FrameCut frames;
  frames.start_with_frames();
  EXPECT_EQ(frames.within(p + 16, 1), 1u);
  frames.passed(p + 16, 1);
  EXPECT_EQ(frames.within(p + 17, bytes.size() - 17), 1u);  // the rest of the header
  frames.passed(p + 17, 1);
  EXPECT_EQ(frames.within(p + 18, bytes.size() - 18), 3u);  // the payload
}

}  // namespace
