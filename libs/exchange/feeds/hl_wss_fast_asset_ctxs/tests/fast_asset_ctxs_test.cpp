// Fast asset contexts: the plain and the compressed form, and what each refuses.
#include <boost/beast/zlib/deflate_stream.hpp>
#include <gtest/gtest.h>

#include <hl_wss_fast_asset_ctxs/fast_asset_ctxs.hpp>
#include <json_io/parse.hpp>

namespace {

namespace fac = hl_wss_fast_asset_ctxs;

json_io::JsonValue fast_jv(std::string_view text) { return json_io::JsonValue(json_io::parse_value(text).value()); }

// Raw DEFLATE of `n` spaces, base64-encoded: a small text that inflates to a large one.
std::string compressed_spaces(std::size_t n) {
  namespace zlib = boost::beast::zlib;
  // Beast's deflate stream writes raw DEFLATE without a zlib header, the form the decoder expects.
  zlib::deflate_stream ds;
  ds.reset(9, 15, 8, zlib::Strategy::normal);
  // A run of spaces shrinks far below a hundredth of its size, and the extra 4096 bytes give small
  // inputs room. The output must fit, since one write with Flush::finish does all the work.
  std::string in(n, ' '), out(n / 100 + 4096, '\0');
  zlib::z_params zs;
  zs.next_in = in.data();
  zs.avail_in = in.size();
  zs.next_out = out.data();
  zs.avail_out = out.size();
  boost::beast::error_code ec;
  ds.write(zs, zlib::Flush::finish, ec);
  out.resize(out.size() - zs.avail_out);
  static constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  for (std::size_t i = 0; i < out.size(); i += 3) {
    // The cast comes before the shift because char may be signed: a byte such as FF would
    // otherwise turn negative and set bits above its own eight.
    std::uint32_t v = static_cast<unsigned char>(out[i]) << 16;
    if (i + 1 < out.size()) v |= static_cast<unsigned char>(out[i + 1]) << 8;
    if (i + 2 < out.size()) v |= static_cast<unsigned char>(out[i + 2]);
    b64 += kBase64Alphabet[v >> 18 & 63];
    b64 += kBase64Alphabet[v >> 12 & 63];
    // One leftover byte ends the text in two equals signs, two leftover bytes in one, so the
    // length stays a multiple of four as the decoder demands.
    b64 += i + 1 < out.size() ? kBase64Alphabet[v >> 6 & 63] : '=';
    b64 += i + 2 < out.size() ? kBase64Alphabet[v & 63] : '=';
  }
  return b64;
}

// A failed ASSERT returns only from this helper; the calling test goes on to its next line.
void expect_btc(const std::expected<fac::FastAssetCtxMap, hl_common::error::Error>& m) {
  ASSERT_TRUE(m) << m.error().debug();
  ASSERT_EQ(m->size(), 1u);
  const auto& ctx = m->at("BTC");
  ASSERT_TRUE(ctx.markPx);
  EXPECT_EQ(ctx.markPx->to_compact(), R"("1")");
  EXPECT_FALSE(ctx.midPx);
  // A price that was read as none is written back as null, not left out.
  EXPECT_EQ(fac::fast_asset_ctx_json(ctx), R"({"markPx":"1","midPx":null})");
}

TEST(FastAssetCtxs, PlainAndCompressedFormsGiveTheSameMap) {
  expect_btc(fac::decode_fast_asset_ctxs_value(fast_jv(R"({"BTC":{"markPx":"1","midPx":null}})")));
  // A market given twice keeps its later context, so the price is "1" and not "9".
  expect_btc(fac::decode_fast_asset_ctxs_value(fast_jv(R"({"BTC":{"markPx":"9"},"BTC":{"markPx":"1"}})")));
  const char* packed = "q1ZyCnFWsqpWyk0syg6oULJSMlTSUcrNTAGx80pzcmprAQ==";
  expect_btc(fac::decode_fast_asset_ctxs_payload(packed));
  // The same text inside a JSON string takes the value route, which must recognise it as the
  // compressed form.
  expect_btc(fac::decode_fast_asset_ctxs_value(json_io::JsonValue(boost::json::value(packed))));
  // A thousand spaces stay well under the size cap, so the Json kind shows that base64 and
  // inflation both passed and only the parse failed.
  auto spaces = fac::decode_fast_asset_ctxs_payload(compressed_spaces(1000));
  EXPECT_FALSE(spaces);
  EXPECT_EQ(spaces.error().kind(), hl_common::error::Error::Kind::Json) << "inflates, but is no JSON";
}

TEST(FastAssetCtxs, Refusals) {
  using K = hl_common::error::Error::Kind;
  struct Case {
    std::string input;  // compressed text
    K kind;
    std::string prefix;
  } cases[] = {
      {"q1ZKVLKqrq0FAA", K::Protocol, "fastAssetCtxs base64 decode failed: "},      // padding removed
      {"q1ZKVLKqrq0FAA==\n", K::Protocol, "fastAssetCtxs base64 decode failed: "},  // line break
      {"q1ZKVLKqrq0FAB==", K::Protocol, "fastAssetCtxs base64 decode failed: "},    // non-canonical end
      {"q1Z*VLKqrq0FAA==", K::Protocol, "fastAssetCtxs base64 decode failed: "},
      {"+w8A", K::Protocol, "fastAssetCtxs deflate decode failed: "},  // inflates to the byte FF
      {"/w==", K::Protocol, "fastAssetCtxs deflate decode failed: "},  // not a DEFLATE stream
      {"q1ZKVLKqrq0FAA==", K::Json, ""},                               // {"a":{}} is fine...
  };
  for (const auto& c : cases) {
    auto r = fac::decode_fast_asset_ctxs_payload(c.input);
    // The row marked Json is the one that decodes: its market "a" has an empty context, so markPx
    // is none.
    if (c.kind == K::Json) {
      ASSERT_TRUE(r) << r.error().debug();
      EXPECT_TRUE(r->at("a").markPx == std::nullopt);
      continue;
    }
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().kind(), c.kind) << c.input;
    // Only the start is compared, which names the stage that failed; the reason after it may come
    // from the library.
    EXPECT_TRUE(r.error().get_if<hl_common::error::Protocol>()->text.starts_with(c.prefix)) << r.error().debug();
  }
  // The last input is an object, but its context is a number, so it fails inside the map; the
  // others are not objects at all.
  for (const char* data : {"null", "true", "1", "[]", R"({"BTC":1})"}) {
    auto r = fac::decode_fast_asset_ctxs_value(fast_jv(data));
    ASSERT_FALSE(r) << data;
    EXPECT_EQ(r.error().kind(), K::Json) << data;
  }
}

TEST(FastAssetCtxs, InflatedSizeIsCapped) {
  // 64 MiB of spaces packs into about 87 KB of text; inflating stops at the cap.
  auto bomb = compressed_spaces(64u << 20);
  // Shows that the input itself is small, so the refusal below depends on the inflated size.
  ASSERT_LT(bomb.size(), 200'000u);
  auto r = fac::decode_fast_asset_ctxs_payload(bomb);
  ASSERT_FALSE(r);
  // The default cap, 8u << 20, is the 8388608 named in the message.
  EXPECT_EQ(r.error().debug(),
            R"(Protocol("fastAssetCtxs deflate decode failed: inflated size exceeds 8388608 bytes"))");
  // 5000 bytes exceed the cap of 4096 passed here but not the default. The Protocol kind tells the
  // cap from the Json failure the same spaces would otherwise give.
  auto small = fac::decode_fast_asset_ctxs_payload(compressed_spaces(5000), 4096);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().kind(), hl_common::error::Error::Kind::Protocol);
}

}  // namespace
