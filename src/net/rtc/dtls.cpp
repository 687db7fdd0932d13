/*
 * Runs a DTLS handshake and its data stream without touching a socket. on_datagram feeds bytes
 * into a memory BIO and calls advance, which drives the handshake, compares the peer's fingerprint
 * and then reads application data. What OpenSSL writes lands in outgoing_, so the caller has to
 * collect take_outgoing after start, on_datagram, on_timer and send. failed_ and closed_ are never
 * reset: an endpoint that reaches either is finished.
 */
#include "net/rtc/dtls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "crypto/constant_time.h"
#include "net/rtc/srtp_session.h"

namespace qv {

namespace {

constexpr char kCipherList[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305";
constexpr int kCertificateDays = 30;
constexpr char kSrtpProfiles[] = "SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80";

// Reports the oldest queued OpenSSL error and empties the queue, so that a later call on this
// thread does not pick up a stale reason. With nothing queued it returns `what` alone.
std::string openssl_reason(std::string_view what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(what);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return std::string(what) + ": " + text;
}

}  // namespace

// The outgoing side of a session's DTLS is a BIO of ours that keeps each write as one
// datagram: OpenSSL writes one datagram's records at a time, and a plain memory BIO would run
// a whole flight together.
int dtls_bio_write(BIO* bio, const char* data, int length) {
  auto* endpoint = static_cast<DtlsEndpoint*>(BIO_get_data(bio));
  // The data pointer is the endpoint that create attached; it is null before that and after
  // dtls_bio_destroy, and a write is then refused.
  if (endpoint == nullptr || length < 0) return -1;
  endpoint->outgoing_.emplace_back(data, data + length);
  return length;
}

namespace {

long dtls_bio_ctrl(BIO*, int command, long, void*) {
  // OpenSSL flushes after writing a flight and takes a 0 there as a failed write. The MTU queries
  // get our own limit, as this BIO has no socket to ask.
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_DGRAM_QUERY_MTU:
    case BIO_CTRL_DGRAM_GET_FALLBACK_MTU:
      return static_cast<long>(kDtlsMtu);
    default:
      return 0;
  }
}

int dtls_bio_create(BIO* bio) {
  // OpenSSL refuses to write to a BIO that is not marked as initialised.
  BIO_set_init(bio, 1);
  return 1;
}

int dtls_bio_destroy(BIO* bio) {
  BIO_set_data(bio, nullptr);
  return 1;
}

BIO_METHOD* outgoing_bio_method() {
  // Built on first use and shared by the endpoints; the static's initialiser runs once even when
  // threads arrive together.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quorveline dtls");
    BIO_meth_set_write(m, dtls_bio_write);
    BIO_meth_set_ctrl(m, dtls_bio_ctrl);
    BIO_meth_set_create(m, dtls_bio_create);
    BIO_meth_set_destroy(m, dtls_bio_destroy);
    return m;
  }();
  return method;
}

int accept_any_certificate(int, X509_STORE_CTX*) {
  // Browsers present self-signed certificates: what vouches for one is the fingerprint in
  // the signed offer, checked once the handshake is done.
  return 1;
}

}  // namespace

Result<std::shared_ptr<DtlsCertificate>> DtlsCertificate::generate() {
  std::shared_ptr<DtlsCertificate> out(new DtlsCertificate());
  // Key and certificate are stored in `out` as soon as they exist, so an early return frees them
  // through the destructor.
  out->key_ = EVP_EC_gen("P-256");
  if (out->key_ == nullptr) return fail(openssl_reason("Could not make a DTLS key"));
  X509* x = X509_new();
  out->certificate_ = x;
  if (x == nullptr) return fail(openssl_reason("Could not make a DTLS certificate"));
  std::uint64_t serial = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) != 1) {
    return fail(openssl_reason("Could not make a DTLS certificate"));
  }
  // The field counts from zero: 2 means X.509 version 3.
  X509_set_version(x, 2);
  // The shift clears the top bit, so the serial fits in 63 bits.
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(x), serial >> 1);
  // Valid from a day ago, so that a peer whose clock runs behind does not see a certificate from
  // the future.
  X509_gmtime_adj(X509_getm_notBefore(x), -86400);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400L * kCertificateDays);
  X509_set_pubkey(x, out->key_);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("quorveline"), -1, -1, 0);
  // Issuer equals subject, as the certificate is self-signed. It has to be set before X509_sign,
  // whose signature covers it.
  X509_set_issuer_name(x, name);
  if (X509_sign(x, out->key_, EVP_sha256()) == 0) {
    return fail(openssl_reason("Could not sign the DTLS certificate"));
  }
  unsigned int length = 0;
  // The digest covers the whole certificate, signature included, so it can only be taken after
  // signing.
  X509_digest(x, EVP_sha256(), out->fingerprint_.data(), &length);
  return out;
}

