// The built-in pictures: decoding them and handing them to the renderer as textures.
//
// The pictures are part of the program (embedded.h), so one that does not decode is a fault of
// the build, not of the user's data: the callers end the program with the decoder's reason.
//
// Thread-safety: decode_image and load_app_icon are pure; load_builtin_image calls the texture
// registry, which belongs to the interface thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace qv {

// 8-bit RGBA pixels, not premultiplied, row by row from the top.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// A texture the renderer holds; 0 is none.
using TextureId = std::uintptr_t;

// Where textures come from: the window's renderer, or a stand-in in tests.
class TextureRegistry {
 public:
  virtual ~TextureRegistry() = default;
  // Uploads `image` under `name` with linear filtering and clamped edges.
  virtual TextureId upload(std::string_view name, const RgbaImage& image) = 0;
  // Replaces the pixels of a texture made by upload (a video frame into its slot).
  virtual void update(TextureId texture, const RgbaImage& image) = 0;
  // Frees a texture made by upload; 0 is ignored.
  virtual void release(TextureId texture) = 0;
};

// Decodes PNG (or another format the decoder recognises from the bytes) to RGBA.
Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes);

// The window icon, from the built-in 512 × 512 picture; ends the program if it does not decode.
RgbaImage load_app_icon();

// Decodes `bytes` and registers the picture under `name`; ends the program if it does not
// decode.
TextureId load_builtin_image(TextureRegistry& textures, std::string_view name,
                             std::span<const std::uint8_t> bytes);

}  // namespace qv
