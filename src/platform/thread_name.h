// The name a thread shows in debuggers, `top -H` and crash reports.
//
// Linux keeps at most 15 bytes of a thread's name; longer names are cut to fit instead of being
// refused, so "quorveline-device" shows as "quorveline-devi".
//
// Thread-safe: each call acts on the calling thread only.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// Names the calling thread. A name that does not fit is shortened, never split inside a UTF-8
// character. Naming is a courtesy to whoever debugs us, so a refusal by the system is ignored.
void set_current_thread_name(std::string_view name);

// The calling thread's name as the system holds it; empty if it cannot be read.
std::string current_thread_name();

}  // namespace qv
