// Tokens to the syntax tree, by recursive descent with precedence climbing. Every recursion
// of the parser goes through a depth guard, so no input nests it deeper than the limits.
#include <algorithm>
#include <set>
#include <utility>

#include "internal.hpp"

namespace script_lang::detail {

// Gives each distinct name one small number, which nodes and definitions carry instead of the
// text. The same name yields the same id again.
int Program::intern(std::string_view name) {
  auto it = name_ids.find(name);
  if (it != name_ids.end()) return it->second;
  // The id is the name's index in `names`, so the size must be read before the name is appended.
  const int id = static_cast<int>(names.size());
  names.emplace_back(name);
  name_ids.emplace(std::string(name), id);
  return id;
}

// Looks a name up without adding it: -1 means that the program doesn't contain it.
int Program::find(std::string_view name) const {
  auto it = name_ids.find(name);
  return it == name_ids.end() ? -1 : it->second;
}

namespace {

// One of the language's words (`eval` is reserved apart).
bool is_keyword(const Token& t) { return t.kw != Kw::None && t.kw != Kw::Eval; }

// Reads the tokens once, from front to back. A parsing method starts with cur() on the first token
// of its construct and leaves it on the first token after it. The first error ends the parse, so
// there is no recovery. The nodes and definitions are stored in the Program, not here, and outlive
// the parser.
class Parser {
 public:
  Parser(Lexed lexed, const Limits& limits, Program& prog)
      : lexed_(std::move(lexed)), t_(lexed_.tokens), limits_(limits), prog_(prog), max_depth_(limits.max_expr_depth) {}

  void program() {
    Node* block = node(NodeKind::Block, cur());
    while (cur().kind != Tok::End) {
      // Functions are taken here, before statement() can see the word, and go to the program's
      // lists instead of the main block.
      if (is_word(Kw::Fn)) {
        function();
        continue;
      }
      bool value = false;
      Node* s = statement(&value);
      if (s) block->kids.push_back(s);
    }
    prog_.main = block;
  }

 private:
  struct DepthGuard {
    Parser& p;
    DepthGuard(Parser& parser, const Token& at) : p(parser) {
      // If this throws, the destructor doesn't run and depth_ stays raised, which does no harm
      // because the whole parse ends. With a limit of 3, three open guards pass and the fourth
      // fails.
      if (++p.depth_ > p.max_depth_)
        fail(ErrorKind::Syntax, "Expression exceeds maximum complexity", at.line, at.position);
    }
    ~DepthGuard() { --p.depth_; }
  };

  const Token& cur() const { return t_[i_]; }
  const Token& peek_tok(std::size_t k = 1) const { return t_[std::min(i_ + k, t_.size() - 1)]; }
  // Stays on the last token instead of running past it, so cur() remains valid however often this
  // is called. The token list must not be empty.
  const Token& take() {
    const Token& t = t_[i_];
    if (i_ + 1 < t_.size()) ++i_;
    return t;
  }
  bool is(Tok k) const { return cur().kind == k; }
  bool is_word(Kw w) const { return cur().kind == Tok::Ident && cur().kw == w; }
  bool accept(Tok k) {
    if (!is(k)) return false;
    take();
    return true;
  }

  static std::string describe(const Token& t) {
    switch (t.kind) {
      case Tok::End: return "end of script";
      case Tok::Int: return "number " + std::to_string(t.i);
      case Tok::Float: return "number";
      case Tok::String: return "string";
      case Tok::Ident: return "'" + excerpt(t.text()) + "'";
      default: return "symbol";
    }
  }
  // Reports the current token, so call it before taking the offending one.
  [[noreturn]] void unexpected(std::string_view wanted) {
    const Token& t = cur();
    std::string what = "Expecting " + std::string(wanted) + ", found " + describe(t);
    fail(ErrorKind::Syntax, std::move(what), t.line, t.position);
  }
  void expect(Tok k, std::string_view wanted) {
    if (!accept(k)) unexpected(wanted);
  }
  std::string_view ident(std::string_view wanted) {
    if (!is(Tok::Ident)) unexpected(wanted);
    // `eval` is not a keyword for is_keyword(), so it needs this check of its own; without it, it
    // would pass as a name.
    check_reserved(cur());
    if (is_keyword(cur())) unexpected(wanted);
    return take().text();
  }
  static void check_reserved(const Token& t) {
    if (t.kind == Tok::Ident && t.kw == Kw::Eval)
      fail(ErrorKind::Syntax, "'eval' is a reserved keyword", t.line, t.position);
  }

