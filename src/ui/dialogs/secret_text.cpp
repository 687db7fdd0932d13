/*
 * Zeroes a string over its capacity rather than its length, and does so on every path by which a
 * SecretText loses its text, except take(), whose caller receives the bytes and the duty to wipe
 * them.
 */
#include "ui/dialogs/secret_text.h"

#include <span>

#include "crypto/secret_buffer.h"

namespace qv {

void wipe_string(std::string& text) {
  // The whole allocation, including what a shorter text left behind past its end.
  secure_wipe(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()),
                                      text.capacity()));
  text.clear();
}

SecretText::SecretText() { text_.reserve(kSecretTextReserve); }

SecretText::~SecretText() { wipe_string(text_); }

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) {
  wipe_string(other.text_);
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    // Wiped before the move, which may free this string's old allocation with its bytes still in
    // it.
    wipe_string(text_);
    text_ = std::move(other.text_);
    wipe_string(other.text_);
  }
  return *this;
}

void SecretText::clear() { wipe_string(text_); }

std::string SecretText::take() {
  std::string out = std::move(text_);
  text_ = std::string();
  // The old reserve left with the text, so a new one is made for further typing.
  text_.reserve(kSecretTextReserve);
  return out;
}

}  // namespace qv
