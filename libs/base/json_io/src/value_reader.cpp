// Reading records from a value that Boost.JSON has already parsed.
#include <vector>

#include <boost/json/value.hpp>

#include <json_io/read.hpp>
#include <json_io/value.hpp>

#include "content.hpp"
#include "describe.hpp"

namespace json_io {
namespace {

namespace bj = boost::json;

// A cursor over a tree it only borrows: `next_` is the value the next read looks at, and scalar
// reads leave it there. Only `next_key` and `next_element` move it, using the top frame of
// `stack_`. Once `failed_` is set, every read returns false.
class ValueReader final : public Reader {
 public:
  // `root` must outlive the reader. `content` only changes how `end_record_array` reports surplus
  // elements; `skip_first` only matters when the root is an array.
  explicit ValueReader(const bj::value& root, bool content = false, bool skip_first = false)
      : next_(&root), content_(content), skip_first_(skip_first) {}

  bool failed() const { return failed_; }
  // Moves the message out, so it is meant to be called once, when reading is over.
  ReadError take_error() { return std::move(err_); }

  bool peek(Kind& kind) override {
    if (failed_) return false;
    switch (next_->kind()) {
      case bj::kind::null: kind = Kind::Null; break;
      case bj::kind::bool_: kind = Kind::Bool; break;
      case bj::kind::int64:
      case bj::kind::uint64:
      case bj::kind::double_: kind = Kind::Number; break;
      case bj::kind::string: kind = Kind::String; break;
      case bj::kind::array: kind = Kind::Array; break;
      case bj::kind::object: kind = Kind::Object; break;
    }
    return true;
  }

  bool read_null() override {
    if (failed_) return false;
    if (!next_->is_null()) return invalid_type("null");
    return true;
  }

  bool read_bool(bool& out, std::string_view expected) override {
    if (failed_) return false;
    if (!next_->is_bool()) return invalid_type(expected);
    out = next_->get_bool();
    return true;
  }

  // An integer may be stored as either signed or unsigned, so both kinds are accepted. A double is
  // a type error even when it is whole, such as 1.0.
  bool read_uint(std::uint64_t& out, std::uint64_t max, std::string_view expected) override {
    if (failed_) return false;
    switch (next_->kind()) {
      case bj::kind::uint64: {
        auto v = next_->get_uint64();
        if (v > max) return fail(detail::invalid_value(detail::describe_uint(v), expected));
        out = v;
        return true;
      }
      case bj::kind::int64: {
        auto v = next_->get_int64();
        // The sign is tested before the cast: -1 would become the largest uint64 and pass when
        // `max` is that value.
        if (v < 0 || static_cast<std::uint64_t>(v) > max)
          return fail(detail::invalid_value(detail::describe_sint(v), expected));
        out = static_cast<std::uint64_t>(v);
        return true;
      }
      default: return invalid_type(expected);
    }
  }

  bool read_int(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected) override {
    if (failed_) return false;
    switch (next_->kind()) {
      case bj::kind::uint64: {
        auto v = next_->get_uint64();
        // A negative `max` is ruled out first, since its cast would be huge. Past the second test
        // `v` fits in int64, so the cast compared with `min` cannot wrap: with the range -128 to
        // 127, 200 stops at the second test.
        if (max < 0 || v > static_cast<std::uint64_t>(max) || static_cast<std::int64_t>(v) < min)
          return fail(detail::invalid_value(detail::describe_uint(v), expected));
        out = static_cast<std::int64_t>(v);
        return true;
      }
      case bj::kind::int64: {
        auto v = next_->get_int64();
        if (v < min || v > max) return fail(detail::invalid_value(detail::describe_sint(v), expected));
        out = v;
        return true;
      }
      default: return invalid_type(expected);
    }
  }

  bool read_double(double& out, std::string_view expected) override {
    if (failed_) return false;
    switch (next_->kind()) {
      // Integers beyond 2^53 in size may be rounded here.
      case bj::kind::uint64: out = static_cast<double>(next_->get_uint64()); return true;
      case bj::kind::int64: out = static_cast<double>(next_->get_int64()); return true;
      case bj::kind::double_: out = next_->get_double(); return true;
      default: return invalid_type(expected);
    }
  }

  bool read_string(std::string& out, std::string_view expected) override {
    if (failed_) return false;
    if (!next_->is_string()) return invalid_type(expected);
    const auto& s = next_->get_string();
    // Assigning by length keeps zero bytes inside the string.
    out.assign(s.data(), s.size());
    return true;
  }

  bool read_raw(JsonValue& out) override {
    if (failed_) return false;
    out = JsonValue(*next_);
    return true;
  }

  // There is nothing to step over: the next `next_key` or `next_element` sets `next_` from the
  // frame's index, whether or not the current value was read.
  bool skip() override { return !failed_; }

  bool begin_object(std::string_view expected) override {
    if (failed_) return false;
    if (!next_->is_object()) return invalid_type(expected);
    stack_.push_back(Frame{next_, 0});
    return true;
  }

