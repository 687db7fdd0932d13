/*
 * Sets up one side of a GnuTLS handshake for QUIC and keeps the Ed25519 key the peer presented.
 * Both factories go through start(), which ties the session to this object, so that GnuTLS's
 * callbacks find their way back through from() while the handshake runs. Each check that refuses
 * the peer stores its reason in refusal_ before it returns an error, and failure() reads that
 * reason afterwards. check_completed() belongs at the end, once the protocol and peer_key_ are
 * settled.
 */
#include "net/native/tls_session.h"

#include <gnutls/abstract.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <cstring>
#include <utility>

namespace qv {
namespace {

// TLS alert numbers (RFC 8446 section 6).
constexpr std::uint8_t kAlertCertificateRequired = 116;
constexpr std::uint8_t kAlertNoApplicationProtocol = 120;

constexpr const char* kWrongKey = "The other device's key is not the one dialed";
constexpr const char* kNoKey = "The other device presented no Ed25519 key";

// The Ed25519 key inside the peer's raw public key, or nothing for any other kind of
// certificate or key.
std::optional<PublicKey> peer_ed25519_key(gnutls_session_t session) {
  // The bytes are parsed below as a bare public key, so a peer that negotiated another certificate
  // type stops here.
  if (gnutls_certificate_type_get2(session, GNUTLS_CTYPE_PEERS) != GNUTLS_CRT_RAWPK) {
    return std::nullopt;
  }
  unsigned count = 0;
  const gnutls_datum_t* certificates = gnutls_certificate_get_peers(session, &count);
  // A raw public key has no chain behind it, so anything but a single entry is refused.
  if (certificates == nullptr || count != 1) return std::nullopt;

  gnutls_pubkey_t key = nullptr;
  if (gnutls_pubkey_init(&key) < 0) return std::nullopt;
  std::optional<PublicKey> result;
  gnutls_ecc_curve_t curve = GNUTLS_ECC_CURVE_INVALID;
  gnutls_datum_t x{};
  // The export comes last because it allocates x.data: the buffer exists only when the whole
  // condition holds, and is freed inside this block.
  if (gnutls_pubkey_import(key, &certificates[0], GNUTLS_X509_FMT_DER) >= 0 &&
      gnutls_pubkey_get_pk_algorithm(key, nullptr) == GNUTLS_PK_EDDSA_ED25519 &&
      gnutls_pubkey_export_ecc_raw2(key, &curve, &x, nullptr, 0) >= 0) {
    PublicKey found;
    // The size must match before the copy, since the destination is a fixed-size array.
    if (curve == GNUTLS_ECC_CURVE_ED25519 && x.size == found.bytes.size()) {
      std::memcpy(found.bytes.data(), x.data, found.bytes.size());
      result = found;
    }
    gnutls_free(x.data);
  }
  gnutls_pubkey_deinit(key);
  return result;
}

tl::unexpected<Error> setup_failure(int code) {
  return fail(std::string("Could not set up the secure connection (") + gnutls_strerror(code) +
              ")");
}

}  // namespace

// conn_ref_ holds this object's address and the session later holds conn_ref_'s, so the object
// must stay where it was built; the factories hand it out by unique_ptr.
TlsSession::TlsSession(std::shared_ptr<const TlsIdentity> identity, std::string_view alpn)
    : identity_(std::move(identity)), alpn_(alpn) {
  conn_ref_.get_conn = &TlsSession::connection_of;
  conn_ref_.user_data = this;
}

// The session goes first: identity_ is released only after this body, so the credentials outlive
// the session using them.
TlsSession::~TlsSession() {
  if (session_ != nullptr) gnutls_deinit(session_);
}

Result<std::unique_ptr<TlsSession>> TlsSession::client(std::shared_ptr<const TlsIdentity> identity,
                                                       const PublicKey& expected_peer,
                                                       std::string_view alpn) {
  std::unique_ptr<TlsSession> tls(new TlsSession(std::move(identity), alpn));
  tls->expected_peer_ = expected_peer;
  // start() creates session_, which the ngtcp2 helper then configures, so the order is fixed.
  QV_CHECK(tls->start(GNUTLS_CLIENT));
  if (ngtcp2_crypto_gnutls_configure_client_session(tls->session_) != 0) {
    return fail("Could not set up the secure connection");
  }
  return tls;
}

Result<std::unique_ptr<TlsSession>> TlsSession::server(std::shared_ptr<const TlsIdentity> identity,
                                                       std::string_view alpn) {
  std::unique_ptr<TlsSession> tls(new TlsSession(std::move(identity), alpn));
  QV_CHECK(tls->start(GNUTLS_SERVER));
  if (ngtcp2_crypto_gnutls_configure_server_session(tls->session_) != 0) {
    return fail("Could not set up the secure connection");
  }
  // Without this request a client is not asked for a key, and peer_key_ would stay empty.
  gnutls_certificate_server_set_request(tls->session_, GNUTLS_CERT_REQUIRE);
  gnutls_handshake_set_hook_function(
      tls->session_, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_POST,
      [](gnutls_session_t session, unsigned, unsigned, unsigned, const gnutls_datum_t*) {
        return from(session)->check_client_hello();
      });
  return tls;
}

Status TlsSession::start(unsigned flags) {
  // QUIC never sends EndOfEarlyData, and nothing here resumes sessions.
  int rc = gnutls_init(
      &session_, flags | GNUTLS_ENABLE_RAWPK | GNUTLS_NO_END_OF_EARLY_DATA | GNUTLS_NO_TICKETS);
  if (rc < 0) {
    // Keeps the destructor from deinitializing a session that was not created.
    session_ = nullptr;
    return setup_failure(rc);
  }
  gnutls_session_set_ptr(session_, &conn_ref_);
  rc = gnutls_priority_set(session_, identity_->priorities());
  // Later steps run only while rc is good, so the one check after them reports the first failure.
  if (rc >= 0) {
    rc = gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, identity_->credentials());
  }
  if (rc >= 0 && !alpn_.empty()) {
    const gnutls_datum_t protocol{reinterpret_cast<unsigned char*>(alpn_.data()),
                                  static_cast<unsigned>(alpn_.size())};
    rc = gnutls_alpn_set_protocols(session_, &protocol, 1, GNUTLS_ALPN_MANDATORY);
  }
  if (rc < 0) return setup_failure(rc);
  gnutls_session_set_verify_function(
      session_, [](gnutls_session_t session) { return from(session)->verify_peer(); });
  return ok();
}

