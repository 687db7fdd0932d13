// DTLS 1.2 for a browser session, over OpenSSL with memory BIOs: datagrams in, datagrams out.
//
// Each session makes its own ECDSA P-256 certificate (browsers refuse Ed25519 here); its
// SHA-256 fingerprint goes into our answer, and the browser checks it. We take the client
// role (a=setup:active). The browser's certificate must match the fingerprint of the offer
// it signed: otherwise the handshake counts as failed and the session ends, since anyone who
// could reach the socket could otherwise stand in for the browser.
//
// The handshake also offers SRTP protection profiles (use_srtp), so media keys come from it.
//
// `role` lets the tests (and the bench) play the browser's side with the same code.
//
// Thread-safety: one DtlsEndpoint belongs to one session; a DtlsCertificate may be shared.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "crypto/secret_buffer.h"
#include "net/rtc/srtp_session.h"
#include "platform/bytes.h"
#include "platform/result.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct bio_st BIO;

namespace qv {

inline constexpr std::string_view kCertificateMismatch =
    "The browser's certificate does not match its offer";

// The largest DTLS datagram we send.
inline constexpr std::size_t kDtlsMtu = 1200;

class DtlsCertificate {
 public:
  static Result<std::shared_ptr<DtlsCertificate>> generate();
  ~DtlsCertificate();
  DtlsCertificate(const DtlsCertificate&) = delete;
  DtlsCertificate& operator=(const DtlsCertificate&) = delete;

  const ByteArray<32>& fingerprint() const { return fingerprint_; }
  X509* certificate() const { return certificate_; }
  EVP_PKEY* key() const { return key_; }

 private:
  DtlsCertificate() = default;
  X509* certificate_ = nullptr;
  EVP_PKEY* key_ = nullptr;
  ByteArray<32> fingerprint_{};
};

enum class DtlsRole { Client, Server };

// The media protection a finished handshake negotiated, with its exported keying material.
struct DtlsSrtpKeys {
  SrtpProfile profile;
  SecretBuffer material;
};

class DtlsEndpoint {
 public:
  // `peer_fingerprint`: the SHA-256 the peer's certificate must have.
  static Result<std::unique_ptr<DtlsEndpoint>> create(std::shared_ptr<DtlsCertificate> own,
                                                      const ByteArray<32>& peer_fingerprint,
                                                      DtlsRole role);
  ~DtlsEndpoint();
  DtlsEndpoint(const DtlsEndpoint&) = delete;
  DtlsEndpoint& operator=(const DtlsEndpoint&) = delete;

  // A client sends its first flight (take it with take_outgoing).
  Status start();

  // One received DTLS datagram. Handshake failures and a mismatching peer certificate are
  // errors; a record that does not decrypt is dropped silently by the DTLS layer itself.
  Status on_datagram(ByteSpan datagram);

  // Retransmits a lost flight when its timer is due.
  Status on_timer();
  // How long until on_timer should run; nothing when no timer is armed.
  std::optional<std::chrono::microseconds> timer() const;

  // Application data, once connected. Fails when the connection is gone.
  Status send(ByteSpan data);

  // Once connected: the SRTP profile both sides chose and its keys, or nothing when the peer
  // negotiated no media protection (its media then stays off).
  std::optional<DtlsSrtpKeys> srtp_keys() const;

  bool connected() const { return connected_; }
  bool closed() const { return closed_; }

  std::vector<Bytes> take_outgoing() { return std::exchange(outgoing_, {}); }
  std::vector<Bytes> take_received() { return std::exchange(received_, {}); }

 private:
  DtlsEndpoint() = default;
  Status advance();
  void read_all();

  std::shared_ptr<DtlsCertificate> own_;
  ByteArray<32> peer_fingerprint_{};
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;  // owned by ssl_
  bool connected_ = false;
  bool closed_ = false;
  bool failed_ = false;
  std::vector<Bytes> outgoing_;
  std::vector<Bytes> received_;

  friend int dtls_bio_write(BIO*, const char*, int);
};

}  // namespace qv
