/*
 * Decodes asset contexts from a JSON object or from its packed text. A string value goes through
 * base64, inflation under a size cap, a UTF-8 check and then the JSON map reader; an object goes
 * to that reader directly. The unpacking helpers return plain reasons, which the payload decoder
 * wraps as Protocol errors, while JSON failures keep their own kind.
 */
#include <array>
#include <vector>

#include <boost/beast/zlib/inflate_stream.hpp>
#include <boost/json/value.hpp>

#include <hl_wss_fast_asset_ctxs/fast_asset_ctxs.hpp>
#include <json_io/parse.hpp>
#include <json_io/write.hpp>
#include <unicode_text/unicode_text.hpp>

namespace hl_wss_fast_asset_ctxs {

using hl_common::error::Error;

// Default lets either price be absent from the object without an error.
JSON_IO_DEFINE_RECORD(FastAssetCtx, "FastAssetCtx", JSON_IO_FIELD(FastAssetCtx, markPx, Default),
                      JSON_IO_FIELD(FastAssetCtx, midPx, Default))

namespace {

std::expected<std::string, std::string> base64_decode(std::string_view in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (in.size() % 4 != 0) return std::unexpected("invalid length " + std::to_string(in.size()));
  std::size_t pad = 0;
  // Only the last two characters can be padding, so pad is 0, 1 or 2 and fixes how many bytes the
  // final group yields.
  if (!in.empty() && in.back() == '=') pad = (in.size() >= 2 && in[in.size() - 2] == '=') ? 2 : 1;
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (std::size_t i = 0; i < in.size(); i += 4) {
    bool last = i + 4 == in.size();
    std::uint32_t acc = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      char c = in[i + j];
      int d = 0;
      // An equals sign counts as zero bits only in the padding places of the last group; elsewhere
      // value() gives -1 and the text is refused.
      if (c == '=' && last && j >= 4 - pad) {
        d = 0;
      } else {
        d = value(c);
        if (d < 0) return std::unexpected("invalid symbol at offset " + std::to_string(i + j));
      }
      // Four 6-bit digits make 24 bits, the first digit highest. For "/w==" the digits 63, 48, 0,
      // 0 give 0xFF0000, and with pad 2 only the byte FF is written.
      acc = (acc << 6) | static_cast<std::uint32_t>(d);
    }
    // Bits under the padding must be zero: only the canonical encoding is accepted.
    if (last && ((pad == 1 && (acc & 0xFF)) || (pad == 2 && (acc & 0xFFFF))))
      return std::unexpected("invalid last symbol at offset " + std::to_string(in.size() - pad - 1));
    out.push_back(static_cast<char>(acc >> 16));
    if (!(last && pad == 2)) out.push_back(static_cast<char>(acc >> 8));
    if (!(last && pad >= 1)) out.push_back(static_cast<char>(acc));
  }
  return out;
}

std::expected<std::string, std::string> inflate_raw(std::string_view in, std::size_t max_out) {
  namespace zlib = boost::beast::zlib;
  zlib::inflate_stream is;
  // 15 window bits allow the full 32 KiB look-back of DEFLATE. The stream is raw, so no zlib
  // header is expected.
  is.reset(15);
  std::string out;
  std::array<char, 64 * 1024> chunk;
  zlib::z_params zs;
  // The input is set once, outside the loop: the stream moves next_in and avail_in forward itself,
  // while the output chunk is offered afresh on each pass.
  zs.next_in = in.data();
  zs.avail_in = in.size();
  for (;;) {
    zs.next_out = chunk.data();
    zs.avail_out = chunk.size();
    boost::beast::error_code ec;
    is.write(zs, zlib::Flush::sync, ec);
    std::size_t produced = chunk.size() - zs.avail_out;
    // Checked before the append, so the result never grows past max_out and at most one 64 KiB
    // chunk is inflated beyond it.
    if (out.size() + produced > max_out)
      return std::unexpected("inflated size exceeds " + std::to_string(max_out) + " bytes");
    out.append(chunk.data(), produced);
    if (ec == zlib::error::end_of_stream) return out;
    if (ec == zlib::error::need_buffers) {
      // The input is used up (or no progress is possible): what came out is the result.
      if (zs.avail_in == 0 || produced == 0) return out;
      continue;
    }
    if (ec) return std::unexpected(ec.message());
    // A chunk left partly empty with no input remaining means nothing more is pending; a full
    // chunk needs another pass.
    if (zs.avail_in == 0 && produced < chunk.size()) return out;
  }
}

}  // namespace

std::expected<FastAssetCtxMap, Error> decode_fast_asset_ctxs_value(const json_io::JsonValue& data) {
  const auto& v = data.get();
  if (v.is_string()) return decode_fast_asset_ctxs_payload(std::string_view(v.get_string()));
  auto map = json_io::from_value<FastAssetCtxMap>(v);
  if (!map) return std::unexpected(Error(std::move(map.error())));
  return std::move(*map);
}

std::expected<FastAssetCtxMap, Error> decode_fast_asset_ctxs_payload(std::string_view text, std::size_t max_inflated) {
  auto bytes = base64_decode(text);
  if (!bytes) return std::unexpected(Error::protocol("fastAssetCtxs base64 decode failed: " + bytes.error()));
  auto inflated = inflate_raw(*bytes, max_inflated);
  if (!inflated) return std::unexpected(Error::protocol("fastAssetCtxs deflate decode failed: " + inflated.error()));
  // Done before the JSON read so that bad bytes count as a failure of the compressed form, with
  // kind Protocol rather than Json.
  if (!unicode_text::is_valid_utf8(*inflated))
    return std::unexpected(Error::protocol("fastAssetCtxs deflate decode failed: stream did not contain valid UTF-8"));
  auto map = json_io::from_text<FastAssetCtxMap>(*inflated);
  if (!map) return std::unexpected(Error(std::move(map.error())));
  return std::move(*map);
}

void write_fast_asset_ctx(json_io::Writer& w, const FastAssetCtx& ctx) {
  w.begin_object();
  w.key("markPx");
  // Both keys are written whether or not there is a value, so the output has a fixed shape.
  if (ctx.markPx)
    w.value(*ctx.markPx);
  else
    w.null();
  w.key("midPx");
  if (ctx.midPx)
    w.value(*ctx.midPx);
  else
    w.null();
  w.end_object();
}

std::string fast_asset_ctx_json(const FastAssetCtx& ctx) {
  std::string out;
  json_io::Writer w(out);
  write_fast_asset_ctx(w, ctx);
  return out;
}

}  // namespace hl_wss_fast_asset_ctxs
