// "Open external link?": stands between a click on a link in a message and the browser. Only
// web addresses (http and https) are opened, through the system opener with an argument vector.
//
// Thread-safety: interface thread.
#pragma once

#include <string>

#include "ui/dialogs/dialog_outcome.h"
#include "ui/mod/modal.h"
#include "ui/system/link_opener.h"

namespace qv {

class App;

Modal external_link_dialog(std::string address, std::string link_text);

// Puts `text` on the clipboard and shows `notice`.
void copy_with_notice(App& app, std::string_view text, std::string_view notice);

// `launch` starts the system opener (spawn_detached outside tests).
DialogOutcome external_link_body(App& app, ExternalLinkModal& modal, const Launcher& launch);

}  // namespace qv
