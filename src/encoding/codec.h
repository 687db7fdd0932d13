// Entry points between records and bytes.
//
// A record type T takes part by specialising RecordCodec<T> with
//   static void write(RecordWriter&, const T&);
//   static DecodeResult<T> read(RecordReader&);
// to_bytes writes one record into a new buffer. from_bytes reads one record from the front of
// its input and ignores whatever follows; callers that must refuse trailing bytes check with
// take_from_bytes, which also hands back the unread rest.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "encoding/decode_error.h"
#include "encoding/record_reader.h"
#include "encoding/record_writer.h"

namespace qv {

template <class T>
struct RecordCodec;

template <class T>
Bytes to_bytes(const T& record) {
  RecordWriter writer;
  RecordCodec<T>::write(writer, record);
  return std::move(writer).take();
}

template <class T>
DecodeResult<T> from_bytes(ByteSpan bytes) {
  RecordReader reader(bytes);
  return RecordCodec<T>::read(reader);
}

template <class T>
struct Taken {
  T value;
  ByteSpan rest;
};

template <class T>
DecodeResult<Taken<T>> take_from_bytes(ByteSpan bytes) {
  RecordReader reader(bytes);
  QV_TRY(T value, RecordCodec<T>::read(reader));
  return Taken<T>{std::move(value), reader.rest()};
}

// Plain values that are stored on their own (setting values).
template <>
struct RecordCodec<bool> {
  static void write(RecordWriter& w, bool v) { w.write_bool(v); }
  static DecodeResult<bool> read(RecordReader& r) { return r.read_bool(); }
};
template <>
struct RecordCodec<std::uint16_t> {
  static void write(RecordWriter& w, std::uint16_t v) { w.write_varint(v); }
  static DecodeResult<std::uint16_t> read(RecordReader& r) { return r.read_varint_u16(); }
};
template <>
struct RecordCodec<std::uint32_t> {
  static void write(RecordWriter& w, std::uint32_t v) { w.write_varint(v); }
  static DecodeResult<std::uint32_t> read(RecordReader& r) { return r.read_varint_u32(); }
};
template <>
struct RecordCodec<std::uint64_t> {
  static void write(RecordWriter& w, std::uint64_t v) { w.write_varint(v); }
  static DecodeResult<std::uint64_t> read(RecordReader& r) { return r.read_varint_u64(); }
};
template <>
struct RecordCodec<std::int64_t> {
  static void write(RecordWriter& w, std::int64_t v) { w.write_zigzag(v); }
  static DecodeResult<std::int64_t> read(RecordReader& r) { return r.read_zigzag(); }
};
template <>
struct RecordCodec<std::string> {
  static void write(RecordWriter& w, const std::string& v) { w.write_string(v); }
  static DecodeResult<std::string> read(RecordReader& r) { return r.read_string(); }
};
template <>
struct RecordCodec<Bytes32> {
  static void write(RecordWriter& w, const Bytes32& v) { w.write_bytes32(v); }
  static DecodeResult<Bytes32> read(RecordReader& r) { return r.read_bytes32(); }
};
template <>
struct RecordCodec<PublicKey> {
  static void write(RecordWriter& w, const PublicKey& v) { w.write_public_key(v); }
  static DecodeResult<PublicKey> read(RecordReader& r) { return r.read_public_key(); }
};

}  // namespace qv
