// The bodies of "Plan an event" / "Edit event" and "Event details".
//
// The editor reads its texts into an event only when saved and keeps every field on an error;
// the details show one event with its answers, let the member answer, and lead to editing and
// (through "Please confirm") to cancelling it.
//
// Thread-safety: interface thread under the client's lock.
#pragma once

#include "client/client.h"
#include "ui/dialogs/dialog_outcome.h"
#include "ui/events/event_form.h"

namespace qv {

class App;

DialogOutcome event_editor_body(App& app, EventForm& form, ClientState& state);
DialogOutcome event_details_body(App& app, const EventDetailsModal& details, ClientState& state);

}  // namespace qv
