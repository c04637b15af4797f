// The marker a later start reads, in the one layout the marker writer produces, read without
// the general JSON reader. A start that finds the finished marker does nothing else, and the
// marker a 2,000-file catalog leaves holds 2,002 records (620 KB): the general strict reader
// took 1.4-2.0 ms of such a start's 2.1-2.2 ms (a virtual call per token, a key search per
// member, a string built per value). This reader takes a strict subset of what the general
// one accepts, the writer's key order, plain ASCII strings without escapes and decimal
// integers without leading zeros, and gives up on anything else, so that the general reader
// then reads the text and reports its error exactly as before. The checks of the marker's
// contents are the same for both (read_marker).
#include <bit>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common.hpp"
#include "hashing.hpp"
#include "marker_text.hpp"

namespace quillmarch::smart_money::migration {

namespace detail {

namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool at_end() {
    skip_space();
    return p_ == end_;
  }
  bool take(char c) {
    skip_space();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool peek(char c) {
    skip_space();
    return p_ != end_ && *p_ == c;
  }
  // A string of printable ASCII without escapes; anything else is left to the general reader.
  bool string(std::string_view& out) {
    if (!take('"')) return false;
    const char* q = p_;
#if defined(__SSE2__)
    // Sixteen bytes a step: the closing quote, or a byte that ends the quick reading (below
    // 0x20, 0x7F and above, a backslash). The strings are most of the marker's bytes.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i del = _mm_set1_epi8(0x7F);
    const __m128i space = _mm_set1_epi8(0x20);
    while (end_ - q >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      const __m128i odd =
          _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, del)), _mm_cmpeq_epi8(v, backslash));
      const auto stop = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(odd, _mm_cmpeq_epi8(v, quote))));
      if (stop) {
        q += std::countr_zero(stop);
        if (*q != '"') return false;
        return close_string(q, out);
      }
      q += 16;
    }
#endif
    for (; q != end_; ++q) {
      const auto c = static_cast<unsigned char>(*q);
      if (c == '"') return close_string(q, out);
      if (c < 0x20 || c > 0x7E || c == '\\') return false;
    }
    return false;
  }
  bool close_string(const char* q, std::string_view& out) {
    out = std::string_view(p_, static_cast<std::size_t>(q - p_));
    p_ = q + 1;
    return true;
  }
  // The quoted key and its colon; the length is known where it is called, so the comparison
  // is a short loop, not a library call per member.
  template <std::size_t N>
  bool key(const char (&name)[N]) {
    skip_space();
    constexpr std::size_t n = N - 1;
    if (static_cast<std::size_t>(end_ - p_) < n + 2 || p_[0] != '"' || p_[n + 1] != '"') return false;
    for (std::size_t i = 0; i < n; ++i)
      if (p_[1 + i] != name[i]) return false;
    p_ += n + 2;
    return take(':');
  }
  bool uint(std::uint64_t& out, std::uint64_t max) {
    skip_space();
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    if (*p_ == '0') {
      ++p_;
      out = 0;
    } else {
      std::uint64_t v = 0;
      for (; p_ != end_ && *p_ >= '0' && *p_ <= '9'; ++p_) {
        const auto d = static_cast<std::uint64_t>(*p_ - '0');
        if (v > (max - d) / 10) return false;
        v = v * 10 + d;
      }
      out = v;
    }
    // A fraction or an exponent makes it another kind of number.
    return p_ == end_ || (*p_ != '.' && *p_ != 'e' && *p_ != 'E' && (*p_ < '0' || *p_ > '9'));
  }
  bool literal(std::string_view word) {
    skip_space();
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return p_ == end_ || !((*p_ >= 'a' && *p_ <= 'z') || (*p_ >= '0' && *p_ <= '9'));
  }

 private:
  const char* p_;
  const char* end_;
};

bool read_status(Scanner& s, MigrationStatus& out) {
  std::string_view text;
  if (!s.string(text)) return false;
  for (MigrationStatus st :
       {MigrationStatus::Migrated, MigrationStatus::AdoptedExistingTarget, MigrationStatus::RecoveredExistingTarget}) {
    if (status_text(st) == text) {
      out = st;
      return true;
    }
  }
  return false;
}