  Node* node(NodeKind k, const Token& at) {
    Node* n = prog_.nodes.make();
    n->kind = k;
    n->line = at.line;
    n->position = at.position;
    return n;
  }

  // ---- statements ---------------------------------------------------------------------------

  // Ends a statement: ";" or, for the last statement of a block, its closing "}" or the end.
  // Statements that end in a block need neither. Sets *value when the statement is an
  // expression whose value the block yields (no ";" after it).
  void end_statement(bool block_ended, bool is_expr, bool* value) {
    // In a block, `x;` yields nothing and `x }` yields x. `if a { } b` needs no ";" because the
    // `if` ends in a block; as another statement follows, its value is dropped.
    if (accept(Tok::Semi)) return;
    if (is(Tok::RBrace) || is(Tok::End)) {
      if (is_expr && value) *value = true;
      return;
    }
    if (block_ended) {
      if (is_expr && value) *value = false;
      return;
    }
    unexpected("';'");
  }

  // While, For and Loop are not listed because statement() passes true for them itself.
  static bool ends_in_block(const Node* e) { return e->kind == NodeKind::If || e->kind == NodeKind::Block; }

  Node* statement(bool* value) {
    const Token& at = cur();
    // Cleared first, so that a lone ";" or a statement without a value can't leave an old true
    // behind.
    if (value) *value = false;
    if (accept(Tok::Semi)) return nullptr;
    if (at.kind == Tok::Ident) {
      check_reserved(at);
      const Kw w = at.kw;
      // program() takes the functions at the top level, so `fn` arriving here stands inside a
      // block.
      if (w == Kw::Fn) fail(ErrorKind::Syntax, "Functions can only be defined at global level", at.line, at.position);
      if (w == Kw::Let || w == Kw::Const) {
        take();
        Node* n = node(NodeKind::Let, at);
        n->flag = w == Kw::Const;
        n->name = prog_.intern(ident("a variable name"));
        // A `let` without "=" leaves kids empty; a constant must have its value.
        if (accept(Tok::Eq)) {
          n->kids.push_back(expr());
        } else if (n->flag) {
          unexpected("'=' after the constant's name");
        }
        end_statement(false, false, value);
        return n;
      }
      if (w == Kw::While) {
        take();
        Node* n = node(NodeKind::While, at);
        // The order of kids is fixed: condition, then body. For has the iterated expression, then
        // the body.
        n->kids.push_back(expr());
        n->kids.push_back(block());
        end_statement(true, false, value);
        return n;
      }
      if (w == Kw::Loop) {
        take();
        Node* n = node(NodeKind::Loop, at);
        n->kids.push_back(block());
        end_statement(true, false, value);
        return n;
      }
      if (w == Kw::For) {
        take();
        Node* n = node(NodeKind::For, at);
        if (accept(Tok::LParen)) {
          n->name = prog_.intern(ident("a variable name"));
          expect(Tok::Comma, "','");
          // The node has one name field, so the id of the second loop variable travels in `lit` as
          // an integer. In `for (x, i) in a` name is x and lit holds the id of i.
          n->lit = Value(static_cast<std::int64_t>(prog_.intern(ident("a variable name"))));
          expect(Tok::RParen, "')'");
        } else {
          n->name = prog_.intern(ident("a variable name"));
        }
        if (!is_word(Kw::In)) unexpected("'in'");
        take();
        n->kids.push_back(expr());
        n->kids.push_back(block());
        end_statement(true, false, value);
        return n;
      }
      if (w == Kw::Break || w == Kw::Continue) {
        take();
        Node* n = node(w == Kw::Break ? NodeKind::Break : NodeKind::Continue, at);
        end_statement(false, false, value);
        return n;
      }
      if (w == Kw::Return || w == Kw::Exit || w == Kw::Throw) {
        take();
        Node* n = node(w == Kw::Return ? NodeKind::Return : w == Kw::Exit ? NodeKind::Exit : NodeKind::Throw, at);
        // The operand is optional: a bare `return` has no kids.
        if (!is(Tok::Semi) && !is(Tok::RBrace) && !is(Tok::End)) n->kids.push_back(expr());
        end_statement(false, false, value);
        return n;
      }
      if (w == Kw::Import) {
        take();
        Node* n = node(NodeKind::Import, at);
        n->kids.push_back(expr());
        if (is_word(Kw::As)) {
          take();
          ident("a module name");
        }
        end_statement(false, false, value);
        return n;
      }
    }
    // An assignment can't be told from an expression by its first token, so the left side is
    // parsed as an expression and checked once an assignment sign follows.
    Node* e = expr();
    if (is(Tok::Eq) || is(Tok::PlusEq) || is(Tok::MinusEq) || is(Tok::StarEq) || is(Tok::SlashEq) ||
        is(Tok::PercentEq) || is(Tok::StarStarEq)) {
      const Token& op = take();
      if (!assignable(e)) fail(ErrorKind::Syntax, "Cannot assign to this expression", op.line, op.position);
      Node* n = node(NodeKind::Assign, op);
      switch (op.kind) {
        case Tok::PlusEq: n->op = static_cast<std::uint8_t>(BinOp::Add); break;
        case Tok::MinusEq: n->op = static_cast<std::uint8_t>(BinOp::Sub); break;
        case Tok::StarEq: n->op = static_cast<std::uint8_t>(BinOp::Mul); break;
        case Tok::SlashEq: n->op = static_cast<std::uint8_t>(BinOp::Div); break;
        case Tok::PercentEq: n->op = static_cast<std::uint8_t>(BinOp::Mod); break;
        case Tok::StarStarEq: n->op = static_cast<std::uint8_t>(BinOp::Pow); break;
        // Plain "=" is marked by None; the others name the operator to apply, so `x += 2` carries
        // Add.
        default: n->op = static_cast<std::uint8_t>(BinOp::None); break;
      }
      // The right side is an expression and assignment is not one, so `a = b = 1` stops at the
      // second "=" with an error.
      n->kids = {e, expr()};
      end_statement(false, false, value);
      return n;
    }
    Node* n = node(NodeKind::ExprStmt, at);
    n->kids.push_back(e);
    end_statement(ends_in_block(e), true, value);
    return n;
  }

