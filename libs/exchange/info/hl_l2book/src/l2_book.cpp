/*
 * Defines the field tables that an order-book reply is read through, and two readers over them:
 * one for JSON text and one for an already parsed value.
 */
#include <hl_l2book/l2_book.hpp>

namespace hl_l2book {

// Table order is also the positional order of the array form: `["1","1",1]` reads as px, sz, n.
JSON_IO_DEFINE_RECORD(Level, "Level", JSON_IO_FIELD(Level, px, Required), JSON_IO_FIELD(Level, sz, Required),
                      JSON_IO_FIELD(Level, n, Required))

JSON_IO_DEFINE_RECORD(L2Book, "L2Book", JSON_IO_FIELD(L2Book, coin, Required), JSON_IO_FIELD(L2Book, time, Required),
                      JSON_IO_FIELD(L2Book, levels, Required))

std::expected<L2Book, json_io::ReadError> read_l2_book_text(std::string_view text) {
  return json_io::from_text<L2Book>(text);
}

std::expected<L2Book, json_io::ReadError> read_l2_book_value(const boost::json::value& value) {
  return json_io::from_value<L2Book>(value);
}

}  // namespace hl_l2book
