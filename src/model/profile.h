// Profile: the public face a user shows in every server: a name, one of the built-in avatars
// and a short text about themselves.
//
// The record layout is display name (text), avatar index (one raw byte), about (text). The
// reader takes any values that fit that layout; whether they are acceptable is validate()'s
// question, asked by whoever receives a profile from outside.
//
// Thread-safety: a value type, safe to share when not mutated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/public_key.h"
#include "encoding/codec.h"
#include "platform/result.h"

namespace qv {

struct Profile {
  std::string display_name;
  std::uint8_t avatar_index = 0;
  std::string about;

  // Nothing, or the sentence shown to the user for the first rule the profile breaks.
  Status validate() const;

  friend bool operator==(const Profile&, const Profile&) = default;
};

// How many avatars ship with the program; avatar indices run from 0 to kAvatarCount - 1.
inline constexpr std::size_t kAvatarCount = 12;

// The profile a device has before its user picks one: derived from the first byte of its key,
// so a fresh device shows the same name and avatar to everyone.
Profile default_profile(const PublicKey& device_key);

void write_profile(RecordWriter& w, const Profile& p);
DecodeResult<Profile> read_profile(RecordReader& r);

template <>
struct RecordCodec<Profile> {
  static void write(RecordWriter& w, const Profile& p) { write_profile(w, p); }
  static DecodeResult<Profile> read(RecordReader& r) { return read_profile(r); }
};

}  // namespace qv