  // Reaching the end pops the frame, so an object needs no closing call, and asking again after
  // `has` is false would act on the enclosing container. `key` views the tree's own bytes.
  bool next_key(std::string_view& key, bool& has) override {
    if (failed_) return false;
    Frame& f = stack_.back();
    const auto& obj = f.container->get_object();
    if (f.index >= obj.size()) {
      stack_.pop_back();
      has = false;
      return true;
    }
    const auto& kv = obj.begin()[f.index++];
    key = std::string_view(kv.key().data(), kv.key().size());
    next_ = &kv.value();
    has = true;
    return true;
  }

  // Nested arrays start at index 0 even when `skip_first_` is set, because by then the stack is
  // not empty.
  bool begin_array(std::string_view expected) override {
    if (failed_) return false;
    if (!next_->is_array()) return invalid_type(expected);
    // The root array of a tagged union's content starts after its tag.
    const std::size_t first = skip_first_ && stack_.empty() && next_ == root() ? 1 : 0;
    stack_.push_back(Frame{next_, first});
    return true;
  }

  // Unlike `next_key`, the end leaves the frame in place; `end_array` or `end_record_array` must
  // pop it.
  bool next_element(bool& has) override {
    if (failed_) return false;
    Frame& f = stack_.back();
    const auto& arr = f.container->get_array();
    if (f.index >= arr.size()) {
      has = false;
      return true;
    }
    next_ = &arr[f.index++];
    has = true;
    return true;
  }

  // Elements not yet handed out are an error: after two reads from [1, 2, 3] the index is 2, below
  // the size 3. The length reported is that of the whole array.
  bool end_array() override {
    if (failed_) return false;
    Frame& f = stack_.back();
    const auto size = f.container->get_array().size();
    if (f.index < size) return fail(invalid_length(size, "fewer elements in array"));
    stack_.pop_back();
    return true;
  }

  // In content mode the message names the field count, and the hidden tag is left out of the
  // length: ["t", 1, 2, 3] read into two fields reports length 3 against "2 elements in sequence".
  bool end_record_array(std::size_t fields) override {
    if (!content_) return end_array();
    if (failed_) return false;
    Frame& f = stack_.back();
    const auto size = f.container->get_array().size();
    if (f.index < size) {
      const std::size_t total = size - (skip_first_ && f.container == root_ ? 1 : 0);
      std::string expected = std::to_string(fields);
      expected += fields == 1 ? " element in sequence" : " elements in sequence";
      return fail(invalid_length(total, expected));
    }
    stack_.pop_back();
    return true;
  }

  // Never null before a failure, which is how `whole_value` knows it can work in place.
  const bj::value* current() override { return failed_ ? nullptr : next_; }

  bool invalid_type(std::string_view expected) override {
    if (failed_) return false;
    return fail(detail::invalid_type(detail::describe_value(*next_), expected));
  }

  // Only the first message is kept, so errors raised while callers unwind cannot replace the
  // cause. The constant false lets callers write `return fail(...)`.
  bool fail(std::string message) override {
    if (!failed_) {
      failed_ = true;
      err_.message = std::move(message);
    }
    return false;
  }

 private:
  struct Frame {
    const bj::value* container;
    // The next element to hand out, not the one being read.
    std::size_t index;
  };
  const bj::value* root() const { return root_; }

  const bj::value* next_;
  // Initialized from `next_`, so it must stay declared after it; members are initialized in
  // declaration order.
  const bj::value* root_ = next_;
  bool content_ = false;
  bool skip_first_ = false;
  std::vector<Frame> stack_;
  bool failed_ = false;
  ReadError err_;
};

}  // namespace

namespace detail {
// Scalars other than null are described with their value, containers only by their type.
std::string describe_value(const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::null: return "null";
    case bj::kind::bool_: return describe_bool(v.get_bool());
    case bj::kind::int64: return describe_sint(v.get_int64());
    case bj::kind::uint64: return describe_uint(v.get_uint64());
    case bj::kind::double_: return describe_float(v.get_double());
    case bj::kind::string: return describe_string(std::string_view(v.get_string().data(), v.get_string().size()));
    case bj::kind::array: return "sequence";
    case bj::kind::object: return "map";
  }
  return "value";
}

bool run_value(const boost::json::value& value, Body body, void* out, ReadError& err) {
  ValueReader r(value);
  // Both tests are needed: a body could return true after ignoring a failed read. `err` is written
  // only on failure.
  if (body(r, out) && !r.failed()) return true;
  err = r.take_error();
  return false;
}

bool run_content(const boost::json::value& value, Body body, void* out, ReadError& err, bool skip_first) {
  // Each call builds a new reader at the root, so the same value can be run through several bodies
  // in turn.
  ValueReader r(value, true, skip_first);
  if (body(r, out) && !r.failed()) return true;
  err = r.take_error();
  return false;
}
}  // namespace detail

}  // namespace json_io
