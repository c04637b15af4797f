// The source as tokens. Positions count characters (code points) from 1 on each line.
#include <algorithm>
#include <charconv>

#include <unicode_text/unicode_text.hpp>

#include "internal.hpp"

namespace script_lang::detail {

namespace {

// Turns the source into tokens in one left-to-right pass. The loop in run() skips white space and
// comments, notes the position, and picks a scanner by the next character; that scanner fills in
// the token and moves the cursor past it. The scanners share the byte offset i_ and the line and
// column, which the advance functions move together so that error positions stay right. Text is
// viewed in the source, or in the result's own store once a string holds an escape. Bad input ends
// the run through fail().
class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  Lexed run() {
    Lexed lexed;
    std::vector<Token>& out = lexed.tokens;
    // string() stores decoded texts here. Moving a deque keeps its elements in place, so the views
    // survive the result being handed on.
    decoded_ = &lexed.decoded;
    // A guess of one token per two bytes: 100 bytes of source reserve 66 slots. A denser source
    // just makes the vector grow.
    out.reserve(s_.size() / 2 + 16);
    for (;;) {
      skip_space_and_comments();
      Token t;
      // Taken after the skipping, so the token carries the place of its own first character. The
      // End token gets the place where the source ends.
      t.line = line_;
      t.position = col_;
      if (i_ >= s_.size()) {
        out.push_back(t);
        return lexed;
      }
      const char c = s_[i_];
      if (is_digit(c)) {
        number(t);
      } else if (is_ident_start(c)) {
        std::size_t j = i_;
        while (j < s_.size() && is_ident_char(s_[j])) ++j;
        // The kind must be set before text() is called below, as text() gives an empty view for a
        // token that is not yet Ident or String.
        t.kind = Tok::Ident;
        t.set_text(s_.substr(i_, j - i_));
        t.kw = keyword(t.text());
        advance_ascii(j - i_);
      } else if (c == '"') {
        string(t, '"');
      } else if (c == '\'') {
        string(t, '\'');
      } else {
        punct(t);
      }
      out.push_back(t);
    }
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
  static bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c); }

  static Kw keyword(std::string_view w) {
    // Choosing by length first leaves at most five comparisons for a name, and none for one whose
    // length no keyword has.
    switch (w.size()) {
      case 2:
        if (w == "if") return Kw::If;
        if (w == "in") return Kw::In;
        if (w == "fn") return Kw::Fn;
        if (w == "as") return Kw::As;
        return Kw::None;
      case 3:
        if (w == "let") return Kw::Let;
        if (w == "for") return Kw::For;
        return Kw::None;
      case 4:
        if (w == "else") return Kw::Else;
        if (w == "loop") return Kw::Loop;
        if (w == "exit") return Kw::Exit;
        if (w == "true") return Kw::True;
        if (w == "eval") return Kw::Eval;
        return Kw::None;
      case 5:
        if (w == "const") return Kw::Const;
        if (w == "while") return Kw::While;
        if (w == "break") return Kw::Break;
        if (w == "throw") return Kw::Throw;
        if (w == "false") return Kw::False;
        return Kw::None;
      case 6:
        if (w == "return") return Kw::Return;
        if (w == "import") return Kw::Import;
        return Kw::None;
      case 8: return w == "continue" ? Kw::Continue : Kw::None;
      default: return Kw::None;
    }
  }

  // Reports the cursor's present place. number() and punct() move the cursor only on success, so
  // their errors point at the token's start; string() passes the opening quote's place to fail()
  // where that matters more.
  [[noreturn]] void error(std::string what) { fail(ErrorKind::Syntax, std::move(what), line_, col_); }

