// The client's TLS checks against a loopback TLS server whose certificate no trust store knows.
#include <atomic>
#include <memory>
#include <thread>

#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <hl_common/http.hpp>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A fresh self-signed certificate for "localhost", as PEM texts.
struct SelfSigned {
  std::string cert_pem;
  std::string key_pem;
};

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

SelfSigned make_self_signed() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  SelfSigned out;
  BIO* c = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(c, cert);
  out.cert_pem = bio_text(c);
  BIO* k = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
  out.key_pem = bio_text(k);
  BIO_free(c);
  BIO_free(k);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

// Accepts connections and runs the server side of the handshake, nothing more.
class TlsServer {
 public:
  TlsServer() : ctx_(asio::ssl::context::tls_server), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    const auto pem = make_self_signed();
    ctx_.use_certificate_chain(asio::buffer(pem.cert_pem));
    ctx_.use_private_key(asio::buffer(pem.key_pem), asio::ssl::context::pem);
    thread_ = std::thread([this] {
      for (;;) {
        tcp::socket sock(io_);
        boost::system::error_code ec;
        acceptor_.accept(sock, ec);
        if (ec) return;
        asio::ssl::stream<tcp::socket> tls(std::move(sock), ctx_);
        tls.handshake(asio::ssl::stream_base::server, ec);
        ++handshakes_;
      }
    });
  }
  ~TlsServer() {
    // A blocking accept is woken by shutting the listening socket down, not by closing it.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.join();
    boost::system::error_code ec;
    acceptor_.close(ec);
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  asio::ssl::context ctx_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<int> handshakes_{0};
};

TEST(HttpTls, UnknownCertificateIsRefusedBeforeAnythingIsSent) {
  TlsServer server;
  hl_common::http::Client client;
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    const auto url = "https://" + host + ":" + std::to_string(server.port()) + "/info";
    auto r = client.post_json_blocking(url, "{}");
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().kind, hl_common::error::HttpError::Kind::NotSent) << r.error().message;
    EXPECT_NE(r.error().message.find("certificate verify failed"), std::string::npos) << r.error().message;
  }
}

}  // namespace
