// The four font families of the interface and the sizes they are baked at.
//
// The toolkit draws text from a prebuilt atlas, one font per family and size, so every size the
// interface uses is baked when the fonts are registered: "regular" (DM Sans Regular, the default
// proportional family, Body 15 being the default font), "medium", "bold" and "icons" (only the
// icons of the icon table). Each text font falls back, glyph by glyph, on a symbol font for the
// reaction emoji and the symbols DM Sans lacks.
//
// Thread-safety: interface thread only. register_fonts fills the current toolkit context's atlas
// and makes the set the one font_medium and font_bold read.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/result.h"

struct ImFont;
struct ImFontAtlas;

namespace qv {

enum class FontFamily : std::uint8_t { Regular, Medium, Bold, Icons };

class FontSet {
 public:
  // The font of `family` baked closest to `size`.
  ImFont* get(FontFamily family, float size) const;
  ImFont* body() const { return body_; }

 private:
  friend Result<const FontSet*> register_fonts(ImFontAtlas& atlas);
  struct Baked {
    float size;
    ImFont* font;
  };
  std::vector<Baked> families_[4];
  ImFont* body_ = nullptr;
};

// The sizes each family is baked at, ascending.
std::span<const float> baked_sizes(FontFamily family);

// Clears `atlas` and registers the families at every baked size. The text fonts cover Latin
// with the punctuation the interface's texts use (the euro sign, "…", "·", "’", "–"), which the
// toolkit's default ranges lack. Fails when the atlas cannot be
// built; the fonts are the program's own, so that is a fault of the build.
Result<const FontSet*> register_fonts(ImFontAtlas& atlas);

// The registered set; null before register_fonts.
const FontSet* registered_fonts();

// The family "medium" or "bold" at `size`.
ImFont* font_medium(float size);
ImFont* font_bold(float size);

}  // namespace qv