  // `a.b[0]` leads down to the variable a and passes; `f().x` ends at a call and fails.
  // Parentheses leave no node, so `(a)` passes as well.
  static bool assignable(const Node* e) {
    // A variable, or indexing and properties down from one.
    while (e->kind == NodeKind::Index || e->kind == NodeKind::Prop) e = e->kids[0];
    return e->kind == NodeKind::Var;
  }

  Node* block() {
    const Token& at = cur();
    // Blocks need their own guard: `loop { loop { ... } }` recurses through block() and
    // statement() without going through expr().
    DepthGuard g(*this, at);
    expect(Tok::LBrace, "'{'");
    Node* b = node(NodeKind::Block, at);
    while (!is(Tok::RBrace)) {
      // Without this test statement() would report a missing expression instead of the missing
      // brace.
      if (is(Tok::End)) unexpected("'}'");
      bool value = false;
      Node* s = statement(&value);
      if (s) b->kids.push_back(s);
      // Set again in each round, so the last statement decides: `{ 1; 2 }` yields 2, `{ 1; 2; }`
      // yields nothing.
      b->flag = s != nullptr && value;
    }
    take();
    return b;
  }

  void function() {
    const Token& at = take();
    auto def = std::make_unique<FnDef>();
    def->line = at.line;
    def->position = at.position;
    def->name = prog_.intern(ident("a function name"));
    expect(Tok::LParen, "'('");
    if (!is(Tok::RParen)) {
      do {
        // A name must follow every comma, so unlike an argument list this one takes no trailing
        // comma.
        def->params.push_back(prog_.intern(ident("a parameter name")));
      } while (accept(Tok::Comma));
    }
    expect(Tok::RParen, "')'");
    // A function body has a depth limit of its own and starts counting from zero. The old values
    // come back afterwards for the code that follows the function.
    const std::size_t saved_depth = depth_, saved_max = max_depth_;
    depth_ = 0;
    max_depth_ = limits_.max_fn_expr_depth;
    def->body = block();
    depth_ = saved_depth;
    max_depth_ = saved_max;
    // The key is name and parameter count: f(a) and f(a, b) can live side by side, f(a) and f(b)
    // can't. The test comes after the body, so a syntax error inside it is reported first.
    if (!defined_.emplace(def->name, def->params.size()).second)
      fail(ErrorKind::Syntax, "Function '" + excerpt(prog_.names[def->name]) + "' is defined twice", at.line,
           at.position);
    // `globals` only points to the definition and `fns` owns it, so the pointer has to be taken
    // before the move below.
    prog_.globals.push_back(def.get());
    prog_.fns.push_back(std::move(def));
  }

