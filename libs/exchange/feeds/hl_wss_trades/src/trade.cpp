/*
 * Binds the fields of Trade to their JSON keys.
 */
#include <hl_wss_trades/trade.hpp>

namespace hl_wss_trades {

// The defaulted fields come last, so a six-entry array such as ["SOL","A","150","2",5,6] still
// reads.
JSON_IO_DEFINE_RECORD(Trade, "Trade", JSON_IO_FIELD(Trade, coin, Required), JSON_IO_FIELD(Trade, side, Required),
                      JSON_IO_FIELD(Trade, px, Required), JSON_IO_FIELD(Trade, sz, Required),
                      JSON_IO_FIELD(Trade, time, Required), JSON_IO_FIELD(Trade, tid, Required),
                      JSON_IO_FIELD(Trade, hash, Default), JSON_IO_FIELD(Trade, users, Default))

}  // namespace hl_wss_trades
