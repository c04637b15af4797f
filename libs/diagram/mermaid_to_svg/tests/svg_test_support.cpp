/*
 * Renders text through the entry and passes the result to svg_problem, which reads it as XML and
 * then loads it in Qt SVG. Helpers that return a drawing report trouble as test failures and give
 * an empty text, so callers need no check of their own. The thread helpers join before they
 * return, so what they borrow from the caller outlives the threads.
 */
#include "svg_test_support.hpp"

#include <thread>
#include <QByteArray>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QtGlobal>

#include <pthread.h>

#include <gtest/gtest.h>

#include <mermaid_to_svg/mermaid_to_svg.hpp>
#include <qt_testing/qt_testing.hpp>

namespace mermaid_svg_testing {

using mermaid_to_svg::render_mermaid_to_svg;

// The platform must be chosen before the application object exists; offscreen needs no display,
// and a value already set is kept.
std::string svg_problem(const std::string& svg) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qt_testing::app();
  const QByteArray bytes(svg.data(), static_cast<qsizetype>(svg.size()));
  QXmlStreamReader xml(bytes);
  while (!xml.atEnd()) xml.readNext();
  // The reading loop ends at the first error as well as at the end, so the two are told apart
  // here.
  if (xml.hasError()) return "XML: " + xml.errorString().toStdString();
  QSvgRenderer renderer(bytes);
  if (!renderer.isValid()) return "Qt SVG refused it";
  return {};
}

std::string checked_svg(const std::expected<std::string, mermaid_to_svg::error::MermaidError>& r) {
  if (!r) return "error: " + r.error().to_string();
  EXPECT_EQ(svg_problem(*r), "") << *r;
  return *r;
}

std::string expect_draws_through_entry(const std::string& text) {
  const auto r = render_mermaid_to_svg(text);
  if (!r) {
    ADD_FAILURE() << text << r.error().to_string();
    return {};
  }
  EXPECT_EQ(svg_problem(*r), "") << *r;
  // Comparing whole results means the title and comment may not change a byte.
  EXPECT_EQ(render_mermaid_to_svg("---\ntitle: x\n---\n%% note\n\n" + text), r);
  return *r;
}

std::vector<std::vector<std::string>> render_on_threads(const std::vector<std::string>& texts) {
  std::vector<std::vector<std::string>> outs(4);
  std::vector<std::thread> threads;
  for (auto& out : outs) {
    threads.emplace_back([&out, &texts] {
      for (int round = 0; round < 3; ++round) {
        // Emptied each round, so only the last round is left.
        out.clear();
        for (const std::string& text : texts) out.push_back(render_mermaid_to_svg(text).value_or(""));
      }
    });
  }
  for (auto& t : threads) t.join();
  return outs;
}

std::string expect_labels_contained(const std::string& text) {
  const auto r = render_mermaid_to_svg(text);
  if (!r) {
    ADD_FAILURE() << text << r.error().to_string();
    return {};
  }
  EXPECT_EQ(svg_problem(*r), "") << *r;
  EXPECT_EQ(r->find("<b>"), std::string::npos);
  EXPECT_EQ(r->find('\x01'), std::string::npos);
  return *r;
}

void expect_theme_variables_carry_only_colours(const std::string& text) {
  const auto r = render_mermaid_to_svg(text);
  if (!r) {
    ADD_FAILURE() << text;
    return;
  }
  EXPECT_EQ(r->find("<script"), std::string::npos);
  EXPECT_EQ(r->find("onload"), std::string::npos);
  EXPECT_EQ(svg_problem(*r), "") << *r;
}

void on_small_stack(const std::function<void()>& f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t t;
  // It captures nothing, because pthread_create takes a plain function pointer; the callable
  // travels through the argument instead.
  auto call = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, call, const_cast<std::function<void()>*>(&f)), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace mermaid_svg_testing
