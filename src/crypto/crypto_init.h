// crypto_init: one-time start-up of libsodium.
//
// Every wrapper in this folder calls it before touching libsodium, so callers never have to;
// calling it early (say, from main) only moves the cost of the first call. libsodium that
// cannot start (no usable randomness) leaves the program unable to keep any secret, so that
// case ends the process (fatal_exit) rather than returning an error nobody could act on.
//
// Thread-safety: safe to call from any number of threads at once; the work happens once.
#pragma once

namespace qv {

void crypto_init();

}  // namespace qv
