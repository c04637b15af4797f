#pragma once
// Web pages that a provider's own web search used, gathered for one user message and shown
// under the final answer.
#include <map>
#include <optional>
#include <string>

#include <json_io/value.hpp>

namespace zorvik::provider {

struct WebSource {
  std::string url;
  std::string title;
  std::string source;  // site name
  std::optional<std::string> published_at;
  std::optional<std::string> snippet;  // kept, never shown
};

// Keyed by the normalised URL, compared byte by byte; rendered in key order.
using WebSourceSet = std::map<std::string, WebSource>;

// The members of one provider result object (not yet normalised).
WebSource source_from_json(const json_io::JsonValue& object);
// Normalises the URL and merges: a new key is inserted, a known one only gets its gaps
// filled. A URL that is not absolute http(s) with a host is dropped.
void add_source(WebSourceSet& set, WebSource source);
void add_sources(WebSourceSet& set, WebSourceSet&& other);
// The sources of a finished Responses output item.
void collect_responses_sources(WebSourceSet& set, const json_io::JsonValue& item);
// The results of an Anthropic "web_search_tool_result" block.
void collect_web_sources(WebSourceSet& set, const json_io::JsonValue& block);
// "\n\n### 来源\n" and one Markdown line per source; empty for an empty set.
std::string format_sources(const WebSourceSet& set);

}  // namespace zorvik::provider
