#pragma once
// The engine's inner parts: tokens, the syntax tree, the compiled program and a run's state.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <script_lang/engine.hpp>
#include <script_lang/value.hpp>

namespace script_lang::detail {

// ---- values ---------------------------------------------------------------------------------

// A run's account of the bytes its script's strings, arrays and maps hold.
struct Budget {
  std::size_t live = 0;
  std::size_t max = 0;
  std::size_t max_string = 0;
  std::size_t max_array = 0;
  bool exceeded = false;
  std::string what;  // the first limit passed
  // Values and bytes copied, scanned or compared by the engine's own work (copies on write,
  // concatenation, string indexing, comparisons): charged to the operation limit, one
  // operation per 64, so no single operation's size can hold the run up for long.
  std::uint64_t work = 0;
};

// Operations charged for `work` values of engine work.
inline std::uint64_t work_ops(std::uint64_t work) { return work >> 6; }

// Work units (64 to an operation) of visiting one value in a walk over a structure (its text,
// a pair of containers compared): such a step chases pointers and formats. Copying a map
// entry (it allocates, and is freed later) is three visits; copying a byte is one unit. The
// rates were measured so that any 5,000,000 operations' worth of engine work takes at most a
// few times as long as 5,000,000 plain statements (some 50 ms), well under half a second.
inline constexpr std::uint64_t kVisitWork = 64;
// Work units of decoding a byte of UTF-8 text (finding a character by its index), and of
// copying or comparing an array element (a copy also counts its share and later its release).
inline constexpr std::uint64_t kDecodeWork = 8;
inline constexpr std::uint64_t kElementWork = 8;
// Copying an array element in a copy on write: the copy, its share taken, and its release
// when the copy is dropped (a copy of a series of a million bars also pays page faults).
inline constexpr std::uint64_t kCopyElementWork = 3 * kElementWork;
// An element that `contains` compares with what it looks for, through the general equality.
inline constexpr std::uint64_t kScanElementWork = 3 * kElementWork;
// A float written as text (its shortest round-trip digits), besides its visit: the dearest
// step of a text walk, some 130 ns with the walk around it.
inline constexpr std::uint64_t kFloatTextWork = 5 * kVisitWork;

// The error of a string longer than `max` characters.
std::string string_limit_text(std::size_t max);

// What a walk over a value reports as it goes; each call may end the walk by throwing (the
// run's limits). The plain walker counts nothing and never stops.
class Walker {
 public:
  // `units` of work done, at the rates above.
  virtual void charge(std::uint64_t units) { (void)units; }
  // The text being built is `bytes` long now.
  virtual void wrote(std::size_t bytes) { (void)bytes; }

 protected:
  ~Walker() = default;
};

// The text form of `v` appended to `out` (print's form, or debug's with strings quoted).
void append_text(std::string& out, const Value& v, bool debug, Walker& w);
// Equality as == sees it, reporting every pair of values it compares.
bool equal(const Value& a, const Value& b, Walker& w);

struct StringBody final : Heap {
  std::string s;
};
struct ArrayBody final : Heap {
  Array a;
};
struct MapBody final : Heap {
  Map m;
  // Bytes of all keys, kept as entries are added, so charging a changed map does not walk it.
  std::size_t key_bytes = 0;
};
struct FnDef;
// A variable shared between a scope and the closures that captured it.
struct Cell {
  Value v;
};
// A closure. Its cells belong to the run that made it and end with that run, which also
// breaks any cycle of closures reaching themselves through a captured variable.
struct FnBody final : Heap {
  const FnDef* def = nullptr;
  std::vector<std::pair<int, Cell*>> captured;  // name id, shared variable
};

// The work of copying a body (a change to a shared one copies it first): its bytes, its
// elements, or its entries and their keys.
std::uint64_t copy_work(const Heap& h, Type t);
// Bytes a body is charged for.
std::size_t body_bytes(const Heap& h, Type t);
// Charges (or refunds) a body's change in size to its account; false when that passes a
// limit (the account records which).
bool recharge(Heap& h, Type t);

// ---- errors ---------------------------------------------------------------------------------

struct Failure {
  Error error;
};
[[noreturn]] void fail(ErrorKind kind, std::string description, std::uint32_t line, std::uint32_t position);

// ---- tokens ---------------------------------------------------------------------------------

enum class Tok : std::uint8_t {
  End,
  Int,
  Float,
  String,
  Ident,
  // punctuation
  LParen,
  RParen,
  LBracket,
  RBracket,
  LBrace,
  RBrace,
  MapOpen,  // #{
  Comma,
  Semi,
  Colon,
  Dot,
  DotDot,
  DotDotEq,
  Pipe,
  PipePipe,
  AmpAmp,
  Bang,
  Eq,
  EqEq,
  BangEq,
  Lt,
  Le,
  Gt,
  Ge,
  Plus,
  Minus,
  Star,
  Slash,
  Percent,
  StarStar,
  PlusEq,
  MinusEq,
  StarEq,
  SlashEq,
  PercentEq,
  StarStarEq,
};

// The words the parser gives a meaning to, told apart once by the lexer. `eval` is none of
// the language's words but is reserved.
enum class Kw : std::uint8_t {
  None,
  Let,
  Const,
  If,
  Else,
  While,
  Loop,
  For,
  In,
  Break,
  Continue,
  Return,
  Exit,
  Throw,
  Fn,
  Import,
  As,
  True,
  False,
  Eval,
};

// Kept small: a long script is some ten thousand of them, written once and read once, and
// their size is what the lexer's and parser's time follows.
struct Token {
  // Identifier or string contents: a view into the source, or into the lexed text's own
  // store when a string holds escapes.
  std::string_view text() const {
    return kind == Tok::Ident || kind == Tok::String ? std::string_view(text_, text_len_) : std::string_view();
  }
  void set_text(std::string_view s) {
    text_ = s.data();
    text_len_ = static_cast<std::uint32_t>(s.size());
  }

