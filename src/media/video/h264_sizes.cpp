/*
 * Reads the picture size from the sequence parameter sets of an Annex B access unit and compares
 * it with a level's box. check_h264_sizes splits the unit at its start codes and hands each
 * parameter set to read_sps_size, which reads the fields in order through a BitReader. Fields have
 * variable lengths, so those before the size must be read even when their values are unused. On
 * short data BitReader returns zeros and clears ok_, which read_sps_size checks before it uses the
 * numbers.
 */
#include "media/video/h264_sizes.h"

#include <algorithm>

#include "media/video/video_level.h"

namespace qv {
namespace {

constexpr std::uint8_t kNalSps = 7;
constexpr std::uint8_t kNalSubsetSps = 15;

// Reads bits from a NAL payload, skipping emulation-prevention bytes (00 00 03).
class BitReader {
 public:
  explicit BitReader(ByteSpan data) : data_(data) {}

  bool ok() const { return ok_; }

  std::uint32_t bit() {
    if (bit_ == 0) {
      if (!next_byte()) return 0;
    }
    --bit_;
    return (current_ >> bit_) & 1u;
  }
  std::uint32_t bits(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 1) | bit();
    return value;
  }
  // Unsigned Exp-Golomb; values beyond 32 bits mark the reader failed.
  std::uint64_t ue() {
    // The bits 00101 give zeros = 2 and then 3 + binary 01 = 4. When the data runs out, ok_ ends
    // the loop and the returned value means nothing.
    int zeros = 0;
    while (ok_ && bit() == 0) {
      if (++zeros > 31) {
        ok_ = false;
        return 0;
      }
    }
    return ((std::uint64_t{1} << zeros) - 1) + bits(zeros);
  }
  std::int64_t se() {
    // Codes 1, 2, 3 and 4 stand for 1, -1, 2 and -2.
    const std::uint64_t code = ue();
    const auto magnitude = static_cast<std::int64_t>((code + 1) / 2);
    return (code & 1) ? magnitude : -magnitude;
  }

 private:
  bool next_byte() {
    if (pos_ >= data_.size()) {
      ok_ = false;
      current_ = 0;
      bit_ = 8;
      return false;
    }
    std::uint8_t byte = data_[pos_++];
    // After two zero bytes a 03 is padding, not data: 00 00 03 01 reads as 00 00 01. The zero
    // count starts again after it, and a payload that ends on the 03 marks the reader failed.
    if (zeros_ >= 2 && byte == 0x03) {
      zeros_ = 0;
      if (pos_ >= data_.size()) {
        ok_ = false;
        return false;
      }
      byte = data_[pos_++];
    }
    zeros_ = byte == 0 ? zeros_ + 1 : 0;
    current_ = byte;
    bit_ = 8;
    return true;
  }

  ByteSpan data_;
  std::size_t pos_ = 0;
  int zeros_ = 0;
  std::uint8_t current_ = 0;
  int bit_ = 0;
  bool ok_ = true;
};

// Parameter sets of these profiles carry extra fields for chroma format, bit depths and scaling
// lists. A wrong answer here would shift the reading of each later field, the size included.
bool high_profile(std::uint32_t profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83:
    case 86: case 118: case 128: case 138: case 139: case 134: case 135:
      return true;
    default:
      return false;
  }
}

void skip_scaling_list(BitReader& r, int size) {
  std::int64_t last = 8;
  std::int64_t next = 8;
  for (int j = 0; j < size && r.ok(); ++j) {
    // Once next is 0, the list has no more deltas in the stream, so nothing more may be read for
    // it. The double remainder keeps a negative sum in 0 to 255: 8 - 10 gives 254.
    if (next != 0) next = ((last + r.se()) % 256 + 256) % 256;
    last = next == 0 ? last : next;
  }
}

// 1080 becomes 1088, while 1280 stays as it is.
std::uint32_t round_up_16(std::uint32_t side) { return (side + 15) / 16 * 16; }

}  // namespace

