// Random bytes from the operating system's generator, for keys, nonces and unguessable names.
//
// There is no fallback and no error to return: a program that holds secret keys cannot carry on
// without randomness, so a failure reports itself and aborts the process.
//
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qv {

// Fills every byte of `out`.
void fill_random(std::span<std::uint8_t> out);

// `count` characters drawn uniformly from A-Z, a-z and 0-9.
std::string random_alphanumeric(std::size_t count);

}  // namespace qv
