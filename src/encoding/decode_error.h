// DecodeError: why a record could not be read back from its bytes.
#pragma once

#include <string_view>

#include <tl/expected.hpp>

#include "platform/result.h"

namespace qv {

enum class DecodeErrorKind {
  UnexpectedEnd,  // the input ends inside a value
  BadVarint,      // a varint is longer than its width allows, or its last byte is too large
  BadBool,        // a bool byte other than 0 or 1
  BadUtf8,        // a text whose bytes are not valid UTF-8
  BadOption,      // an option tag other than 0 or 1
  Custom,         // an unknown enum variant, a key that is no curve point, a refused value
};

struct DecodeError {
  DecodeErrorKind kind;

  // The sentence shown for this kind.
  std::string_view text() const;

  // Decoding failures become the application's error value with the kind's sentence, so a
  // reader can be called with QV_TRY from a function that returns Result<T>.
  operator Error() const { return Error{std::string(text())}; }  // NOLINT: implicit on purpose

  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

template <class T>
using DecodeResult = tl::expected<T, DecodeError>;

inline tl::unexpected<DecodeError> decode_fail(DecodeErrorKind kind) {
  return tl::unexpected<DecodeError>(DecodeError{kind});
}

}  // namespace qv
