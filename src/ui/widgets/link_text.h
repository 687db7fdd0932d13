// Message text with links: the distinct links of a text, and a wrapped paragraph painted with
// its links in their own colour and underlined, with where each link landed so a click can
// find it.
//
// Thread-safety: collect_links is pure; paint_link_text appends to a toolkit draw list
// (interface thread).
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "model/community.h"  // Rgba
#include "ui/shell/pane_geometry.h"  // Box

struct ImDrawList;
struct ImFont;

namespace qv {

// A link's bytes within its text.
struct LinkRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  friend bool operator==(const LinkRange&, const LinkRange&) = default;
};

// The links of one word, as the channel views' link finder gives them (ranges within the word).
using LinkFinder = std::function<std::vector<LinkRange>(std::string_view word)>;

// The distinct links of `text`, at most 5, in order of first appearance, as ranges within the
// text. Words are split at Unicode white space; each word is given to `find` in turn, and a link
// whose text was already taken gives nothing.
std::vector<LinkRange> collect_links(std::string_view text, const LinkFinder& find);

struct LinkHit {
  std::size_t link = 0;  // index into the ranges given
  Box box;
};

// Paints `text` wrapped at `wrap_width` from `origin` (x, y), the bytes of `links` (ascending,
// not overlapping) in `link_colour` with an underline. Returns the painted height; `hits`, when
// given, receives a box per painted piece of a link.
float paint_link_text(ImDrawList& draw, float x, float y, float wrap_width, std::string_view text,
                      const std::vector<LinkRange>& links, ImFont* font, float size, Rgba colour,
                      Rgba link_colour, std::vector<LinkHit>* hits = nullptr);

}  // namespace qv
