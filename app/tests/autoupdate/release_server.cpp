/*
 * Builds the signing keys and the local server that the update tests download from. The
 * constructor writes a certificate if TLS is wanted, binds a port, starts the accept loop on its
 * own thread and waits for one answered request. From then on tests change routes_ through serve()
 * while request handlers read it and count hits_, all under mutex_. Set-up steps that fail are
 * reported through check().
 */
#include "release_server.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>

#include "kelmora_common/error.hpp"

namespace kelmora::autoupdate::testing {
namespace {

void check(bool ok, const char* what) {
  if (!ok) kelmora_common::fatal(std::string("test server set-up: ") + what);
}

// A self-signed certificate for 127.0.0.1, with its key, as PEM files.
void write_certificate(const std::filesystem::path& cert, const std::filesystem::path& key) {
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  check(pkey, "key");
  X509* x = X509_new();
  // The field counts from zero, so 2 means X.509 v3, the version that allows the extensions added
  // below.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
  X509_set_pubkey(x, pkey);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  // Clients match an IP address against the alternative name. CA:TRUE lets the certificate serve
  // as its own trusted root.
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext, "extension");
    X509_add_ext(x, ext, -1);
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers all the fields set above.
  check(X509_sign(x, pkey, EVP_sha256()) > 0, "sign");
  FILE* f = std::fopen(cert.c_str(), "w");
  PEM_write_X509(f, x);
  std::fclose(f);
  f = std::fopen(key.c_str(), "w");
  // No cipher is given, so the key is stored unencrypted and the server can load it without a
  // password.
  PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(x);
  EVP_PKEY_free(pkey);
}

}  // namespace

struct SigningKey::Impl {
  EVP_PKEY* key = nullptr;
};

SigningKey::SigningKey() : impl_(std::make_unique<Impl>()) {
  impl_->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  check(impl_->key, "ed25519 key");
}

SigningKey::~SigningKey() {
  EVP_PKEY_free(impl_->key);
}

std::string SigningKey::public_key() const {
  unsigned char raw[32];
  std::size_t len = sizeof raw;
  check(EVP_PKEY_get_raw_public_key(impl_->key, raw, &len) == 1, "raw key");
  // 32 raw bytes become 44 base64 characters and a closing zero byte, which fits in 64; n leaves
  // out the zero.
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, raw, static_cast<int>(len));
  return std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n));
}

std::string SigningKey::sign(std::string_view data) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[64];
  std::size_t len = sizeof sig;
  // Ed25519 does its own hashing, so no digest is named and the data is signed in a single call.
  // The result is 64 raw bytes, not base64.
  check(EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, impl_->key) == 1, "sign init");
  check(EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()) == 1,
        "sign");
  EVP_MD_CTX_free(ctx);
  return std::string(reinterpret_cast<char*>(sig), len);
}

ReleaseServer::ReleaseServer(bool tls, const std::filesystem::path& dir) {
  if (tls) {
    ca_file_ = dir / "server-cert.pem";
    auto key = dir / "server-key.pem";
    write_certificate(ca_file_, key);
    server_ = std::make_unique<httplib::SSLServer>(ca_file_.c_str(), key.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // Runs on the server's threads, not the test's. The route is copied under the lock, so a later
  // serve() cannot change an answer being built. Hits are counted before the lookup, so paths that
  // get a 404 count too.
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::optional<Route> route;
    {
      std::lock_guard lock(mutex_);
      ++hits_[req.path];
      if (auto it = routes_.find(req.path); it != routes_.end()) route = it->second;
    }
    hit_.notify_all();
    if (!route) {
      res.status = 404;
      return;
    }
    // The content providers below run after this handler has returned, so they share ownership of
    // the body instead of pointing into route.
    auto body = std::make_shared<std::string>(route->body);
    switch (route->how) {
      case Body::Whole:
        res.set_content(*body, "application/octet-stream");
        break;
      case Body::Chunked:
        res.set_chunked_content_provider(
            "application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
              // On the first call offset is 0 and the whole body goes out; on the next it equals
              // the size, and done() ends the stream.
              if (offset < body->size()) {
                sink.write(body->data() + offset, body->size() - offset);
              } else {
                sink.done();
              }
              return true;
            });
        break;
      case Body::Redirect:
        res.set_redirect(*body);
        break;
      case Body::Truncated:
        res.set_content_provider(body->size() * 2, "application/octet-stream",
                                 [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   if (offset >= body->size()) return false;  // drop the connection
                                   sink.write(body->data() + offset, body->size() - offset);
                                   return true;
                                 });
        break;
    }
  });
  int port = server_->bind_to_any_port("127.0.0.1");
  check(port > 0, "bind");
  base_ = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
  // bind_to_any_port already listens: requests wait in the backlog until the loop runs.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // One answered request proves the accept loop runs, so stop() can end it later.
  if (tls) {
    httplib::SSLClient client("127.0.0.1", port);
    // The certificate is self-signed and this client was not given it; the request only tests that
    // the loop answers.
    client.enable_server_certificate_verification(false);
    check(static_cast<bool>(client.Get("/__ready")), "first request");
  } else {
    httplib::Client client("127.0.0.1", port);
    check(static_cast<bool>(client.Get("/__ready")), "first request");
  }
}

ReleaseServer::~ReleaseServer() {
  server_->stop();
  // The thread runs inside server_, so it must end before the members go. Destroying a std::thread
  // that is still joinable would terminate the program.
  thread_.join();
}

std::string ReleaseServer::url(std::string_view path) const {
  return base_ + std::string(path);
}

void ReleaseServer::serve(const std::string& path, std::string body, Body how) {
  std::lock_guard lock(mutex_);
  routes_[path] = Route{std::move(body), how};
}

int ReleaseServer::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

bool ReleaseServer::wait_for_hits(const std::string& path, int count) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before the first wait, so hits that came earlier count. The result is
  // false if the time runs out first.
  return hit_.wait_for(lock, std::chrono::seconds(20), [&] {
    auto it = hits_.find(path);
    return it != hits_.end() && it->second >= count;
  });
}

}  // namespace kelmora::autoupdate::testing