  // ---- expressions --------------------------------------------------------------------------

  Node* expr() {
    // Parentheses, arguments, indexes, conditions and closure bodies all come back through here,
    // so each such nesting costs one level.
    DepthGuard g(*this, cur());
    return binary(1);
  }

  // A higher number binds tighter, and 0 means that the token is no binary operator and ends the
  // expression. Ranges bind looser than sums: `0..n + 1` is `0..(n + 1)`.
  static int precedence(Tok k) {
    switch (k) {
      case Tok::PipePipe: return 1;
      case Tok::AmpAmp: return 2;
      case Tok::EqEq:
      case Tok::BangEq: return 3;
      case Tok::Lt:
      case Tok::Le:
      case Tok::Gt:
      case Tok::Ge: return 4;
      case Tok::DotDot:
      case Tok::DotDotEq: return 5;
      case Tok::Plus:
      case Tok::Minus: return 6;
      case Tok::Star:
      case Tok::Slash:
      case Tok::Percent: return 7;
      case Tok::StarStar: return 8;
      default: return 0;
    }
  }

  // "&&", "||" and the ranges have no entry, as binary() gives them node kinds of their own before
  // it asks here.
  static BinOp binop(Tok k) {
    switch (k) {
      case Tok::Plus: return BinOp::Add;
      case Tok::Minus: return BinOp::Sub;
      case Tok::Star: return BinOp::Mul;
      case Tok::Slash: return BinOp::Div;
      case Tok::Percent: return BinOp::Mod;
      case Tok::StarStar: return BinOp::Pow;
      case Tok::EqEq: return BinOp::Eq;
      case Tok::BangEq: return BinOp::Ne;
      case Tok::Lt: return BinOp::Lt;
      case Tok::Le: return BinOp::Le;
      case Tok::Gt: return BinOp::Gt;
      case Tok::Ge: return BinOp::Ge;
      default: return BinOp::None;
    }
  }

  // Operators of at least `min_prec`, left to right (** to the left), in a loop: a long chain
  // of one level does not nest the parser.
  Node* binary(int min_prec) {
    // For `a - b * c - d` the first "-" (6) calls binary(7), which takes `b * c` and returns at
    // the second "-". The loop then makes a - (b * c) the left side and goes on to subtract d.
    Node* lhs = unary();
    for (;;) {
      const Tok k = cur().kind;
      const int prec = precedence(k);
      if (prec == 0 || prec < min_prec) return lhs;
      const Token& op = take();
      Node* rhs = nullptr;
      {
        // The guard closes again before the next operator, so a chain like a + b + c + ... stays
        // at the same depth. In a ** b ** c each link nests one deeper.
        DepthGuard g(*this, op);
        // prec + 1 keeps an equal operator out of the right side, so a - b - c is (a - b) - c.
        // With "**" an equal operator may enter: 2 ** 3 ** 2 is 2 ** 9 = 512.
        rhs = binary(k == Tok::StarStar ? prec : prec + 1);
      }
      Node* n = nullptr;
      if (k == Tok::PipePipe) {
        n = node(NodeKind::Or, op);
      } else if (k == Tok::AmpAmp) {
        n = node(NodeKind::And, op);
      } else if (k == Tok::DotDot || k == Tok::DotDotEq) {
        n = node(NodeKind::Range, op);
        n->flag = k == Tok::DotDotEq;
      } else {
        n = node(NodeKind::Binary, op);
        n->op = static_cast<std::uint8_t>(binop(k));
      }
      n->kids = {lhs, rhs};
      lhs = n;
    }
  }

