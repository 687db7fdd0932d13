/*
 * Turns the symbols around each built-in font and picture into a byte span, without copying.
 * QV_EMBEDDED declares a blob's start and end symbols and defines a file-local helper that spans
 * them; the functions in qv::embedded return those spans.
 */
#include "ui/style/embedded.h"

// Each blob lies between two symbols that the generated sources of qv_embed define.
#define QV_EMBEDDED(symbol)                                                        \
  extern "C" const std::uint8_t symbol[];                                          \
  extern "C" const std::uint8_t symbol##_end[];                                    \
  namespace {                                                                      \
  std::span<const std::uint8_t> symbol##_span() {                                 \
    return {symbol, static_cast<std::size_t>(symbol##_end - symbol)};              \
  }                                                                                \
  }

// This line, for one, declares qv_font_regular and qv_font_regular_end and defines
// qv_font_regular_span(). The length is the distance between the two addresses, so a blob missing
// either symbol fails at link time.
QV_EMBEDDED(qv_font_regular)
QV_EMBEDDED(qv_font_medium)
QV_EMBEDDED(qv_font_bold)
QV_EMBEDDED(qv_font_icons)
QV_EMBEDDED(qv_font_symbols)
QV_EMBEDDED(qv_image_quorveline)
QV_EMBEDDED(qv_image_avatars)
QV_EMBEDDED(qv_image_twilight)
QV_EMBEDDED(qv_image_tv)

namespace qv::embedded {

std::span<const std::uint8_t> font_regular() { return qv_font_regular_span(); }
std::span<const std::uint8_t> font_medium() { return qv_font_medium_span(); }
std::span<const std::uint8_t> font_bold() { return qv_font_bold_span(); }
std::span<const std::uint8_t> font_icons() { return qv_font_icons_span(); }
std::span<const std::uint8_t> font_symbols() { return qv_font_symbols_span(); }
std::span<const std::uint8_t> image_quorveline() { return qv_image_quorveline_span(); }
std::span<const std::uint8_t> image_avatars() { return qv_image_avatars_span(); }
std::span<const std::uint8_t> image_twilight() { return qv_image_twilight_span(); }
std::span<const std::uint8_t> image_tv() { return qv_image_tv_span(); }

}  // namespace qv::embedded
