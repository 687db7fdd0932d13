// The keys of the settings table, and the type each one holds.
//
// A setting is one record under one key (Store::get_setting, Store::set_setting in store.h);
// the table keeps no type, so every reader and writer of a key must agree on it, which is why
// the keys are named here once. Per-server keys end in the server identifier in decimal.
//
// Thread-safety: constants and pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "encoding/codec.h"
#include "model/video_quality.h"
#include "platform/bytes.h"

namespace qv::setting_key {

inline constexpr std::string_view kIdentity = "identity";             // Bytes32 (Ed25519 seed)
inline constexpr std::string_view kRtcSecret = "rtc-secret-v1";       // Bytes32 (X25519 secret)
inline constexpr std::string_view kProfile = "profile";               // Profile
inline constexpr std::string_view kPublicAddress = "public_address";  // SocketAddress
inline constexpr std::string_view kPort = "port";                     // std::uint16_t
inline constexpr std::string_view kAway = "away";                     // bool
inline constexpr std::string_view kAdaptiveVideo = "adaptive-video";  // bool
inline constexpr std::string_view kQuality = "quality";               // VideoQuality
inline constexpr std::string_view kUploadLimit = "upload-limit";      // VideoQuality
inline constexpr std::string_view kAudio = "audio";                   // AudioSettings
inline constexpr std::string_view kActive = "active";                 // std::uint64_t
inline constexpr std::string_view kReviewInvitation = "review-invitation";  // text (hand_off.h)

// "layout-42": that server's PaneLayout.
std::string layout(std::uint64_t server);
// "mail-owner-42": that server's WrappedOwnerKey.
std::string mail_owner(std::uint64_t server);
// "approve-42": never written; removed when the server is saved or deleted.
std::string approve(std::uint64_t server);
// "cursor-" and 64 lower-case hexadecimal digits: a mailbox read position, std::uint64_t.
std::string cursor(const Bytes32& position_key);

}  // namespace qv::setting_key