DtlsCertificate::~DtlsCertificate() {
  X509_free(certificate_);
  EVP_PKEY_free(key_);
}

Result<std::unique_ptr<DtlsEndpoint>> DtlsEndpoint::create(std::shared_ptr<DtlsCertificate> own,
                                                           const ByteArray<32>& peer_fingerprint,
                                                           DtlsRole role) {
  std::unique_ptr<DtlsEndpoint> out(new DtlsEndpoint());
  out->own_ = std::move(own);
  out->peer_fingerprint_ = peer_fingerprint;
  out->context_ = SSL_CTX_new(DTLS_method());
  if (out->context_ == nullptr) return fail(openssl_reason("Could not start DTLS"));
  SSL_CTX* ctx = out->context_;
  SSL_CTX_set_min_proto_version(ctx, DTLS1_2_VERSION);
  if (SSL_CTX_use_certificate(ctx, out->own_->certificate()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, out->own_->key()) != 1 ||
      SSL_CTX_set_cipher_list(ctx, kCipherList) != 1) {
    return fail(openssl_reason("Could not start DTLS"));
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                     accept_any_certificate);
  SSL_CTX_set_options(ctx, SSL_OP_NO_QUERY_MTU);
  // Media keys come out of this handshake. GCM first: it costs a third of the CPU of
  // AES-CM with HMAC-SHA1 per packet. (This call returns 0 on success.)
  if (SSL_CTX_set_tlsext_use_srtp(ctx, kSrtpProfiles) != 0) {
    return fail(openssl_reason("Could not start DTLS"));
  }
  out->ssl_ = SSL_new(ctx);
  if (out->ssl_ == nullptr) return fail(openssl_reason("Could not start DTLS"));
  out->in_ = BIO_new(BIO_s_mem());
  // An empty BIO has to read as "try again later" (-1); an end of file would look like a lost
  // connection between datagrams.
  BIO_set_mem_eof_return(out->in_, -1);
  BIO* outgoing = BIO_new(outgoing_bio_method());
  // The BIO keeps a raw pointer, so the endpoint must stay at this address for as long as ssl_
  // lives; it is heap-allocated and cannot be copied.
  BIO_set_data(outgoing, out.get());
  // From here ssl_ owns both BIOs, and SSL_free in the destructor releases them.
  SSL_set_bio(out->ssl_, out->in_, outgoing);
  SSL_set_mtu(out->ssl_, kDtlsMtu);
  if (role == DtlsRole::Client) {
    SSL_set_connect_state(out->ssl_);
  } else {
    SSL_set_accept_state(out->ssl_);
  }
  return out;
}

DtlsEndpoint::~DtlsEndpoint() {
  SSL_free(ssl_);
  SSL_CTX_free(context_);
}

Status DtlsEndpoint::start() { return advance(); }

