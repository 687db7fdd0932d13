/*
 * Each request that passes the checks in on_stun renews consent, may move the selected pair and
 * yields a signed response; consent_expired later judges the time that on_stun recorded.
 */
#include "net/rtc/ice_lite.h"

#include <utility>

#include "net/rtc/stun.h"

namespace qv {

// expected_username_ is built from the member local_ufrag_, as the parameter has been moved from
// by then, so that member must stay declared before it. Ufrags "abcd" and "wxyz" give "abcd:wxyz".
IceLiteAgent::IceLiteAgent(std::string local_ufrag, std::string local_password,
                           std::string remote_ufrag)
    : local_ufrag_(std::move(local_ufrag)),
      local_password_(std::move(local_password)),
      expected_username_(local_ufrag_ + ":" + remote_ufrag) {}

Result<Bytes> IceLiteAgent::on_stun(ByteSpan datagram, const IcePath& path, Instant now) {
  QV_TRY(StunMessage message, parse_stun(datagram));
  if (message.type != kStunBindingRequest) return fail("Unexpected STUN message");
  if (!message.fingerprint_ok) return fail("STUN request without fingerprint");
  if (message.username != expected_username_) return fail("STUN request for someone else");
  if (!stun_integrity_valid(datagram, message, local_password_)) {
    return fail("Bad STUN message integrity");
  }
  last_consent_ = now;
  // A nominated pair stays until the browser nominates another; before that the latest
  // working pair is the best guess.
  if (message.use_candidate) {
    selected_ = path;
    nominated_ = true;
  } else if (!nominated_) {
    selected_ = path;
  }
  return make_binding_success(message.transaction, path.remote, local_password_);
}

bool IceLiteAgent::consent_expired(Instant now) const {
  // Before a pair is selected last_consent_ holds no real time, so that test comes first. Exactly
  // 30 seconds already counts as expired.
  return selected_.has_value() && now - last_consent_ >= kConsentTimeout;
}

}  // namespace qv