  // A sign binds tighter than every binary operator and looser than postfix: `-a ** 2` is `(-a) **
  // 2`, but `-a.b` negates a.b.
  Node* unary() {
    const Token& at = cur();
    if (is(Tok::Minus) || is(Tok::Bang) || is(Tok::Plus)) {
      take();
      DepthGuard g(*this, at);
      Node* operand = unary();
      // A negative literal is a literal (so the smallest integer can be written).
      if (at.kind == Tok::Minus && operand->kind == NodeKind::Lit && operand->lit.is_float()) {
        // The literal is changed in place, so no Unary node remains and the result can be folded
        // again by a further minus.
        operand->lit = Value(-operand->lit.as_float());
        return operand;
      }
      Node* n = node(NodeKind::Unary, at);
      n->op = at.kind == Tok::Minus ? '-' : at.kind == Tok::Bang ? '!' : '+';
      n->kids.push_back(operand);
      return n;
    }
    return postfix(primary());
  }

  // Each round wraps what has been read so far: `a.b[0].c()` becomes a method call on an index of
  // a property of a. The loop doesn't nest the parser, but the tree grows by a level per link;
  // check_height() bounds that.
  Node* postfix(Node* e) {
    for (;;) {
      const Token& at = cur();
      if (accept(Tok::LBracket)) {
        Node* n = node(NodeKind::Index, at);
        n->kids = {e, expr()};
        expect(Tok::RBracket, "']'");
        e = n;
      } else if (accept(Tok::Dot)) {
        const Token& name = cur();
        if (!is(Tok::Ident)) unexpected("a property or method name");
        // Only `eval` is refused here. After a dot the other keywords are ordinary names, so
        // `x.in` parses.
        check_reserved(name);
        take();
        if (accept(Tok::LParen)) {
          Node* n = node(NodeKind::MethodCall, name);
          n->name = prog_.intern(name.text());
          // The receiver is the first kid and the arguments follow it, while a plain Call holds
          // only its arguments.
          n->kids.push_back(e);
          args(n);
          e = n;
        } else {
          Node* n = node(NodeKind::Prop, name);
          // The node keeps the address of its list, so key_lists must not move its entries when it
          // grows.
          n->keys = &prog_.key_lists.emplace_back(1, std::string(name.text()));
          n->kids.push_back(e);
          e = n;
        }
      } else {
        return e;
      }
    }
  }

  // Arguments up to and with the closing ")", appended to n's kids.
  void args(Node* n) {
    if (accept(Tok::RParen)) return;
    do {
      // Permits a trailing comma: `f(1, 2,)` has two arguments. `f(,)` still fails, because expr()
      // meets the comma.
      if (is(Tok::RParen)) break;
      n->kids.push_back(expr());
    } while (accept(Tok::Comma));
    expect(Tok::RParen, "')'");
  }

