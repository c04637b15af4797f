#pragma once
// The engine's inner parts: tokens, the syntax tree, the compiled program and a run's state.
#include <cstdint>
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

struct StringBody final : Heap {
  std::string s;
};
struct ArrayBody final : Heap {
  Array a;
};
struct MapBody final : Heap {
  Map m;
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

struct Token {
  Tok kind = Tok::End;
  std::uint32_t line = 1;
  std::uint32_t position = 1;
  std::string text;  // identifier or string contents
  std::int64_t i = 0;
  double f = 0;
};

// The whole source as tokens, ending with one End token; fails with a syntax error.
std::vector<Token> lex(std::string_view source);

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
class Kids {
 public:
  void push_back(Node* n) {
    if (heap_.empty() && size_ < kInline) {
      inline_[size_++] = n;
      return;
    }
    if (heap_.empty()) heap_.assign(inline_, inline_ + size_);
    heap_.push_back(n);
    size_ = heap_.size();
  }
  Kids& operator=(std::initializer_list<Node*> list) {
    heap_.clear();
    size_ = 0;
    for (Node* n : list) push_back(n);
    return *this;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Node* const* begin() const { return heap_.empty() ? inline_ : heap_.data(); }
  Node* const* end() const { return begin() + size_; }
  Node* operator[](std::size_t i) const { return begin()[i]; }
  Node* back() const { return begin()[size_ - 1]; }

 private:
  static constexpr std::size_t kInline = 3;
  Node* inline_[kInline] = {};
  std::size_t size_ = 0;
  std::vector<Node*> heap_;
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
  std::vector<std::string> keys;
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
  std::vector<const FnDef*> globals;  // the `fn` definitions
  std::vector<std::string> names;
  std::unordered_map<std::string, int> name_ids;
  Node* main = nullptr;  // a Block
  int intern(std::string_view name);
  int find(std::string_view name) const;
};

// The tallest syntax tree the evaluator is given (see check_height).
inline constexpr std::uint32_t kMaxTreeHeight = 512;

std::unique_ptr<Program> parse(std::string_view source, const Limits& limits);

}  // namespace script_lang::detail
