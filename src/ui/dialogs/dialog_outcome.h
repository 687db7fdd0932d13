// What every dialog body gives back to the modal host: an error, whose text becomes the status
// notice while the dialog stays open, or success, with `close` when the dialog is done. A body
// that opens another dialog in its place writes it into the App's modal slot and does not close.
#pragma once

#include "platform/result.h"

namespace qv {

struct DialogResult {
  bool close = false;
  bool changed = false;  // the node's data changed, for the frame's save logic
};
using DialogOutcome = Result<DialogResult>;

}  // namespace qv