  Node* primary() {
    const Token& at = cur();
    switch (at.kind) {
      case Tok::Int: {
        take();
        Node* n = node(NodeKind::Lit, at);
        n->lit = Value(at.i);
        return n;
      }
      case Tok::Float: {
        take();
        Node* n = node(NodeKind::Lit, at);
        n->lit = Value(at.f);
        return n;
      }
      case Tok::String: {
        take();
        Node* n = node(NodeKind::Lit, at);
        n->lit = Value::string(std::string(at.text()));
        return n;
      }
      case Tok::LParen: {
        take();
        if (accept(Tok::RParen)) return node(NodeKind::Lit, at);  // ()
        Node* e = expr();
        expect(Tok::RParen, "')'");
        return e;
      }
      case Tok::LBracket: {
        take();
        DepthGuard g(*this, at);
        Node* n = node(NodeKind::ArrayLit, at);
        // `[]` ends at once, and a comma may stand before the "]": `[1, 2,]` has two elements.
        while (!accept(Tok::RBracket)) {
          n->kids.push_back(expr());
          if (!accept(Tok::Comma)) {
            expect(Tok::RBracket, "']' or ','");
            break;
          }
        }
        return n;
      }
      case Tok::MapOpen: {
        take();
        DepthGuard g(*this, at);
        Node* n = node(NodeKind::MapLit, at);
        // keys[i] belongs to kids[i], so the two must grow together. The reference is held while
        // the values are parsed, and a nested map literal adds lists of its own meanwhile: the
        // entries have to stay in place.
        auto& keys = prog_.key_lists.emplace_back();
        n->keys = &keys;
        while (!accept(Tok::RBrace)) {
          // Keywords other than `eval` may be keys, and so may any string. A repeated key is kept
          // twice in the list; nothing is merged here.
          if (is(Tok::Ident) || is(Tok::String)) {
            check_reserved(cur());
            keys.emplace_back(take().text());
          } else {
            unexpected("a property name");
          }
          expect(Tok::Colon, "':'");
          n->kids.push_back(expr());
          if (!accept(Tok::Comma)) {
            expect(Tok::RBrace, "'}' or ','");
            break;
          }
        }
        return n;
      }
      // A brace where an expression is expected opens a block, which makes `let x = { 1; 2 };`
      // possible.
      case Tok::LBrace: return block();
      case Tok::Pipe:
      case Tok::PipePipe: return closure();
      case Tok::Ident: break;
      default: unexpected("an expression");
    }
    check_reserved(at);
    if (at.kw == Kw::True || at.kw == Kw::False) {
      take();
      Node* n = node(NodeKind::Lit, at);
      n->lit = Value(at.kw == Kw::True);
      return n;
    }
    if (at.kw == Kw::If) return if_expr();
    // `true`, `false` and `if` are dealt with above; any other keyword can't begin an expression.
    if (is_keyword(at)) unexpected("an expression");
    take();
    // Only a name directly followed by "(" becomes a Call. Any other name is a variable, and
    // postfix() then reads what follows it.
    if (accept(Tok::LParen)) {
      Node* n = node(NodeKind::Call, at);
      n->name = prog_.intern(at.text());
      args(n);
      return n;
    }
    Node* n = node(NodeKind::Var, at);
    n->name = prog_.intern(at.text());
    return n;
  }

  // if c { } else if c { } ... else { }, kept as one node: a long else-if chain does not nest.
  Node* if_expr() {
    const Token& at = take();
    Node* n = node(NodeKind::If, at);
    // kids holds condition and block in turn, with the else block last. `if a {} else if b {} else
    // {}` gives five kids and a true flag; without the final else there are four and the flag is
    // not set. The flag tells whether the last kid stands alone.
    for (;;) {
      n->kids.push_back(expr());
      n->kids.push_back(block());
      if (!is_word(Kw::Else)) return n;
      take();
      if (is_word(Kw::If)) {
        take();
        continue;
      }
      n->kids.push_back(block());
      n->flag = true;
      return n;
    }
  }

