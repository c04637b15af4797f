/*
 * Gathers the web pages a provider reports and renders them as a Markdown list. Two collectors
 * walk the different wire shapes and turn each entry into a WebSource; add_source then normalises
 * its URL, which serves as the key, and merges repeats into the entry already stored. Entries
 * without a usable http or https URL are dropped there, so the collectors pass everything on
 * unchecked. format_sources does its escaping on output, leaving the stored text as it was.
 */
#include <boost/json/value.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <unicode_text/unicode_text.hpp>
#include <zorvik/json_members.hpp>
#include <zorvik/sources.hpp>

namespace zorvik::provider {
namespace bj = boost::json;

namespace {

using json_members::member;
using json_members::string_member;

// The normalised form of an absolute http(s) URL with a host: lower-case scheme and host, no
// default port, no fragment, no trailing "/". None for anything else.
std::optional<std::string> normalise(std::string_view text) {
  // parse_uri accepts only text with a scheme, so relative links and bare host names give none.
  auto parsed = boost::urls::parse_uri(unicode_text::trim(text));
  if (!parsed) return std::nullopt;
  const auto& u = *parsed;
  const auto scheme = u.scheme_id();
  if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https) return std::nullopt;
  if (!u.has_authority() || u.encoded_host().empty()) return std::nullopt;
  std::string out = scheme == boost::urls::scheme::https ? "https://" : "http://";
  if (u.has_userinfo()) {
    out += std::string(u.encoded_userinfo());
    out += '@';
  }
  // Only the host is lowered, because upper and lower case can name different pages in a path or
  // query.
  out += unicode_text::ascii_lower(std::string_view(u.encoded_host().data(), u.encoded_host().size()));
  if (u.has_port()) {
    // Compared as text against the scheme's own default: 443 is dropped for https but kept for
    // http, and a colon with no digits after it is dropped too.
    const std::string_view port = u.port();
    const bool is_default = (scheme == boost::urls::scheme::http && port == "80") ||
                            (scheme == boost::urls::scheme::https && port == "443");
    if (!port.empty() && !is_default) {
      out += ':';
      out += port;
    }
  }
  const auto path = u.encoded_path();
  // A lone "/" is the same page as no path, so it is left out before a query is appended.
  // Otherwise the two spellings would become separate keys.
  if (path != "/") out += std::string_view(path.data(), path.size());
  if (u.has_query()) {
    out += '?';
    out += std::string_view(u.encoded_query().data(), u.encoded_query().size());
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::optional<std::string> host_of(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || parsed->encoded_host().empty()) return std::nullopt;
  std::string host =
      unicode_text::ascii_lower(std::string_view(parsed->encoded_host().data(), parsed->encoded_host().size()));
  while (host.starts_with("www.")) host.erase(0, 4);
  return host;
}

// Shown text: no square brackets, line breaks as spaces.
std::string clean(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Brackets would interfere with the label of the Markdown link this text ends up in.
    if (c == '[' || c == ']') continue;
    out += (c == '\n' || c == '\r') ? ' ' : c;
  }
  return out;
}

// A link target that cannot end the Markdown link early.
std::string link_target(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  for (char c : url) {
    switch (c) {
      case '(': out += "%28"; break;
      case ')': out += "%29"; break;
      case '[': out += "%5B"; break;
      case ']': out += "%5D"; break;
      case '<': out += "%3C"; break;
      case '>': out += "%3E"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

WebSource source_from_json(const json_io::JsonValue& object) {
  const bj::value& v = object.get();
  WebSource s;
  // A missing url becomes empty text, which add_source then discards.
  s.url = string_member(v, "url").value_or("");
  s.title = string_member(v, "title").value_or("");
  s.source = string_member(v, "source").value_or("");
  // The choice depends on the first member being present, not on its value: page_age is read only
  // without published_at, and text only without snippet.
  s.published_at = member(v, "published_at") ? string_member(v, "published_at") : string_member(v, "page_age");
  s.snippet = member(v, "snippet") ? string_member(v, "snippet") : string_member(v, "text");
  return s;
}

// The first entry for a page stays, and later ones only fill its gaps: a blank title, a missing
// date or a missing snippet. A title already present is never overwritten.
void add_source(WebSourceSet& set, WebSource source) {
  auto key = normalise(source.url);
  if (!key) return;
  source.url = *key;
  // The host taken from the URL takes precedence over the name the provider sent, so entries for
  // one site are labelled alike.
  if (auto host = host_of(*key))
    source.source = std::move(*host);
  else
    source.source = std::string(unicode_text::trim(source.source));
  // The source is copied in, not moved, because its fields are still needed below when the key
  // already exists.
  auto [it, inserted] = set.try_emplace(*key, source);
  if (inserted) return;
  auto& stored = it->second;
  if (unicode_text::trim(stored.title).empty() && !unicode_text::trim(source.title).empty())
    stored.title = std::move(source.title);
  if (!stored.published_at) stored.published_at = std::move(source.published_at);
  if (!stored.snippet) stored.snippet = std::move(source.snippet);
}

void add_sources(WebSourceSet& set, WebSourceSet&& other) {
  // Goes through add_source so that pages present in both sets are merged by the same rules. The
  // values are moved out, and clearing afterwards leaves no emptied entries behind.
  for (auto& [key, s] : other) add_source(set, std::move(s));
  other.clear();
}

void collect_responses_sources(WebSourceSet& set, const json_io::JsonValue& item) {
  const bj::value& v = item.get();
  const auto type = string_member(v, "type");
  // Search calls list their pages under the action, while messages cite them in the annotations of
  // each content part. A page found in both places ends up as one entry.
  if (type == "web_search_call") {
    if (const bj::value* action = member(v, "action"))
      if (const bj::value* sources = member(*action, "sources"); sources && sources->is_array())
        for (const auto& s : sources->get_array()) add_source(set, source_from_json(json_io::JsonValue(s)));
  } else if (type == "message") {
    if (const bj::value* content = member(v, "content"); content && content->is_array())
      for (const auto& c : content->get_array())
        if (const bj::value* ann = member(c, "annotations"); ann && ann->is_array())
          for (const auto& a : ann->get_array()) add_source(set, source_from_json(json_io::JsonValue(a)));
  }
}

void collect_web_sources(WebSourceSet& set, const json_io::JsonValue& block) {
  const bj::value& v = block.get();
  if (string_member(v, "type") != "web_search_tool_result") return;
  const bj::value* content = member(v, "content");
  // Content that is not a list, such as the object Anthropic sends for a failed search, adds
  // nothing.
  if (!content || !content->is_array()) return;
  for (const auto& r : content->get_array())
    if (string_member(r, "type") == "web_search_result") add_source(set, source_from_json(json_io::JsonValue(r)));
}

std::string format_sources(const WebSourceSet& set) {
  // No heading for an empty set, so the result can be appended to an answer without a check.
  if (set.empty()) return {};
  std::string out = "\n\n### 来源\n";
  for (const auto& [key, s] : set) {
    // A blank title falls back to the site name so that the link has visible text. A full line
    // reads "- [title](url) — site · date".
    const std::string label = clean(unicode_text::trim(s.title).empty() ? s.source : s.title);
    out += fmt::format("- [{}]({})", label, link_target(s.url));
    if (!s.source.empty() && s.source != s.title) out += fmt::format(" — {}", clean(s.source));
    if (s.published_at && !s.published_at->empty()) out += fmt::format(" · {}", clean(*s.published_at));
    out += '\n';
  }
  return out;
}

}  // namespace zorvik::provider