// The session pointer is the ngtcp2 reference, not the TlsSession itself, so getting back takes
// two hops.
TlsSession* TlsSession::from(gnutls_session_t session) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  return static_cast<TlsSession*>(ref->user_data);
}

// Returns null until attach() has supplied the connection.
ngtcp2_conn* TlsSession::connection_of(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<TlsSession*>(ref->user_data)->connection_;
}

// Runs inside the handshake, where a nonzero result aborts it. With no expected_peer_, as on the
// accepting side, any Ed25519 key passes; peer_key_ is set only after both tests.
int TlsSession::verify_peer() {
  std::optional<PublicKey> key = peer_ed25519_key(session_);
  if (!key) {
    refusal_ = kNoKey;
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  if (expected_peer_ && *key != *expected_peer_) {
    refusal_ = kWrongKey;
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  peer_key_ = key;
  return 0;
}

// Nothing means no protocol was agreed, which check_client_hello() treats as different from an
// empty name.
std::optional<std::string> TlsSession::negotiated_protocol() const {
  gnutls_datum_t selected{};
  if (gnutls_alpn_get_selected_protocol(session_, &selected) < 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(selected.data), selected.size);
}

std::string TlsSession::failure(std::uint8_t alert) const {
  if (!refusal_.empty()) return refusal_;
  // GnuTLS refuses a caller whose protocols we do not speak before our own check sees it.
  if (alert == kAlertNoApplicationProtocol) return "The other device does not speak " + alpn_;
  return "The secure handshake failed";
}

// A missing protocol compares unequal to every string, so a server built with an empty alpn_
// refuses callers that offer none.
int TlsSession::check_client_hello() {
  // GNUTLS_ALPN_MANDATORY already refuses a caller whose protocols we do not speak; this
  // catches the caller that offers no protocol at all.
  if (negotiated_protocol() != alpn_) {
    refusal_ = "The other device does not speak " + alpn_;
    return GNUTLS_E_NO_APPLICATION_PROTOCOL;
  }
  return 0;
}

// Here a missing protocol counts as an empty name, so a client that offered nothing passes when
// nothing was chosen.
std::optional<std::uint8_t> TlsSession::check_completed() {
  const std::optional<std::string> protocol = negotiated_protocol();
  if (protocol.value_or(std::string()) != alpn_) {
    refusal_ = alpn_.empty() ? "The other device chose a protocol we did not offer"
                             : "The other device does not speak " + alpn_;
    return kAlertNoApplicationProtocol;
  }
  if (!peer_key_) {
    refusal_ = kNoKey;
    return kAlertCertificateRequired;
  }
  return std::nullopt;
}

}  // namespace qv
