/*
 * Finds the links in a message and paints the message wrapped around them. collect_links turns the
 * finder's per-word ranges into ranges over the whole text; paint_link_text takes such ranges,
 * splits every line at their edges and reports a box for each painted link piece, whose index
 * leads back to the range list.
 */
#include "ui/widgets/link_text.h"

#include <algorithm>
#include <set>

#include "imgui.h"
#include "model/text_rules.h"
#include "ui/widgets/colour.h"

namespace qv {

std::vector<LinkRange> collect_links(std::string_view text, const LinkFinder& find) {
  std::vector<LinkRange> links;
  links.reserve(4);
  // Views into `text` itself, so repeats are recognised by their exact bytes without copying.
  std::set<std::string_view> taken;
  std::size_t i = 0;
  while (i < text.size() && links.size() < 5) {
    std::size_t start = 0;
    const std::string_view word = next_word(text, i, &start);
    if (word.empty()) continue;
    for (const LinkRange& found : find(word)) {
      if (links.size() >= 5) break;
      // The finder counts from the start of the word: {1, 5} in a word starting at byte 10 becomes
      // {11, 15}.
      const LinkRange range{start + found.begin, start + found.end};
      if (!taken.insert(text.substr(range.begin, range.end - range.begin)).second) continue;
      links.push_back(range);
    }
  }
  return links;
}

float paint_link_text(ImDrawList& draw, float x, float y, float wrap_width, std::string_view text,
                      const std::vector<LinkRange>& links, ImFont* font, float size, Rgba colour,
                      Rgba link_colour, std::vector<LinkHit>* hits) {
  if (font == nullptr) return 0;
  const float scale = size / font->FontSize;
  const ImU32 plain = packed_rgba(colour), linked = packed_rgba(link_colour);
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* line = begin;
  float line_y = y;
  const float width = std::max(wrap_width, 1.0f);
  // Only moves forward, across lines too, which is why the links must be ascending. A link broken
  // by the wrap stays current on the next line and adds a second hit with the same index.
  std::size_t next_link = 0;
  while (line < end) {
    const char* stop = font->CalcWordWrapPositionA(scale, line, end, width);
    if (stop == line) ++stop;  // always at least one byte per line
    // A line ends at its first newline.
    const char* newline = std::find(line, stop, '\n');
    // A newline at the very start leaves an empty line: nothing is painted, but the height still
    // grows by one line.
    if (newline < stop) stop = newline;
    // Paint the line in pieces split at link edges.
    float pen = x;
    const char* piece = line;
    while (piece < stop) {
      const std::size_t at = static_cast<std::size_t>(piece - begin);
      while (next_link < links.size() && links[next_link].end <= at) ++next_link;
      const bool in_link = next_link < links.size() && links[next_link].begin <= at;
      std::size_t piece_end = static_cast<std::size_t>(stop - begin);
      if (next_link < links.size()) {
        // A link {5, 9} in a 20-byte line gives the pieces 0 to 5, 5 to 9 and 9 to 20.
        piece_end = std::min(piece_end, in_link ? links[next_link].end : links[next_link].begin);
      }
      const char* piece_stop = begin + piece_end;
      const float w = font->CalcTextSizeA(size, 1e9f, 0, piece, piece_stop).x;
      draw.AddText(font, size, ImVec2(pen, line_y), in_link ? linked : plain, piece, piece_stop);
      if (in_link) {
        draw.AddLine(ImVec2(pen, line_y + size), ImVec2(pen + w, line_y + size), linked, 1);
        if (hits != nullptr) hits->push_back({next_link, {pen, line_y, pen + w, line_y + size}});
      }
      pen += w;
      piece = piece_stop;
    }
    line_y += size;
    line = stop;
    // Past the newline or the spaces the wrap left at the line's end.
    if (line < end && *line == '\n') {
      ++line;
    } else {
      while (line < end && *line == ' ') ++line;
    }
  }
  return line_y - y;
}

}  // namespace qv
