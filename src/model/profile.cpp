/*
 * Checks a profile against its limits, derives a starting one from a device key and moves profiles
 * through their record form. Reading and checking are separate steps, so a decoded profile still
 * has to pass validate().
 */
#include "model/profile.h"

#include <array>
#include <string_view>

#include "model/text_rules.h"

namespace qv {

namespace {

// The avatar index also picks the name. Raising kAvatarCount without adding names would compile
// and leave empty ones at the end.
constexpr std::array<std::string_view, kAvatarCount> kDefaultNames = {
    "Nova", "Milo", "Cleo", "Sage", "Robin", "Indigo", "Scout", "Pepper", "Sunny", "Luna", "Ash", "Pip",
};

constexpr std::size_t kMaxDisplayName = 32;
constexpr std::size_t kMaxAbout = 80;

}  // namespace

Status Profile::validate() const {
  if (!text_ok(display_name, kMaxDisplayName)) return fail("Choose a display name of 1–32 characters");
  if (avatar_index >= kAvatarCount) return fail("Invalid profile");
  if (scalar_count(about) > kMaxAbout) return fail("Invalid profile");
  if (has_control_characters(about)) return fail("Invalid profile");
  return ok();
}

Profile default_profile(const PublicKey& device_key) {
  // A first byte of 200 gives 200 % 12 = 8: "Sunny" with avatar 8.
  const std::size_t k = device_key.bytes[0] % kAvatarCount;
  return Profile{std::string(kDefaultNames[k]), static_cast<std::uint8_t>(k), {}};
}

void write_profile(RecordWriter& w, const Profile& p) {
  w.write_string(p.display_name);
  w.write_u8(p.avatar_index);
  w.write_string(p.about);
}

DecodeResult<Profile> read_profile(RecordReader& r) {
  Profile p;
  QV_TRY(p.display_name, r.read_string());
  QV_TRY(p.avatar_index, r.read_u8());
  QV_TRY(p.about, r.read_string());
  return p;
}

}  // namespace qv
