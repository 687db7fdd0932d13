// Wiping what the toolkit kept of typed text: the active input's edit buffers, its copy of the
// text as it was when focused and its undo stack, and the queue of typed characters. The key
// and passphrase fields call this whenever their texts are dropped, so that no copy of a secret
// outlives the form. The input loses the keyboard focus.
//
// Thread-safety: interface thread, with a toolkit context current.
#pragma once

#include <span>

namespace qv {

void wipe_toolkit_text_input();

// The memory wipe_toolkit_text_input clears, for a test that looks for a secret in it.
struct ToolkitTextMemory {
  std::span<const unsigned char> edit_text;     // the edit buffer (16-bit characters)
  std::span<const unsigned char> utf8_text;     // the UTF-8 working copy
  std::span<const unsigned char> initial_text;  // the text as it was when focused
  std::span<const unsigned char> undo_state;    // the undo records and characters
  std::span<const unsigned char> typed_queue;   // characters typed, not yet consumed
};
ToolkitTextMemory toolkit_text_memory();

}  // namespace qv
