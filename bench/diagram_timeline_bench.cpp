// Timelines, gantt charts, git graphs and user journeys through the entry: an ordinary diagram
// of each kind and the worst input each accepts (20,000 alternating section and task lines, or
// their like). Targets: an ordinary diagram under 5 ms on one core, the worst under one second.
//
// Besides the timings, `diagram_timeline_bench --peak-memory` renders each input once in a
// child process and prints that process's peak resident size.
#include <string>

#include <mermaid_to_svg/limits.hpp>

#include "diagram_bench_main.hpp"

namespace {

using mermaid_to_svg::limits::kMaxChartLines;

std::string num(std::size_t i) { return std::to_string(i); }

// 300 tasks of four events each in 30 sections of ten.
std::string timeline_ordinary() {
  std::string t = "timeline\ntitle Three hundred periods\n";
  for (std::size_t s = 0; s < 30; ++s) {
    t += "section Era " + num(s) + "\n";
    for (std::size_t k = 0; k < 10; ++k) {
      t += num(1700 + s * 10 + k) + " : first event of the year\n: second\n: a third event here\n: fourth\n";
    }
  }
  return t;
}

// 500 tasks, each starting after the one before, one or two days long: about two years.
std::string gantt_ordinary() {
  std::string t = "gantt\ntitle Two years\ndateFormat YYYY-MM-DD\nsection Start\nTask 0 : t0, 2024-01-01, 1d\n";
  for (std::size_t i = 1; i < 500; ++i) {
    if (i % 50 == 0) t += "section Part " + num(i / 50) + "\n";
    t += "Task " + num(i) + " : t" + num(i) + ", after t" + num(i - 1) + ", " + (i % 2 ? "2d" : "1d") + "\n";
  }
  return t;
}

// 2,000 commits on 12 branches, 200 of them merges.
std::string gitgraph_ordinary() {
  std::string t = "gitGraph\ncommit\n";
  for (std::size_t b = 1; b < 12; ++b) t += "branch b" + num(b) + "\n";
  std::size_t commits = 1;
  std::size_t merges = 0;
  for (std::size_t i = 0; commits < 2000; ++i) {
    const std::size_t b = i % 12;
    t += b == 0 ? std::string("checkout main\n") : "checkout b" + num(b) + "\n";
    for (std::size_t k = 0; k < 8 && commits < 2000; ++k, ++commits) t += "commit\n";
    if (merges < 200 && commits < 2000) {
      const std::size_t from = (b + 5) % 12;
      t += from == 0 ? std::string("merge main\n") : "merge b" + num(from) + "\n";
      ++merges;
      ++commits;
    }
  }
  return t;
}

// 300 tasks with 12 actors in 30 sections.
std::string journey_ordinary() {
  std::string t = "journey\ntitle A long day\n";
  for (std::size_t i = 0; i < 300; ++i) {
    if (i % 10 == 0) t += "section Part " + num(i / 10) + "\n";
    t += "Step " + num(i) + ": " + num(i % 5 + 1) + ": Actor " + num(i % 12) + ", Actor " + num((i + 5) % 12) + "\n";
  }
  return t;
}

// The worst accepted inputs: as many statement lines after the header as a body may hold.
std::string timeline_worst() {
  std::string t = "timeline\n";
  for (std::size_t i = 0; i < kMaxChartLines / 2; ++i) t += "section s" + num(i) + "\nt" + num(i) + " : e\n";
  return t;
}

std::string gantt_worst() {
  std::string t = "gantt\n";
  for (std::size_t i = 0; i < kMaxChartLines / 2; ++i) {
    t += "section s" + num(i) + "\nt : t" + num(i) + ", " + (i ? "after t" + num(i - 1) : "1970-01-01") + ", 1w\n";
  }
  return t;
}

// Every branch a lane of its own, every commit a merge from the lane before.
std::string gitgraph_worst() {
  std::string t = "gitGraph\ncommit\n";
  for (std::size_t i = 1; i < kMaxChartLines / 2; ++i) {
    t += "checkout b" + num(i) + "\nmerge " + (i == 1 ? std::string("main") : "b" + num(i - 1)) + "\n";
  }
  return t;
}

std::string journey_worst() {
  std::string t = "journey\n";
  for (std::size_t i = 0; i < kMaxChartLines / 2; ++i) {
    t += "section s" + num(i) + "\nt" + num(i) + ": " + num(i % 7) + ": a" + num(i % 40) + "\n";
  }
  return t;
}

const diagram_bench::Cases& cases() {
  static const diagram_bench::Cases kCases = {
      {"timeline_300_tasks_4_events_30_sections", timeline_ordinary},
      {"gantt_500_tasks_after_chain_two_years", gantt_ordinary},
      {"gitgraph_2000_commits_12_branches_200_merges", gitgraph_ordinary},
      {"journey_300_tasks_12_actors", journey_ordinary},
      {"timeline_worst_20000_lines", timeline_worst},
      {"gantt_worst_20000_lines", gantt_worst},
      {"gitgraph_worst_20000_lines", gitgraph_worst},
      {"journey_worst_20000_lines", journey_worst},
  };
  return kCases;
}

}  // namespace

int main(int argc, char** argv) { return diagram_bench::main(argc, argv, cases(), "target: under 5 ms on one core"); }