  // Past the end this gives NUL, which matches no symbol, so callers can look ahead without
  // checking bounds.
  char peek(std::size_t k = 0) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }

  // Moves over `n` bytes of ASCII or whole UTF-8 sequences, counting lines and characters.
  void advance(std::size_t n) {
    // A byte offset, while next_char() steps by whole characters, so `n` must end on a character
    // boundary.
    const std::size_t end = i_ + n;
    while (i_ < end) next_char();
  }
  // Moves over `n` bytes known to be ASCII and not line feeds (names, numbers, symbols).
  void advance_ascii(std::size_t n) {
    i_ += n;
    col_ += static_cast<std::uint32_t>(n);
  }
  // Needs i_ inside the source. A multi-byte character moves i_ by its length but col_ by one, and
  // text that does not decode is an error, in comments and strings too.
  void next_char() {
    const unsigned char c = static_cast<unsigned char>(s_[i_]);
    if (c == '\n') {
      ++line_;
      col_ = 1;
      ++i_;
      return;
    }
    if (c < 0x80) {
      ++i_;
    } else {
      char32_t cp = 0;
      const std::size_t len = unicode_text::decode_utf8(s_, i_, cp);
      if (len == 0) error("Invalid UTF-8 in the script");
      i_ += len;
    }
    ++col_;
  }

  void skip_space_and_comments() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\r') {
        advance_ascii(1);
      } else if (c == '\n') {
        next_char();
      } else if (c == '/' && peek(1) == '/') {
        while (i_ < s_.size() && s_[i_] != '\n') next_char();
      } else if (c == '/' && peek(1) == '*') {
        // Block comments nest.
        const std::uint32_t l = line_, p = col_;
        advance(2);
        std::size_t depth = 1;
        while (depth > 0) {
          if (i_ >= s_.size()) fail(ErrorKind::Syntax, "Unterminated comment", l, p);
          if (s_[i_] == '/' && peek(1) == '*') {
            advance(2);
            ++depth;
          } else if (s_[i_] == '*' && peek(1) == '/') {
            advance(2);
            --depth;
          } else {
            next_char();
          }
        }
      } else if (static_cast<unsigned char>(c) >= 0x80) {
        // Non-ASCII white space is white space too; anything else is a stray character.
        char32_t cp = 0;
        const std::size_t len = unicode_text::decode_utf8(s_, i_, cp);
        if (len == 0) error("Invalid UTF-8 in the script");
        // The cursor stays on the character, so run() hands it to punct(), which reports it.
        if (!unicode_text::is_white_space(cp)) return;
        next_char();
      } else {
        return;
      }
    }
  }

  // Scans ahead with `j`, gathers the digits without underscores (`1_000` becomes 1000) because
  // from_chars does not take them, and converts at the end. A sign is not part of the number but a
  // token of its own.
  void number(Token& t) {
    std::size_t j = i_;
    int base = 10;
    // Only lower-case prefixes count: `0X1` reads as 0 followed by a letter and is rejected below.
    if (s_[j] == '0' && j + 1 < s_.size() && (s_[j + 1] == 'x' || s_[j + 1] == 'o' || s_[j + 1] == 'b')) {
      base = s_[j + 1] == 'x' ? 16 : s_[j + 1] == 'o' ? 8 : 2;
      j += 2;
    }
    std::string digits;
    bool is_float = false;
    auto digit_ok = [&](char c) {
      if (base == 16) return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (base == 8) return c >= '0' && c <= '7';
      if (base == 2) return c == '0' || c == '1';
      return is_digit(c);
    };
    while (j < s_.size() && (digit_ok(s_[j]) || s_[j] == '_')) {
      if (s_[j] != '_') digits.push_back(s_[j]);
      ++j;
    }
    if (base == 10) {
      // A fraction needs a digit after the point, so 1..5 stays a range.
      if (j + 1 < s_.size() && s_[j] == '.' && is_digit(s_[j + 1])) {
        is_float = true;
        digits.push_back('.');
        ++j;
        while (j < s_.size() && (is_digit(s_[j]) || s_[j] == '_')) {
          if (s_[j] != '_') digits.push_back(s_[j]);
          ++j;
        }
      }
      if (j < s_.size() && (s_[j] == 'e' || s_[j] == 'E')) {
        // `k` looks past the `e` and its sign, and `j` follows only if a digit is there. In `2e+`
        // it stays on the `e`, which the check below rejects.
        std::size_t k = j + 1;
        if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
        if (k < s_.size() && is_digit(s_[k])) {
          // An exponent alone makes a float: `1e5` is a Float, while `0x1e5` never gets here, its
          // `e` being a hex digit.
          is_float = true;
          digits.append(s_.substr(j, k - j));
          j = k;
          while (j < s_.size() && is_digit(s_[j])) digits.push_back(s_[j++]);
        }
      }
    }
    // A number may not run into a name or a digit of another base: `12ab` and `0b12` fail here
    // instead of splitting into two tokens.
    if (j < s_.size() && is_ident_char(s_[j])) error("Invalid number: " + excerpt(s_.substr(i_, j + 1 - i_)));
    // Reached by a bare prefix such as `0x` or `0x_`; a decimal number has at least its first
    // digit.
    if (digits.empty()) error("Invalid number: " + excerpt(s_.substr(i_, j - i_)));
    const char* b = digits.data();
    const char* e = b + digits.size();
    if (is_float) {
      t.kind = Tok::Float;
      auto r = std::from_chars(b, e, t.f);
      // A value out of a double's range, such as `1e400`, is an error too, not infinity.
      if (r.ec != std::errc() || r.ptr != e) error("Invalid number: " + excerpt(digits));
    } else {
      t.kind = Tok::Int;
      auto r = std::from_chars(b, e, t.i, base);
      // The limit is that of a signed 64-bit integer in every base, so `0xFFFFFFFFFFFFFFFF` is an
      // error and does not wrap to -1.
      if (r.ec != std::errc() || r.ptr != e) error("Integer literal out of range: " + excerpt(digits));
    }
    advance_ascii(j - i_);
  }

  // Expects a valid code point; the caller has refused surrogates and values above 0x10FFFF. For
  // example U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
  static void put_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // A string between `quote`s; a single-quoted one holds exactly one character. Its text is
  // a view into the source up to the first escape; from there on it is decoded into a text
  // of its own.
  void string(Token& t, char quote) {
    // The opening quote's place, kept for errors found only at the end of the line or source.
    const std::uint32_t l = line_, p = col_;
    next_char();
    t.kind = Tok::String;
    const std::size_t start = i_;
    std::string* text = nullptr;
    std::size_t chars = 0;
    for (;;) {
      if (i_ >= s_.size() || s_[i_] == '\n') fail(ErrorKind::Syntax, "Unterminated string", l, p);
      const char c = s_[i_];
      if (c == quote) {
        // The view is taken only now that the text is complete, since appending may move its
        // characters.
        t.set_text(text ? std::string_view(*text) : s_.substr(start, i_ - start));
        next_char();
        break;
      }
      // Counts characters as written, an escape being one, so '\n' passes the single-quote check
      // below and '' does not.
      ++chars;
      if (c != '\\') {
        const std::size_t from = i_;
        next_char();
        if (text) text->append(s_.substr(from, i_ - from));
        continue;
      }
      // The first escape copies what came before it: for "ab\n" the text starts as `ab`. The
      // pointer stays good as later strings are added, because a deque does not move its elements
      // on emplace_back.
      if (!text) text = &decoded_->emplace_back(s_.substr(start, i_ - start));
      next_char();
      if (i_ >= s_.size()) fail(ErrorKind::Syntax, "Unterminated string", l, p);
      const char e = s_[i_];
      next_char();
      switch (e) {
        case 'n': text->push_back('\n'); break;
        case 't': text->push_back('\t'); break;
        case 'r': text->push_back('\r'); break;
        case '0': text->push_back('\0'); break;
        case '\\': text->push_back('\\'); break;
        case '"': text->push_back('"'); break;
        case '\'': text->push_back('\''); break;
        case 'x':
        case 'u':
        case 'U': {
          const std::size_t len = e == 'x' ? 2 : e == 'u' ? 4 : 8;
          // Checked first, so that the range given to from_chars stays inside the source.
          if (i_ + len > s_.size()) error("Invalid escape sequence");
          std::uint32_t cp = 0;
          auto r = std::from_chars(s_.data() + i_, s_.data() + i_ + len, cp, 16);
          // All `len` characters must be hex digits: in `\x4g` from_chars stops after one, short
          // of the end.
          if (r.ec != std::errc() || r.ptr != s_.data() + i_ + len || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            error("Invalid escape sequence");
          advance(len);
          put_utf8(*text, cp);
          break;
        }
        default: error(std::string("Invalid escape sequence: \\") + e);
      }
    }
    if (quote == '\'' && chars != 1) fail(ErrorKind::Syntax, "A character literal holds one character", l, p);
  }

  void punct(Token& t) {
    const char c = s_[i_];
    const char c1 = peek(1);
    const char c2 = peek(2);
    auto take = [&](Tok kind, std::size_t len) {
      t.kind = kind;
      advance_ascii(len);
    };
    // Longest first.
    switch (c) {
      case '(': return take(Tok::LParen, 1);
      case ')': return take(Tok::RParen, 1);
      case '[': return take(Tok::LBracket, 1);
      case ']': return take(Tok::RBracket, 1);
      case '{': return take(Tok::LBrace, 1);
      case '}': return take(Tok::RBrace, 1);
      case ',': return take(Tok::Comma, 1);
      case ';': return take(Tok::Semi, 1);
      case ':': return take(Tok::Colon, 1);
      case '#':
        // A lone `#` or `&` is no token and falls through to the error at the end.
        if (c1 == '{') return take(Tok::MapOpen, 2);
        break;
      case '.':
        if (c1 == '.') return c2 == '=' ? take(Tok::DotDotEq, 3) : take(Tok::DotDot, 2);
        return take(Tok::Dot, 1);
      case '|': return c1 == '|' ? take(Tok::PipePipe, 2) : take(Tok::Pipe, 1);
      case '&':
        if (c1 == '&') return take(Tok::AmpAmp, 2);
        break;
      case '!': return c1 == '=' ? take(Tok::BangEq, 2) : take(Tok::Bang, 1);
      case '=': return c1 == '=' ? take(Tok::EqEq, 2) : take(Tok::Eq, 1);
      case '<': return c1 == '=' ? take(Tok::Le, 2) : take(Tok::Lt, 1);
      case '>': return c1 == '=' ? take(Tok::Ge, 2) : take(Tok::Gt, 1);
      case '+': return c1 == '=' ? take(Tok::PlusEq, 2) : take(Tok::Plus, 1);
      case '-': return c1 == '=' ? take(Tok::MinusEq, 2) : take(Tok::Minus, 1);
      case '/': return c1 == '=' ? take(Tok::SlashEq, 2) : take(Tok::Slash, 1);
      case '%': return c1 == '=' ? take(Tok::PercentEq, 2) : take(Tok::Percent, 1);
      case '*':
        if (c1 == '*') return c2 == '=' ? take(Tok::StarStarEq, 3) : take(Tok::StarStar, 2);
        return c1 == '=' ? take(Tok::StarEq, 2) : take(Tok::Star, 1);
      default: break;
    }
    std::size_t len = 1;
    char32_t cp = 0;
    // Takes the whole character into the message, or one byte when it does not decode.
    if (static_cast<unsigned char>(c) >= 0x80) len = std::max<std::size_t>(unicode_text::decode_utf8(s_, i_, cp), 1);
    error("Unexpected character '" + std::string(s_.substr(i_, len)) + "'");
  }

  std::string_view s_;
  std::deque<std::string>* decoded_ = nullptr;
  // A byte offset into s_, unlike col_, which counts characters.
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  std::uint32_t col_ = 1;
};

}  // namespace

// The Lexer may go at once: the tokens point into `source` and the returned store, not into it.
// `source` must outlive them.
Lexed lex(std::string_view source) { return Lexer(source).run(); }

}  // namespace script_lang::detail