  Node* closure() {
    const Token& at = cur();
    auto def = std::make_unique<FnDef>();
    def->line = at.line;
    def->position = at.position;
    // An empty parameter list arrives either as the single token "||" or as two separate "|".
    if (!accept(Tok::PipePipe)) {
      expect(Tok::Pipe, "'|'");
      if (!accept(Tok::Pipe)) {
        do {
          def->params.push_back(prog_.intern(ident("a parameter name")));
        } while (accept(Tok::Comma));
        expect(Tok::Pipe, "'|'");
      }
    }
    // The body reaches as far as an expression can: in `|x| x + 1` the whole sum belongs to it.
    Node* body_expr = expr();
    Node* body = body_expr;
    // A bare expression is wrapped so that every definition has a Block as its body. The flag
    // makes the block yield the value, so `|x| x + 1` becomes the same tree as `|x| { x + 1 }`.
    if (body_expr->kind != NodeKind::Block) {
      body = node(NodeKind::Block, at);
      Node* s = node(NodeKind::ExprStmt, at);
      s->kids.push_back(body_expr);
      body->kids.push_back(s);
      body->flag = true;
    }
    def->body = body;
    std::set<int> used;
    collect_names(body, used);
    // In `|x| x + y` the names are x and y, and y remains as a capture. Names declared by a `let`
    // in the body are not removed, so captures may list more than the body takes from outside.
    for (int p : def->params) used.erase(p);
    def->captures.assign(used.begin(), used.end());
    Node* n = node(NodeKind::Closure, at);
    // Take the pointer before the move below, which hands the definition to the program.
    n->fn = def.get();
    prog_.fns.push_back(std::move(def));
    return n;
  }

  // Every variable name a body reads or writes, nested closures included. The tree below a
  // closure is at most the parser's depth deep, so this walk is bounded too.
  // Walks with a stack of its own: operator chains are not depth-guarded and may be long.
  static void collect_names(const Node* root, std::set<int>& out) {
    // The order in which nodes are visited doesn't matter: the set sorts the ids and drops
    // duplicates.
    std::vector<const Node*> todo{root};
    while (!todo.empty()) {
      const Node* n = todo.back();
      todo.pop_back();
      if (n->kind == NodeKind::Var) out.insert(n->name);
      // A closure's node doesn't hold its body among the kids. Its captures were worked out when
      // it was parsed, before the closure around it, and already lack its own parameters.
      if (n->kind == NodeKind::Closure) {
        for (int c : n->fn->captures) out.insert(c);
        continue;
      }
      for (const Node* k : n->kids) todo.push_back(k);
    }
  }

  Lexed lexed_;
  // Refers into lexed_, so it must be declared after it: members are initialised in the order of
  // their declaration.
  const std::vector<Token>& t_;
  std::size_t i_ = 0;
  const Limits& limits_;
  Program& prog_;
  std::size_t depth_ = 0;
  // The limit now in force; function() swaps it together with depth_.
  std::size_t max_depth_;
  std::set<std::pair<int, std::size_t>> defined_;  // the functions so far: name, arity
};

}  // namespace

namespace {

// The evaluator walks the tree recursively. The depth guard bounds nesting, but a chain of
// operators, indexes or method calls grows the tree one level per link without nesting the
// parser: the tree's height is checked as a whole, with a stack of our own.
void check_height(const Node* root) {
  struct Item {
    const Node* n;
    std::uint32_t height;
  };
  // The root counts as 1. In `1 + 2 + 3` the outer sum stands one level above the inner one, and
  // the literals 1 and 2 lie two levels below the outer sum.
  std::vector<Item> todo{{root, 1}};
  while (!todo.empty()) {
    const Item it = todo.back();
    todo.pop_back();
    if (it.height > kMaxTreeHeight)
      fail(ErrorKind::Syntax, "Expression exceeds maximum complexity", it.n->line, it.n->position);
    for (const Node* k : it.n->kids) todo.push_back({k, it.height + 1});
  }
}

}  // namespace

std::unique_ptr<Program> parse(std::string_view source, const Limits& limits) {
  auto prog = std::make_unique<Program>();
  // The parser keeps references to the limits and the program, so both must outlive it.
  Parser p(lex(source), limits, *prog);
  p.program();
  // The heights can be checked only once the trees are complete.
  check_height(prog->main);
  // Bodies of functions and closures can't be reached through the main block's kids, so each is
  // checked by itself, counting from 1 again.
  for (const auto& fn : prog->fns) check_height(fn->body);
  return prog;
}

}  // namespace script_lang::detail
