// TlsIdentity: the device's Ed25519 key as GnuTLS credentials for QUIC handshakes.
//
// Devices know each other by their Ed25519 keys, not by names a certificate authority vouches
// for, so each side presents its key as an RFC 7250 raw public key and the other side checks
// that key itself (tls_session.h). One identity serves every connection of an endpoint, both
// the ones it dials and the ones it accepts.
//
// Thread-safety: immutable after create(); GnuTLS only reads credentials and priorities while
// sessions use them, so one identity may serve connections on any thread. It must outlive the
// sessions made with it, which is why they hold it by shared_ptr.
#pragma once

#include <gnutls/gnutls.h>

#include <memory>

#include "crypto/ed25519.h"
#include "crypto/public_key.h"
#include "platform/result.h"

namespace qv {

class TlsIdentity {
 public:
  static Result<std::shared_ptr<const TlsIdentity>> create(const SigningKey& key);

  ~TlsIdentity();
  TlsIdentity(const TlsIdentity&) = delete;
  TlsIdentity& operator=(const TlsIdentity&) = delete;

  const PublicKey& public_key() const { return public_key_; }
  gnutls_certificate_credentials_t credentials() const { return credentials_; }
  // TLS 1.3 only, the cipher suites QUIC defines, raw public keys both ways.
  gnutls_priority_t priorities() const { return priorities_; }

 private:
  TlsIdentity() = default;

  PublicKey public_key_;
  gnutls_certificate_credentials_t credentials_ = nullptr;
  gnutls_priority_t priorities_ = nullptr;
};

}  // namespace qv