bool read_artifact(Scanner& s, ArtifactView& a) {
  return s.take('{') && s.key("relative_path") && s.string(a.relative_path) && s.take(',') && s.key("source") &&
         s.string(a.source) && s.take(',') && s.key("bytes") &&
         s.uint(a.bytes, std::numeric_limits<std::uint64_t>::max()) && s.take(',') && s.key("sha256") &&
         s.string(a.sha256) && s.take('}');
}

// The elements of an array, each read by `element`; an empty array is "[]" with any spacing.
template <class Vec, class Element>
bool read_array(Scanner& s, Vec& out, Element element) {
  if (!s.take('[')) return false;
  if (s.take(']')) return true;
  do {
    if (!element(s, out.emplace_back())) return false;
  } while (s.take(','));
  return s.take(']');
}

}  // namespace

std::optional<MarkerView> view_marker_in_written_layout(std::string_view text) {
  Scanner s(text);
  MarkerView m;
  std::uint64_t version = 0;
  if (!s.take('{') || !s.key("schema_version") || !s.uint(version, std::numeric_limits<std::uint32_t>::max()) ||
      !s.take(',') || !s.key("status") || !read_status(s, m.status) || !s.take(',') || !s.key("completed_at_ms") ||
      !s.uint(m.completed_at_ms, std::numeric_limits<std::uint64_t>::max()) || !s.take(','))
    return std::nullopt;
  m.schema_version = static_cast<std::uint32_t>(version);
  // The flag before the records, the preserved paths after them, as the writer puts them.
  Scanner flag = s;
  if (flag.key("search_migration_complete")) {
    if (flag.literal("true"))
      m.search_migration_complete = true;
    else if (!flag.literal("false"))
      return std::nullopt;
    if (!flag.take(',')) return std::nullopt;
    s = flag;
  }
  if (!s.key("artifacts")) return std::nullopt;
  m.artifacts.reserve(text.size() / 256);
  if (!read_array(s, m.artifacts, read_artifact)) return std::nullopt;
  if (s.take(',')) {
    if (!s.key("preserved_paths") ||
        !read_array(s, m.preserved_paths, [](Scanner& sc, std::string_view& p) { return sc.string(p); }))
      return std::nullopt;
  }
  if (!s.take('}') || !s.at_end()) return std::nullopt;
  return m;
}

MarkerView view_of(const MigrationMarker& m) {
  MarkerView v{m.schema_version, m.status, m.completed_at_ms, m.search_migration_complete, {}, {}};
  v.artifacts.reserve(m.artifacts.size());
  for (const ArtifactRecord& a : m.artifacts) v.artifacts.push_back({a.relative_path, a.source, a.bytes, a.sha256});
  v.preserved_paths.assign(m.preserved_paths.begin(), m.preserved_paths.end());
  return v;
}

MigrationMarker marker_of(const MarkerView& v) {
  MigrationMarker m{v.schema_version, v.status, v.completed_at_ms, v.search_migration_complete, {}, {}};
  m.artifacts.reserve(v.artifacts.size());
  for (const ArtifactView& a : v.artifacts)
    m.artifacts.push_back({std::string(a.relative_path), std::string(a.source), a.bytes, std::string(a.sha256)});
  m.preserved_paths.assign(v.preserved_paths.begin(), v.preserved_paths.end());
  return m;
}

std::optional<std::size_t> finished_marker_records(const fs::path& path) {
  if (!ensure_regular_file(path)) return std::nullopt;
  auto text = read_no_follow(path);
  if (!text) return std::nullopt;
  auto view = view_marker_in_written_layout(*text);
  if (!view || !view->search_migration_complete || !check_marker(*view, shown(path))) return std::nullopt;
  return view->artifacts.size();
}

}  // namespace detail

std::optional<MigrationMarker> read_marker_in_written_layout(std::string_view text) {
  auto view = detail::view_marker_in_written_layout(text);
  if (!view) return std::nullopt;
  return detail::marker_of(*view);
}

}  // namespace quillmarch::smart_money::migration