std::optional<DtlsSrtpKeys> DtlsEndpoint::srtp_keys() const {
  // connected_ is set only after the fingerprint matched, so no keys are given out for a peer that
  // was not checked.
  if (!connected_) return std::nullopt;
  const SRTP_PROTECTION_PROFILE* selected = SSL_get_selected_srtp_profile(ssl_);
  if (selected == nullptr) return std::nullopt;
  const auto profile = srtp_profile_from_id(static_cast<std::uint16_t>(selected->id));
  if (!profile) return std::nullopt;
  DtlsSrtpKeys keys{*profile, SecretBuffer(srtp_keying_material_bytes(*profile))};
  if (SSL_export_keying_material(ssl_, keys.material.data(), keys.material.size(),
                                 kSrtpExporterLabel.data(), kSrtpExporterLabel.size(), nullptr,
                                 0, 0) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  return keys;
}

Status DtlsEndpoint::advance() {
  if (failed_) return fail("DTLS failed");
  if (!connected_) {
    const int result = SSL_do_handshake(ssl_);
    if (result != 1) {
      const int error = SSL_get_error(ssl_, result);
      // Waiting for the peer's next flight is the normal state during a handshake, not a failure.
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return ok();
      failed_ = true;
      return fail(openssl_reason("DTLS handshake failed"));
    }
    // This comparison is the only check of the peer's identity, as accept_any_certificate lets
    // every certificate through. The call returns a reference of our own, hence the X509_free,
    // which accepts null.
    X509* peer = SSL_get1_peer_certificate(ssl_);
    ByteArray<32> digest{};
    unsigned int length = 0;
    const bool matches = peer != nullptr &&
                         X509_digest(peer, EVP_sha256(), digest.data(), &length) == 1 &&
                         length == digest.size() &&
                         constant_time_equal(ByteSpan(digest), ByteSpan(peer_fingerprint_));
    X509_free(peer);
    if (!matches) {
      failed_ = true;
      return fail(std::string(kCertificateMismatch));
    }
    connected_ = true;
  }
  // Also reached in the call that completes the handshake, so data already buffered is not left
  // waiting for another datagram.
  read_all();
  return ok();
}

void DtlsEndpoint::read_all() {
  // A DTLS record carries at most 16384 bytes of plaintext, so one read takes a whole record.
  std::uint8_t buffer[16384];
  while (!closed_) {
    const int result = SSL_read(ssl_, buffer, sizeof buffer);
    if (result > 0) {
      received_.emplace_back(buffer, buffer + result);
      continue;
    }
    // Running out of input just ends the loop; a close notice or a fatal error also marks the
    // connection closed.
    const int error = SSL_get_error(ssl_, result);
    if (error == SSL_ERROR_ZERO_RETURN || error == SSL_ERROR_SSL ||
        error == SSL_ERROR_SYSCALL) {
      closed_ = true;
    }
    ERR_clear_error();
    return;
  }
}

Status DtlsEndpoint::on_datagram(ByteSpan datagram) {
  // Datagrams after a close are ignored, whereas after a failed handshake advance reports the
  // failure again.
  if (closed_) return ok();
  BIO_write(in_, datagram.data(), static_cast<int>(datagram.size()));
  return advance();
}

Status DtlsEndpoint::on_timer() {
  if (failed_ || closed_) return ok();
  // Only a negative result is fatal: 0 means that no timer was due, 1 that the flight was sent
  // again.
  if (DTLSv1_handle_timeout(ssl_) < 0) {
    failed_ = true;
    return fail(openssl_reason("DTLS handshake timed out"));
  }
  return ok();
}

std::optional<std::chrono::microseconds> DtlsEndpoint::timer() const {
  timeval left{};
  if (DTLSv1_get_timeout(ssl_, &left) != 1) return std::nullopt;
  // 1 s and 500000 µs left give 1500000 µs.
  return std::chrono::seconds(left.tv_sec) + std::chrono::microseconds(left.tv_usec);
}

Status DtlsEndpoint::send(ByteSpan data) {
  if (!connected_ || closed_) return fail("DTLS connection closed");
  const int result = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
  if (result <= 0) {
    // A failed write ends the connection for good: later sends stop at the check above.
    closed_ = true;
    return fail(openssl_reason("DTLS connection closed"));
  }
  return ok();
}

}  // namespace qv
