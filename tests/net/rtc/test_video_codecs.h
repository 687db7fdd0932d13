// Our side of a browser test's video, in the codec the browser's link took: an encoder whose
// packets carry the payload, the key-frame mark and the codec, and a decoder that tells the
// colour the browser drew.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "media/video/h264_decoder.h"
#include "media/video/h264_encoder.h"
#include "media/video/vp8/vp8_decoder.h"
#include "media/video/vp8/vp8_encoder.h"
#include "model/media_packets.h"
#include "platform/bytes.h"

namespace qv::test {

class TestVideoEncoder {
 public:
  // Pictures of `width` × `height` (VP8 is made for that size; H.264 takes any).
  TestVideoEncoder(bool vp8, std::uint32_t width, std::uint32_t height) : vp8_(vp8) {
    if (vp8_) {
      vp8_encoder_.emplace(*Vp8Encoder::create(width, height, 2));
    } else {
      h264_encoder_.emplace(*H264Encoder::create(H264Settings{2, false, 1}));
    }
  }

  // The packet `picture` encoded to (`key` asks for a key frame), or none when the encoder gave
  // nothing.
  std::optional<VideoPacket> encode(const I420Picture& picture, std::int64_t ms, bool key) {
    VideoPacket packet;
    packet.vp8 = vp8_;
    if (vp8_) {
      auto out = vp8_encoder_->encode(picture, ms, key);
      if (!out || !*out) return std::nullopt;
      packet.payload = std::move((*out)->data);
      packet.keyframe = (*out)->keyframe;
    } else {
      if (key) h264_encoder_->force_intra();
      auto out = h264_encoder_->encode(picture, ms);
      if (!out || !*out) return std::nullopt;
      packet.payload = std::move((*out)->data);
      packet.keyframe = (*out)->idr;
    }
    return packet;
  }

 private:
  bool vp8_;
  std::optional<H264Encoder> h264_encoder_;
  std::optional<Vp8Encoder> vp8_encoder_;
};

class TestVideoDecoder {
 public:
  explicit TestVideoDecoder(bool vp8) : vp8_(vp8) {
    if (vp8_) {
      vp8_decoder_.emplace(*Vp8Decoder::create());
    } else {
      h264_decoder_.emplace(*H264Decoder::create());
    }
  }

  // The decoded picture's mean Cr (V) over rows 1/8 to 1/4 of its height and columns 1/8 to
  // 1/2 of its width, or nothing when no picture came out.
  std::optional<double> mean_cr(ByteSpan frame) {
    auto planes = vp8_ ? vp8_decoder_->decode(frame) : h264_decoder_->decode(frame);
    if (!planes || !*planes) return std::nullopt;
    const DecodedPlanes& p = **planes;
    double sum = 0;
    int count = 0;
    for (std::uint32_t y = p.height / 8; y < p.height / 4; ++y) {
      for (std::uint32_t x = p.width / 8; x < p.width / 2; ++x) {
        sum += p.v.data[y * p.v.stride + x];
        ++count;
      }
    }
    return count > 0 ? sum / count : 0;
  }

 private:
  bool vp8_;
  std::optional<H264Decoder> h264_decoder_;
  std::optional<Vp8Decoder> vp8_decoder_;
};

}  // namespace qv::test
