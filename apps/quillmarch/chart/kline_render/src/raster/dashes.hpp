#pragma once
// Dashes cut from a polyline, each drawn as a line of its own by the stroke mask.
//
// Included by qpainter_sink.cpp only (see README.md): the code is in an anonymous namespace
// and compiles into the sink, inlined there as it was written.

#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include <quillmarch/kline_render_qt.hpp>

namespace quillmarch::kline_render {
namespace {

// The most dashes a line is cut into here.
constexpr std::size_t kMaxDashes = 10'000;

// A polyline cut into the dashes of a pattern of lengths in pixels (on, off, on, off, …, from
// the first point, carried on across the corners): each dash's points appended to `out` and
// where it ends there to `ends`, a dash that turns a corner keeping the corner's point. False,
// part-way, once the line has made `max_dashes` dashes and would go on.
bool cut_dashes(std::span<const PointF> pts, std::span<const double> pattern, std::vector<PointF>& out,
                std::vector<std::size_t>& ends, std::size_t max_dashes) {
  std::size_t k = 0;         // the pattern's element now
  double left = pattern[0];  // how much of it is still to come
  bool on = true;
  out.push_back(pts[0]);
  const auto close = [&] {
    if (out.size() - (ends.empty() ? 0 : ends.back()) >= 2)
      ends.push_back(out.size());
    else
      out.resize(ends.empty() ? 0 : ends.back());  // a dash of one point draws nothing
  };
  for (std::size_t i = 1; i < pts.size(); ++i) {
    const double ax = pts[i - 1].x, ay = pts[i - 1].y, dx = pts[i].x - ax, dy = pts[i].y - ay;
    const double len = std::sqrt(dx * dx + dy * dy);
    double at = 0;  // how far along this segment the pattern has come
    while (len - at > left) {
      at += left;
      const PointF p{static_cast<float>(ax + dx * (at / len)), static_cast<float>(ay + dy * (at / len))};
      out.push_back(p);  // the dash's end, or the next one's start
      if (on) {
        close();
        if (ends.size() >= max_dashes) return false;
      }
      on = !on;
      k = (k + 1) % pattern.size();
      left = pattern[k];
    }
    left -= len - at;
    if (on) out.push_back(pts[i]);
  }
  if (on) close();
  return true;
}

}  // namespace
}  // namespace quillmarch::kline_render