std::optional<H264PictureSize> read_sps_size(ByteSpan sps_payload) {
  BitReader r(sps_payload);
  const std::uint32_t profile = r.bits(8);
  r.bits(16);  // constraint flags, level
  if (r.ue() > 31) return std::nullopt;  // seq_parameter_set_id
  std::uint64_t chroma_format = 1;
  if (high_profile(profile)) {
    chroma_format = r.ue();
    if (chroma_format > 3) return std::nullopt;
    if (chroma_format == 3) r.bit();  // separate colour planes
    if (r.ue() > 6 || r.ue() > 6) return std::nullopt;  // bit depths
    r.bit();  // transform bypass
    if (r.bit()) {
      // The first six lists have 16 entries and the others 64; chroma format 3 adds four of the
      // larger kind.
      const int lists = chroma_format == 3 ? 12 : 8;
      for (int i = 0; i < lists && r.ok(); ++i) {
        if (r.bit()) skip_scaling_list(r, i < 6 ? 16 : 64);
      }
    }
  }
  if (r.ue() > 12) return std::nullopt;  // log2_max_frame_num_minus4
  const std::uint64_t poc_type = r.ue();
  if (poc_type == 0) {
    if (r.ue() > 12) return std::nullopt;
  } else if (poc_type == 1) {
    r.bit();
    r.se();
    r.se();
    const std::uint64_t cycle = r.ue();
    if (cycle > 255) return std::nullopt;
    for (std::uint64_t i = 0; i < cycle && r.ok(); ++i) r.se();
  } else if (poc_type != 2) {
    return std::nullopt;
  }
  r.ue();   // max_num_ref_frames
  r.bit();  // gaps in frame_num allowed
  const std::uint64_t width_mbs = r.ue() + 1;
  const std::uint64_t height_units = r.ue() + 1;
  const std::uint32_t frame_mbs_only = r.bit();
  if (!frame_mbs_only) r.bit();
  r.bit();  // direct_8x8_inference
  std::uint64_t crop[4] = {0, 0, 0, 0};
  if (r.bit()) {
    for (std::uint64_t& side : crop) side = r.ue();
  }
  // These limits come before the narrowing to 32 bits below: the coded size is then at most 16384
  // by 32768.
  if (!r.ok() || width_mbs > 1024 || height_units > 1024) return std::nullopt;

  H264PictureSize size;
  size.coded_width = static_cast<std::uint32_t>(width_mbs * 16);
  size.coded_height = static_cast<std::uint32_t>(height_units * 16 * (2 - frame_mbs_only));
  const std::uint64_t unit_x = (chroma_format == 1 || chroma_format == 2) ? 2 : 1;
  const std::uint64_t unit_y =
      (chroma_format == 1 ? 2 : 1) * (2 - static_cast<std::uint64_t>(frame_mbs_only));
  // Crop values count in chroma units, doubled vertically for field coding. A 4:2:0 frame-only
  // stream with 68 height units has 1088 coded rows; a bottom crop of 4, in units of 2, takes away
  // 8 and leaves 1080.
  const std::uint64_t crop_x = unit_x * (crop[0] + crop[1]);
  const std::uint64_t crop_y = unit_y * (crop[2] + crop[3]);
  // A crop as large as the picture is refused, so the subtractions below can neither wrap nor give
  // 0.
  if (crop_x >= size.coded_width || crop_y >= size.coded_height) return std::nullopt;
  size.width = size.coded_width - static_cast<std::uint32_t>(crop_x);
  size.height = size.coded_height - static_cast<std::uint32_t>(crop_y);
  return size;
}

Status check_h264_sizes(ByteSpan access_unit, std::uint8_t level) {
  const LevelBox box = level_box(level);
  const auto fits = [&](const H264PictureSize& size) {
    const bool coded_fits =
        std::max(size.coded_width, size.coded_height) <= round_up_16(box.width) &&
        std::min(size.coded_width, size.coded_height) <= round_up_16(box.height);
    return coded_fits && fits_level(size.width, size.height, level);
  };
  // Walk the NAL units between start codes (00 00 01, also inside 00 00 00 01). Bytes before
  // the first start code would be read by no one here, so the frame must begin with one.
  const std::size_t n = access_unit.size();
  const bool three = n >= 3 && access_unit[0] == 0 && access_unit[1] == 0 && access_unit[2] == 1;
  const bool four = n >= 4 && access_unit[0] == 0 && access_unit[1] == 0 &&
                    access_unit[2] == 0 && access_unit[3] == 1;
  if (!three && !four) return fail("Unexpected stream resolution");
  std::size_t i = 0;
  while (i + 3 <= n) {
    if (access_unit[i] != 0 || access_unit[i + 1] != 0 || access_unit[i + 2] != 1) {
      ++i;
      continue;
    }
    const std::size_t start = i + 3;
    // The NAL unit runs up to the next start code of either length, or to the end of the data when
    // none follows.
    std::size_t end = start;
    while (end + 3 <= n && !(access_unit[end] == 0 && access_unit[end + 1] == 0 &&
                             (access_unit[end + 2] == 1 ||
                              (access_unit[end + 2] == 0 && end + 3 < n &&
                               access_unit[end + 3] == 1)))) {
      ++end;
    }
    if (end + 3 > n) end = n;
    if (start < end) {
      // The low five bits of the header byte are the type: 0x67 gives 7. Other types are passed
      // over, so a frame without a parameter set is accepted.
      const std::uint8_t type = access_unit[start] & 0x1f;
      if (type == kNalSps || type == kNalSubsetSps) {
        const auto size = read_sps_size(access_unit.subspan(start + 1, end - start - 1));
        if (!size || !fits(*size)) return fail("Unexpected stream resolution");
      }
    }
    // end is at least i + 3, so the walk moves on even past an empty unit.
    i = end;
  }
  return {};
}

}  // namespace qv
