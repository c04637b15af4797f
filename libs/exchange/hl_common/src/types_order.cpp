/*
 * Holds the JSON field tables of the order records and the readers for lists of open and
 * historical orders. A table names each field, fixes its place in the array form and says whether
 * it may be missing. The text and value readers of a list use the same table, so they accept the
 * same shapes.
 */
#include <hl_common/types/order.hpp>

namespace hl_common::types {

// children, at position 9 counting from 0, may default, but isPositionTpsl at 10 may not: an array
// that stops after triggerPx is reported at position 10. tif and cloid close the list, so an array
// may end after its first 14 elements.
JSON_IO_DEFINE_RECORD(Order, "Order", JSON_IO_FIELD(Order, coin, Required), JSON_IO_FIELD(Order, side, Required),
                      JSON_IO_FIELD(Order, limitPx, Required), JSON_IO_FIELD(Order, sz, Required),
                      JSON_IO_FIELD(Order, oid, Required), JSON_IO_FIELD(Order, timestamp, Required),
                      JSON_IO_FIELD(Order, triggerCondition, Required), JSON_IO_FIELD(Order, isTrigger, Required),
                      JSON_IO_FIELD(Order, triggerPx, Required), JSON_IO_FIELD(Order, children, Default),
                      JSON_IO_FIELD(Order, isPositionTpsl, Required), JSON_IO_FIELD(Order, reduceOnly, Required),
                      JSON_IO_FIELD(Order, orderType, Required), JSON_IO_FIELD(Order, origSz, Required),
                      JSON_IO_FIELD(Order, tif, Default), JSON_IO_FIELD(Order, cloid, Default))

JSON_IO_DEFINE_RECORD(OpenOrder, "OpenOrder", JSON_IO_FIELD(OpenOrder, coin, Required),
                      JSON_IO_FIELD(OpenOrder, limitPx, Required), JSON_IO_FIELD(OpenOrder, oid, Required),
                      JSON_IO_FIELD(OpenOrder, side, Required), JSON_IO_FIELD(OpenOrder, sz, Required),
                      JSON_IO_FIELD(OpenOrder, timestamp, Required))

JSON_IO_DEFINE_RECORD(
    FrontendOpenOrder, "FrontendOpenOrder", JSON_IO_FIELD(FrontendOpenOrder, coin, Required),
    JSON_IO_FIELD(FrontendOpenOrder, isPositionTpsl, Required), JSON_IO_FIELD(FrontendOpenOrder, isTrigger, Required),
    JSON_IO_FIELD(FrontendOpenOrder, limitPx, Required), JSON_IO_FIELD(FrontendOpenOrder, oid, Required),
    JSON_IO_FIELD(FrontendOpenOrder, orderType, Required), JSON_IO_FIELD(FrontendOpenOrder, origSz, Required),
    JSON_IO_FIELD(FrontendOpenOrder, reduceOnly, Required), JSON_IO_FIELD(FrontendOpenOrder, side, Required),
    JSON_IO_FIELD(FrontendOpenOrder, sz, Required), JSON_IO_FIELD(FrontendOpenOrder, timestamp, Required),
    JSON_IO_FIELD(FrontendOpenOrder, triggerCondition, Required), JSON_IO_FIELD(FrontendOpenOrder, triggerPx, Required))

JSON_IO_DEFINE_RECORD(HistoricalOrder, "HistoricalOrder", JSON_IO_FIELD(HistoricalOrder, order, Required),
                      JSON_IO_FIELD(HistoricalOrder, status, Required),
                      JSON_IO_FIELD(HistoricalOrder, statusTimestamp, Required))

std::expected<std::vector<FrontendOpenOrder>, json_io::ReadError> read_frontend_open_orders_text(
    std::string_view text) {
  // Every field of FrontendOpenOrder is Required, so an entry that lacks one turns the whole call
  // into an error instead of being skipped.
  return json_io::from_text<std::vector<FrontendOpenOrder>>(text);
}

std::expected<std::vector<FrontendOpenOrder>, json_io::ReadError> read_frontend_open_orders_value(
    const boost::json::value& value) {
  return json_io::from_value<std::vector<FrontendOpenOrder>>(value);
}

// An entry wraps an order with its status and statusTimestamp, and all three must be present.
std::expected<std::vector<HistoricalOrder>, json_io::ReadError> read_historical_orders_text(std::string_view text) {
  return json_io::from_text<std::vector<HistoricalOrder>>(text);
}

// Reads from a tree the caller has parsed, which avoids parsing the same text twice.
std::expected<std::vector<HistoricalOrder>, json_io::ReadError> read_historical_orders_value(
    const boost::json::value& value) {
  return json_io::from_value<std::vector<HistoricalOrder>>(value);
}

}  // namespace hl_common::types
