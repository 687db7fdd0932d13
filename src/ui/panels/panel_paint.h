// Drawing helpers the panes' bodies share: texts placed by one edge or their centre, the
// regular family by size, an invisible hit area, hover texts and the scroll area a panel runs
// in. None of them allocates once the toolkit has warmed up.
//
// Thread-safety: interface thread, inside a frame.
#pragma once

#include <string_view>

#include "model/community.h"  // Rgba
#include "ui/shell/pane_geometry.h"

struct ImFont;

namespace qv {

// The regular proportional family at `size`.
ImFont* font_regular(float size);

// One line of text with its left edge at x, vertically centred on cy.
void text_left(ImFont* font, float size, float x, float cy, std::string_view text, Rgba colour);
// Centred on (cx, cy).
void text_centred(ImFont* font, float size, float cx, float cy, std::string_view text,
                  Rgba colour);
// With its right edge at x.
void text_right(ImFont* font, float size, float x, float cy, std::string_view text, Rgba colour);

struct Hit {
  bool clicked = false;
  bool double_clicked = false;
  bool hovered = false;
  bool held = false;
};
// An invisible item over `box` in the current window, named `id` in the current id scope. The
// cursor is left where it was.
Hit hit_area(const char* id, const Box& box);

// The text shown beside the pointer this frame.
void hover_text(std::string_view text);

// A vertical scroll area over `rect` named by `salt` within the current id scope; its content
// is laid out from the area's top left. Always end it.
void begin_scroll_area(std::string_view salt, const Box& rect);
void end_scroll_area();

}  // namespace qv
