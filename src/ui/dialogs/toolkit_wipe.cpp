/*
 * Reaches into Dear ImGui's internal context for the single text input state that its fields
 * share, and zeroes it together with the queue of typed characters. A second function exposes the
 * same memory read-only, so the two must cover the same buffers.
 */
#include "ui/dialogs/toolkit_wipe.h"

#include <cstdint>

#include "crypto/secret_buffer.h"
#include "imgui.h"
#include "imgui_internal.h"

namespace qv {

namespace {

// Capacity, not Size: a longer earlier text may remain past the current end.
template <class T>
std::span<std::uint8_t> whole(ImVector<T>& vector) {
  return {reinterpret_cast<std::uint8_t*>(vector.Data),
          static_cast<std::size_t>(vector.Capacity) * sizeof(T)};
}

template <class T>
std::span<const unsigned char> view(const ImVector<T>& vector) {
  return {reinterpret_cast<const unsigned char*>(vector.Data),
          static_cast<std::size_t>(vector.Capacity) * sizeof(T)};
}

}  // namespace

void wipe_toolkit_text_input() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ImGuiInputTextState& state = g.InputTextState;
  // Focus goes first, while the state's ID can still be matched against the active one.
  if (state.ID != 0 && g.ActiveId == state.ID) ImGui::ClearActiveID();
  secure_wipe(whole(state.TextW));
  secure_wipe(whole(state.TextA));
  secure_wipe(whole(state.InitialTextA));
  secure_wipe({reinterpret_cast<std::uint8_t*>(&state.Stb), sizeof(state.Stb)});
  state.CurLenW = state.CurLenA = 0;
  state.TextAIsValid = false;
  // The next activation starts from a fresh state rather than this wiped one.
  state.ID = 0;
  secure_wipe(whole(g.IO.InputQueueCharacters));
  // Emptied as well, or the zeroed entries would still count as typed characters.
  g.IO.InputQueueCharacters.resize(0);
}

ToolkitTextMemory toolkit_text_memory() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiInputTextState& state = g.InputTextState;
  return ToolkitTextMemory{
      view(state.TextW), view(state.TextA), view(state.InitialTextA),
      {reinterpret_cast<const unsigned char*>(&state.Stb), sizeof(state.Stb)},
      view(g.IO.InputQueueCharacters)};
}

}  // namespace qv
