// Setting values that are records of their own: the voice settings, one server's pane layout,
// and a server's mailbox owner key sealed under the device key. None carries a version number.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>

#include "crypto/public_key.h"
#include "encoding/codec.h"

namespace qv {

struct AudioSettings {
  std::string input_device;   // empty: the system's default microphone
  std::string output_device;  // empty: the system's default speakers
  float input_gain = 1.0f;
  float output_volume = 1.0f;
  std::map<PublicKey, float> member_volumes;  // a member without an entry plays at 1.0
  bool push_to_talk = false;

  friend bool operator==(const AudioSettings&, const AudioSettings&) = default;
};

inline constexpr std::size_t kPaneCount = 6;

// A pane's placement as fractions of the work area.
struct PaneRect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;

  friend bool operator==(const PaneRect&, const PaneRect&) = default;
};

struct PaneLayout {
  std::array<bool, kPaneCount> shown{true, true, true, true, true, false};
  std::array<std::optional<PaneRect>, kPaneCount> rects{};  // none: the pane's default geometry
  std::uint8_t compact_pane = 1;                            // 0 to 5
  std::optional<std::uint64_t> text_channel;
  std::optional<std::uint64_t> voice_channel;

  friend bool operator==(const PaneLayout&, const PaneLayout&) = default;
};

struct WrappedOwnerKey {
  Bytes24 nonce{};
  Bytes sealed;  // authentication tag included

  friend bool operator==(const WrappedOwnerKey&, const WrappedOwnerKey&) = default;
};

struct DeviceNames {
  std::string input_device;
  std::string output_device;
};

void write_device_names(RecordWriter& w, std::string_view input, std::string_view output);
DecodeResult<DeviceNames> read_device_names(RecordReader& r);
void write_member_volumes(RecordWriter& w, const std::map<PublicKey, float>& volumes);
DecodeResult<std::map<PublicKey, float>> read_member_volumes(RecordReader& r);
void write_audio_settings(RecordWriter& w, const AudioSettings& settings);
DecodeResult<AudioSettings> read_audio_settings(RecordReader& r);
void write_layout(RecordWriter& w, const PaneLayout& layout);
DecodeResult<PaneLayout> read_layout(RecordReader& r);
void write_wrapped_owner_key(RecordWriter& w, const WrappedOwnerKey& key);
DecodeResult<WrappedOwnerKey> read_wrapped_owner_key(RecordReader& r);

template <>
struct RecordCodec<AudioSettings> {
  static void write(RecordWriter& w, const AudioSettings& v) { write_audio_settings(w, v); }
  static DecodeResult<AudioSettings> read(RecordReader& r) { return read_audio_settings(r); }
};
template <>
struct RecordCodec<PaneLayout> {
  static void write(RecordWriter& w, const PaneLayout& v) { write_layout(w, v); }
  static DecodeResult<PaneLayout> read(RecordReader& r) { return read_layout(r); }
};
template <>
struct RecordCodec<WrappedOwnerKey> {
  static void write(RecordWriter& w, const WrappedOwnerKey& v) { write_wrapped_owner_key(w, v); }
  static DecodeResult<WrappedOwnerKey> read(RecordReader& r) { return read_wrapped_owner_key(r); }
};

}  // namespace qv