  union {
    const char* text_ = nullptr;  // Ident, String
    std::int64_t i;               // Int
    double f;                     // Float
  };
  std::uint32_t line = 1;
  std::uint32_t position = 1;
  std::uint32_t text_len_ = 0;
  Tok kind = Tok::End;
  Kw kw = Kw::None;  // identifiers only
};

struct Lexed {
  std::vector<Token> tokens;        // ending with one End token
  std::deque<std::string> decoded;  // strings with escapes, at stable addresses
};

// The whole source as tokens; fails with a syntax error. The tokens view into `source`.
Lexed lex(std::string_view source);

// ---- syntax tree ----------------------------------------------------------------------------

enum class NodeKind : std::uint8_t {
  // expressions
  Lit,
  Var,
  ArrayLit,
  MapLit,  // keys in `keys`, values in kids
  Unary,   // op: '-', '!', '+'
  Binary,  // op: BinOp
  And,
  Or,
  Index,       // kids: target, index
  Prop,        // kids: target; name
  Call,        // name; kids: args
  MethodCall,  // name; kids: target, args...
  Closure,     // fn
  If,          // kids: cond, block, cond, block, ..., [else block] (flag: has else)
  Block,       // kids: statements; flag: the last statement's value is the block's
  Range,       // kids: from, to; flag: inclusive
  // statements
  Let,     // name; kids: [value]; flag: const
  Assign,  // op: BinOp or None; kids: target, value
  ExprStmt,
  While,  // kids: cond, body
  Loop,   // kids: body
  For,    // name; kids: iterable, body
  Break,
  Continue,
  Return,  // kids: [value]
  Exit,    // kids: [value]
  Throw,   // kids: [value]
  Import,  // kids: module
};

enum class BinOp : std::uint8_t { None, Add, Sub, Mul, Div, Mod, Pow, Eq, Ne, Lt, Le, Gt, Ge };

struct Node;
// A node's children: most nodes have at most three, kept inline (parsing allocates far less).
// Nodes are many (a long script has thousands), so this stays small: a plain array takes the
// children past three.
class Kids {
 public:
  Kids() = default;
  Kids(const Kids&) = delete;
  Kids& operator=(const Kids&) = delete;
  ~Kids() { delete[] heap_; }

  void push_back(Node* n) {
    if (heap_ == nullptr && size_ < kInline) {
      inline_[size_++] = n;
      return;
    }
    if (heap_ == nullptr || size_ == cap_) grow();
    heap_[size_++] = n;
  }
  Kids& operator=(std::initializer_list<Node*> list) {
    size_ = 0;
    for (Node* n : list) push_back(n);
    return *this;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Node* const* begin() const { return heap_ ? heap_ : inline_; }
  Node* const* end() const { return begin() + size_; }
  Node* operator[](std::size_t i) const { return begin()[i]; }
  Node* back() const { return begin()[size_ - 1]; }

 private:
  void grow() {
    const std::uint32_t cap = cap_ == 0 ? 8 : cap_ * 2;
    Node** next = new Node*[cap];
    std::copy(begin(), end(), next);
    delete[] heap_;
    heap_ = next;
    cap_ = cap;
  }

  static constexpr std::uint32_t kInline = 3;
  Node* inline_[kInline] = {};
  Node** heap_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t cap_ = 0;  // of heap_
};

struct Node {
  NodeKind kind;
  std::uint8_t op = 0;
  bool flag = false;
  std::uint32_t line = 0;
  std::uint32_t position = 0;
  int name = -1;
  Value lit;
  Kids kids;
  // Property and map keys (Prop, MapLit), kept by the program.
  const std::vector<std::string>* keys = nullptr;
  const FnDef* fn = nullptr;
};

struct FnDef {
  int name = -1;  // -1 for a closure
  std::vector<int> params;
  Node* body = nullptr;       // a Block
  std::vector<int> captures;  // closures: every name the body uses that is not a parameter
  std::uint32_t line = 0;
  std::uint32_t position = 0;
};

// Nodes in blocks of 256, at stable addresses.
class NodeArena {
 public:
  Node* make() {
    if (used_ == kBlock) {
      blocks_.push_back(std::make_unique<Node[]>(kBlock));
      used_ = 0;
    }
    return &blocks_.back()[used_++];
  }

 private:
  static constexpr std::size_t kBlock = 256;
  std::vector<std::unique_ptr<Node[]>> blocks_;
  std::size_t used_ = kBlock;
};

struct Program {
  NodeArena nodes;
  std::vector<std::unique_ptr<FnDef>> fns;
  std::deque<std::vector<std::string>> key_lists;  // the nodes' keys
  std::vector<const FnDef*> globals;               // the `fn` definitions
  std::vector<std::string> names;
  // Looked up by views, so finding a name builds no text; names are short, so a simple
  // inline hash does.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      std::uint64_t h = 14695981039346656037ull;
      for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
      return static_cast<std::size_t>(h);
    }
  };
  std::unordered_map<std::string, int, NameHash, std::equal_to<>> name_ids;
  Node* main = nullptr;  // a Block
  int intern(std::string_view name);
  int find(std::string_view name) const;
};

// The tallest syntax tree the evaluator is given (see check_height).
inline constexpr std::uint32_t kMaxTreeHeight = 512;

std::unique_ptr<Program> parse(std::string_view source, const Limits& limits);

}  // namespace script_lang::detail
