#include "ui/style/fonts.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "imgui.h"
#include "ui/style/embedded.h"
#include "ui/style/icon_table.h"
#include "ui/style/theme.h"

namespace qv {

namespace {

static_assert(sizeof(ImWchar) == 4, "the toolkit must be built with 32-bit characters");

// Every size some part of the interface names, per family.
constexpr std::array<float, 8> kRegularSizes{11, 12, 13, 14, 15, 16, 17, 18};
constexpr std::array<float, 9> kMediumSizes{9, 11, 12, 13, 14, 15, 16, 17, 18};
constexpr std::array<float, 13> kBoldSizes{9, 11, 12, 13, 14, 15, 16, 17, 18, 20, 21, 22, 29};
constexpr std::array<float, 12> kIconSizes{11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};

constexpr ImWchar kTextRanges[] = {
    0x0020, 0x00FF,  // Basic Latin, Latin-1 (the middle dot, ×, the accented letters)
    0x0100, 0x017F,  // Latin Extended-A
    0x2010, 0x2027,  // dashes, typographic quotes, bullet, ellipsis
    0x2030, 0x203A,  // per mille, primes, angle quotes
    0x20AC, 0x20AC,  // euro sign
    0x2122, 0x2122,  // trade mark
    0x2190, 0x2193,  // arrows
    0x2212, 0x2212,  // minus sign
    0,
};

// What the symbol font adds to every text font: the reaction emoji, hearts and sparkles, and
// the arrows and shapes DM Sans has no glyph for. Glyphs a text font has are never replaced.
constexpr ImWchar kSymbolRanges[] = {
    0x2190, 0x21FF, 0x2300, 0x23FF, 0x25A0, 0x25FF, 0x2600, 0x27BF,
    0x1F389, 0x1F389,  // party popper
    0x1F440, 0x1F440,  // eyes
    0x1F44B, 0x1F44D,  // waving hand .. thumbs up
    0x1F49C, 0x1F49C,  // purple heart
    0x1F525, 0x1F525,  // fire
    0x1F602, 0x1F602,  // tears of joy
    0x1F60E, 0x1F60E,  // sunglasses
    0x1F64C, 0x1F64C,  // raising hands
    0x1F680, 0x1F680,  // rocket
    0,
};

// One range per icon of the table (the table is sorted by number, not by code point; ranges
// need no order).
const ImWchar* icon_ranges() {
  static const auto ranges = [] {
    std::array<ImWchar, kIconTable.size() * 2 + 1> out{};
    for (std::size_t i = 0; i < kIconTable.size(); ++i) {
      out[2 * i] = out[2 * i + 1] = static_cast<ImWchar>(kIconTable[i].code_point);
    }
    return out;
  }();
  return ranges.data();
}

FontSet g_fonts;
bool g_registered = false;

ImFont* add_font(ImFontAtlas& atlas, std::span<const std::uint8_t> data, float size,
                 const ImWchar* ranges, bool merge) {
  ImFontConfig config;
  // The data is built in and outlives the atlas: the atlas must not free it.
  config.FontDataOwnedByAtlas = false;
  config.MergeMode = merge;
  config.OversampleH = 1;
  config.OversampleV = 1;
  return atlas.AddFontFromMemoryTTF(const_cast<std::uint8_t*>(data.data()),
                                    static_cast<int>(data.size()), size, &config, ranges);
}

}  // namespace

std::span<const float> baked_sizes(FontFamily family) {
  switch (family) {
    case FontFamily::Regular: return kRegularSizes;
    case FontFamily::Medium: return kMediumSizes;
    case FontFamily::Bold: return kBoldSizes;
    case FontFamily::Icons: return kIconSizes;
  }
  return {};
}

ImFont* FontSet::get(FontFamily family, float size) const {
  const auto& baked = families_[static_cast<int>(family)];
  const Baked* best = nullptr;
  for (const Baked& entry : baked) {
    if (best == nullptr || std::fabs(entry.size - size) < std::fabs(best->size - size)) {
      best = &entry;
    }
  }
  return best != nullptr ? best->font : nullptr;
}

Result<const FontSet*> register_fonts(ImFontAtlas& atlas) {
  atlas.Clear();
  FontSet fonts;
  // The body font goes first: the toolkit's default font is the atlas's first.
  const std::array<std::pair<FontFamily, std::span<const std::uint8_t>>, 3> text_families = {{
      {FontFamily::Regular, embedded::font_regular()},
      {FontFamily::Medium, embedded::font_medium()},
      {FontFamily::Bold, embedded::font_bold()},
  }};
  auto add_text_font = [&](FontFamily family, std::span<const std::uint8_t> data, float size) {
    ImFont* font = add_font(atlas, data, size, kTextRanges, false);
    add_font(atlas, embedded::font_symbols(), size, kSymbolRanges, true);
    fonts.families_[static_cast<int>(family)].push_back({size, font});
    return font;
  };
  fonts.body_ = add_text_font(FontFamily::Regular, embedded::font_regular(), kBodySize);
  for (const auto& [family, data] : text_families) {
    for (float size : baked_sizes(family)) {
      if (family == FontFamily::Regular && size == kBodySize) continue;
      add_text_font(family, data, size);
    }
  }
  for (float size : kIconSizes) {
    ImFont* font = add_font(atlas, embedded::font_icons(), size, icon_ranges(), false);
    fonts.families_[static_cast<int>(FontFamily::Icons)].push_back({size, font});
  }
  for (auto& family : fonts.families_) {
    std::sort(family.begin(), family.end(),
              [](const FontSet::Baked& a, const FontSet::Baked& b) { return a.size < b.size; });
  }
  if (!atlas.Build()) return fail("The built-in fonts could not be prepared");
  g_fonts = std::move(fonts);
  g_registered = true;
  return &g_fonts;
}

const FontSet* registered_fonts() { return g_registered ? &g_fonts : nullptr; }

ImFont* font_medium(float size) { return g_fonts.get(FontFamily::Medium, size); }
ImFont* font_bold(float size) { return g_fonts.get(FontFamily::Bold, size); }

}  // namespace qv
