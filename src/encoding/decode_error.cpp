/*
 * Maps each decode error kind to the fixed sentence that the conversion to Error carries on to the
 * user.
 */
#include "encoding/decode_error.h"

namespace qv {

std::string_view DecodeError::text() const {
  switch (kind) {
    case DecodeErrorKind::UnexpectedEnd:
      return "Hit the end of buffer, expected more data";
    case DecodeErrorKind::BadVarint:
      return "A variable-length integer did not end within its width";
    case DecodeErrorKind::BadBool:
      return "Found a bool that wasn't 0 or 1";
    case DecodeErrorKind::BadUtf8:
      return "Tried to parse invalid utf-8";
    case DecodeErrorKind::BadOption:
      return "Found an Option discriminant that wasn't 0 or 1";
    // Custom covers several causes, so it leaves the switch for the general sentence, as would a
    // value outside the enum.
    case DecodeErrorKind::Custom:
      break;
  }
  return "The data could not be decoded";
}

}  // namespace qv
