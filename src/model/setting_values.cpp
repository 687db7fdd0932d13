/*
 * Converts audio settings, pane layouts and sealed owner keys to record fields and back. The
 * writers add no field names, so each reader has to take the fields in exactly the order its
 * writer put them, and a change on one side needs the same change on the other. A reader returns
 * the first field error it meets, so the caller does not get a half-filled value.
 */
#include "model/setting_values.h"

namespace qv {

void write_device_names(RecordWriter& w, std::string_view input, std::string_view output) {
  w.write_string(input);
  w.write_string(output);
}

DecodeResult<DeviceNames> read_device_names(RecordReader& r) {
  DeviceNames names;
  QV_TRY(names.input_device, r.read_string());
  QV_TRY(names.output_device, r.read_string());
  return names;
}

void write_member_volumes(RecordWriter& w, const std::map<PublicKey, float>& volumes) {
  w.write_map(
      volumes, [](RecordWriter& out, const PublicKey& key) { out.write_public_key(key); },
      [](RecordWriter& out, float volume) { out.write_f32(volume); });
}

DecodeResult<std::map<PublicKey, float>> read_member_volumes(RecordReader& r) {
  return r.read_map([](RecordReader& in) { return in.read_public_key(); },
                    [](RecordReader& in) { return in.read_f32(); });
}

void write_audio_settings(RecordWriter& w, const AudioSettings& s) {
  // The names go in directly, with no frame around the pair: input name, output name, gain, output
  // volume, member map, push-to-talk flag.
  write_device_names(w, s.input_device, s.output_device);
  w.write_f32(s.input_gain);
  w.write_f32(s.output_volume);
  write_member_volumes(w, s.member_volumes);
  w.write_bool(s.push_to_talk);
}

DecodeResult<AudioSettings> read_audio_settings(RecordReader& r) {
  AudioSettings s;
  QV_TRY(DeviceNames names, read_device_names(r));
  s.input_device = std::move(names.input_device);
  s.output_device = std::move(names.output_device);
  QV_TRY(s.input_gain, r.read_f32());
  QV_TRY(s.output_volume, r.read_f32());
  QV_TRY(s.member_volumes, read_member_volumes(r));
  QV_TRY(s.push_to_talk, r.read_bool());
  return s;
}

void write_layout(RecordWriter& w, const PaneLayout& layout) {
  // No count precedes the flags or the rectangles, which makes kPaneCount part of the stored
  // layout: six flags, then six optional rectangles. With another pane count, layouts already
  // stored would be misread.
  for (bool shown : layout.shown) w.write_bool(shown);
  for (const auto& rect : layout.rects) {
    w.write_option(rect, [](RecordWriter& out, const PaneRect& v) {
      out.write_f32(v.x);
      out.write_f32(v.y);
      out.write_f32(v.width);
      out.write_f32(v.height);
    });
  }
  // read_layout refuses an index that names no pane, so a value of 6 written here could not be
  // read back.
  w.write_varint(layout.compact_pane);
  w.write_option_u64(layout.text_channel);
  w.write_option_u64(layout.voice_channel);
}

DecodeResult<PaneLayout> read_layout(RecordReader& r) {
  PaneLayout layout;
  for (bool& shown : layout.shown) {
    QV_TRY(shown, r.read_bool());
  }
  for (auto& rect : layout.rects) {
    QV_TRY(rect, r.read_option([](RecordReader& in) -> DecodeResult<PaneRect> {
      PaneRect v;
      QV_TRY(v.x, in.read_f32());
      QV_TRY(v.y, in.read_f32());
      QV_TRY(v.width, in.read_f32());
      QV_TRY(v.height, in.read_f32());
      return v;
    }));
  }
  // Any varint form of the index is accepted, as long as the value names a pane.
  QV_TRY(layout.compact_pane, r.read_enum_index(kPaneCount));
  QV_TRY(layout.text_channel, r.read_option_u64());
  QV_TRY(layout.voice_channel, r.read_option_u64());
  return layout;
}

void write_wrapped_owner_key(RecordWriter& w, const WrappedOwnerKey& key) {
  w.write_bytes24(key.nonce);
  w.write_bytes(key.sealed);
}

// Only decodes. A successful read does not show that the sealed key opens under the nonce, since
// the authentication tag is not checked here.
DecodeResult<WrappedOwnerKey> read_wrapped_owner_key(RecordReader& r) {
  WrappedOwnerKey key;
  QV_TRY(key.nonce, r.read_bytes24());
  QV_TRY(key.sealed, r.read_bytes());
  return key;
}

}  // namespace qv
