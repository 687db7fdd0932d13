// SecretText: a typed key or passphrase, held in a std::string that the text fields edit in
// place, whose bytes (spare capacity included) are overwritten with zeros whenever it is
// cleared, replaced or dropped.
//
// The string is reserved up front for the longest text the key fields accept, so that typing
// never moves it to a new allocation (which would free the old bytes unwiped). Its contents
// leave only by take(), which moves the allocation itself.
//
// Thread-safety: none of its own; one owner at a time.
#pragma once

#include <string>

namespace qv {

// Room for 256 characters of up to four bytes each, and the terminator.
inline constexpr std::size_t kSecretTextReserve = 1040;

// Overwrites every byte of the string's allocation, then empties it.
void wipe_string(std::string& text);

class SecretText {
 public:
  SecretText();
  ~SecretText();
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  std::string& text() { return text_; }
  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }

  // Wipes and empties it; the reserved room stays.
  void clear();
  // Moves the text out, leaving a fresh empty reserve behind.
  std::string take();

 private:
  std::string text_;
};

}  // namespace qv
