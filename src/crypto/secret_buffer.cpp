/*
 * Implements the growable secret buffer so that its storage is wiped before being freed. The
 * constructors, resize, reserve and append all grow through reallocate, while the destructor and
 * move assignment give storage up through release. Both rely on size_ never exceeding capacity_.
 */
#include "crypto/secret_buffer.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace qv {

void secure_wipe(std::span<std::uint8_t> bytes) {
  // A buffer with no allocation arrives here as a null pointer and length 0, and is skipped.
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

SecretBuffer::SecretBuffer(std::size_t size) { resize(size); }

SecretBuffer::SecretBuffer(ByteSpan bytes) { append(bytes); }

SecretBuffer::~SecretBuffer() { release(); }

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
  if (this != &other) {
    // Without this, assigning bytes_ would free the old secret unwiped.
    release();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

SecretBuffer SecretBuffer::clone() const { return SecretBuffer(span()); }

void SecretBuffer::resize(std::size_t size) {
  if (size > capacity_) reallocate(size);
  // Shrinking from 10 to 4 wipes bytes 4 to 9.
  if (size < size_) secure_wipe({bytes_.get() + size, size_ - size});
  size_ = size;  // growing in place needs nothing: the bytes past size_ are already zero
}

void SecretBuffer::reserve(std::size_t capacity) {
  if (capacity > capacity_) reallocate(capacity);
}

void SecretBuffer::append(ByteSpan bytes) {
  if (bytes.empty()) return;
  // Comparing with the room left avoids a sum that could overflow. A full buffer of 8 grows to 16
  // for one more byte, but to 28 for 20 more.
  if (bytes.size() > capacity_ - size_) {
    // Doubling keeps a passphrase typed one character at a time from costing a copy per key.
    reallocate(std::max(size_ + bytes.size(), capacity_ * 2));
  }
  std::memcpy(bytes_.get() + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void SecretBuffer::clear() {
  secure_wipe({bytes_.get(), capacity_});
  size_ = 0;
}

void SecretBuffer::release() {
  secure_wipe({bytes_.get(), capacity_});
  bytes_.reset();
  size_ = 0;
  capacity_ = 0;
}

void SecretBuffer::reallocate(std::size_t capacity) {
  auto fresh = std::make_unique<std::uint8_t[]>(capacity);  // value-initialised: all zero
  if (size_ > 0) std::memcpy(fresh.get(), bytes_.get(), size_);
  // The wipe must follow the copy and precede the assignment, which frees the old array.
  secure_wipe({bytes_.get(), capacity_});
  bytes_ = std::move(fresh);
  capacity_ = capacity;
}

}  // namespace qv
