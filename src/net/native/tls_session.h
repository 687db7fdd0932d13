// TlsSession: the GnuTLS half of one QUIC connection, with the checks that make a handshake
// prove who the other device is.
//
// Both sides present their Ed25519 key (tls_identity.h) and both insist on the other's:
// - the dialing side knows whom it dials and accepts only that key;
// - the accepting side requires the caller to present a key and hands it on as the peer's key;
// - both require the one application protocol; a caller that offers none at all would slip
//   past GnuTLS's mandatory-protocol flag, so the accepting side looks at the negotiated
//   protocol itself once the ClientHello is read, and both sides look again at completion.
// A refusal fails the handshake with a TLS alert; failure() then says why in words.
//
// ngtcp2's crypto helper reaches the connection through the session's pointer, which is this
// object's ngtcp2_crypto_conn_ref; attach() supplies the connection once it exists.
//
// Thread-safety: none; the connection that owns the session uses it from one strand.
#pragma once

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/public_key.h"
#include "net/native/tls_identity.h"
#include "platform/result.h"

namespace qv {

class TlsSession {
 public:
  // Offers `alpn` (nothing when empty) and accepts only a peer presenting `expected_peer`.
  static Result<std::unique_ptr<TlsSession>> client(std::shared_ptr<const TlsIdentity> identity,
                                                    const PublicKey& expected_peer,
                                                    std::string_view alpn);
  // Requires `alpn` and a key from the caller, whichever key it is.
  static Result<std::unique_ptr<TlsSession>> server(std::shared_ptr<const TlsIdentity> identity,
                                                    std::string_view alpn);

  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  void attach(ngtcp2_conn* connection) { connection_ = connection; }
  gnutls_session_t native_handle() const { return session_; }

  // The last word before the connection is trusted: the agreed protocol is the required one
  // and the peer's key was accepted. On refusal, the TLS alert to close with (failure() says
  // why).
  std::optional<std::uint8_t> check_completed();

  // The peer's verified key, set during the handshake.
  const std::optional<PublicKey>& peer_key() const { return peer_key_; }
  // Why the handshake failed on this side, given the TLS alert it ended with.
  std::string failure(std::uint8_t alert) const;

 private:
  TlsSession(std::shared_ptr<const TlsIdentity> identity, std::string_view alpn);

  Status start(unsigned flags);
  int verify_peer();
  int check_client_hello();
  std::optional<std::string> negotiated_protocol() const;

  static TlsSession* from(gnutls_session_t session);
  static ngtcp2_conn* connection_of(ngtcp2_crypto_conn_ref* ref);

  ngtcp2_crypto_conn_ref conn_ref_{};
  std::shared_ptr<const TlsIdentity> identity_;
  gnutls_session_t session_ = nullptr;
  ngtcp2_conn* connection_ = nullptr;
  std::string alpn_;
  std::optional<PublicKey> expected_peer_;  // set on the dialing side only
  std::optional<PublicKey> peer_key_;
  std::string refusal_;
};

}  // namespace qv
