// SecretBuffer and SecretArray: containers for keys, seeds and passphrases.
//
// Their bytes are wiped when they are no longer needed: on destruction, when a buffer moves to
// a larger allocation (the old one is wiped before it is freed), on shrinking (the dropped tail)
// and on clear(). std::vector cannot promise this because it reallocates and frees on its own.
// Neither type can be copied by accident; a moved-from object is empty (SecretBuffer) or
// all-zero (SecretArray).
//
// Memory is not locked against swapping: locking is page-granular and a device holds thousands
// of small keys. Wiping keeps secrets from outliving their use, which is what we can promise.
//
// Thread-safety: none of their own; share a const object freely, guard a mutable one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/bytes.h"

namespace qv {

// Overwrites the bytes with zeros in a way the compiler may not remove.
void secure_wipe(std::span<std::uint8_t> bytes);

class SecretBuffer {
 public:
  SecretBuffer() = default;
  explicit SecretBuffer(std::size_t size);  // zero-filled
  explicit SecretBuffer(ByteSpan bytes);
  ~SecretBuffer();

  SecretBuffer(SecretBuffer&& other) noexcept;
  SecretBuffer& operator=(SecretBuffer&& other) noexcept;
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;

  // Copying a secret is a deliberate act, so it has a name.
  SecretBuffer clone() const;

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::span<std::uint8_t> span() { return {bytes_.get(), size_}; }
  ByteSpan span() const { return {bytes_.get(), size_}; }

  // Growing adds zero bytes; shrinking wipes what is cut off. Growing past the capacity moves
  // the contents to a new allocation and wipes the old one, so pointers into the buffer are
  // invalidated exactly as with std::vector.
  void resize(std::size_t size);
  void reserve(std::size_t capacity);
  void append(ByteSpan bytes);

  // Wipes the whole allocation and makes the buffer empty; the capacity is kept for reuse.
  void clear();

  // Wipes and frees everything.
  void release();

 private:
  void reallocate(std::size_t capacity);

  // Bytes past size_ are always zero: every path that shortens the contents wipes them.
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A fixed-size secret kept inline, for keys whose size is part of their type.
template <std::size_t N>
class SecretArray {
 public:
  SecretArray() = default;
  explicit SecretArray(const ByteArray<N>& bytes) : bytes_(bytes) {}
  ~SecretArray() { secure_wipe(bytes_); }

  SecretArray(SecretArray&& other) noexcept : bytes_(other.bytes_) { secure_wipe(other.bytes_); }
  SecretArray& operator=(SecretArray&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      secure_wipe(other.bytes_);
    }
    return *this;
  }
  SecretArray(const SecretArray&) = delete;
  SecretArray& operator=(const SecretArray&) = delete;

  SecretArray clone() const { return SecretArray(bytes_); }

  static constexpr std::size_t size() { return N; }
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::span<std::uint8_t, N> span() { return bytes_; }
  std::span<const std::uint8_t, N> span() const { return bytes_; }
  // For the functions that take keys by their array type (aead.h, hash.h).
  const ByteArray<N>& array() const { return bytes_; }

 private:
  ByteArray<N> bytes_{};
};

}  // namespace qv
