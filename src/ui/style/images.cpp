/*
 * Decodes pictures from memory with stb_image into RgbaImage; load_app_icon and load_builtin_image
 * build on that and end the program on failure. The decoder's implementation is compiled into this
 * source.
 */
#include "ui/style/images.h"

#include <cstring>
#include <string>

#include "platform/fatal.h"
#include "ui/style/embedded.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#include "stb_image.h"

namespace qv {

Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes) {
  int width = 0, height = 0, channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width,
                                          &height, &channels, 4);
  if (pixels == nullptr) return fail(std::string("Could not decode a picture: ") + stbi_failure_reason());
  RgbaImage image;
  image.width = width;
  image.height = height;
  // Asking the decoder for 4 channels fixes four bytes a pixel whatever `channels` reports, so 512
  // × 512 gives 1048576 bytes. The copy must come before the free, which ends the life of
  // `pixels`.
  image.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
  stbi_image_free(pixels);
  return image;
}

namespace {

RgbaImage decode_or_exit(std::span<const std::uint8_t> bytes) {
  auto image = decode_image(bytes);
  if (!image) fatal_exit(image.error().message);
  return std::move(*image);
}

}  // namespace

RgbaImage load_app_icon() { return decode_or_exit(embedded::image_quorveline()); }

TextureId load_builtin_image(TextureRegistry& textures, std::string_view name,
                             std::span<const std::uint8_t> bytes) {
  return textures.upload(name, decode_or_exit(bytes));
}

}  // namespace qv
