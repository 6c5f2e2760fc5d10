#pragma once
// Keyed archives: a compact binary form of a Value tree, including objects that
// have a property table. An object is stored with its class name and its
// properties by name, and comes back through ClassInfo::named(name)->create()
// with each stored property set through the table. Stored names the class no
// longer has are skipped; properties the archive lacks keep their defaults.
//
// Document layout (all counts and lengths are unsigned LEB128 varints):
//   archive  = "KVAR" version:u8(=1) value            ; nothing may follow
//   value    = tag:u8 payload
//     0x00 null            0x01 false            0x02 true
//     0x03 integer         zigzag varint
//     0x04 real            8 bytes, IEEE-754 binary64 bit pattern, little-endian
//     0x05 string          length, UTF-8 bytes
//     0x06 bytes           length, bytes
//     0x07 date            8 bytes as for real: seconds since 1970
//     0x08 array           count, value*
//     0x09 dictionary      count, (key:string-payload value)*, in insertion order
//     0x0A object          class:string-payload, count, (name:string-payload value)*
//     0x0B object ref      index of an object stored earlier (0-based, in the
//                          order their 0x0A records start)
//   string-payload = length, UTF-8 bytes
//
// An object reachable several times is stored once and referenced after, so
// it comes back shared. A cycle of objects cannot be archived (Error), and a
// reference to an object that is not complete yet is refused when reading, so
// no archive can build a cycle. Nesting deeper than kMaxArchiveDepth is refused
// both ways. Malformed or truncated input, an unknown or non-creatable class
// give an Error, never a crash.

#include <memory>
#include <optional>

#include "platform/foundation/error.h"
#include "platform/foundation/object.h"
#include "platform/foundation/value.h"

namespace platform::keyed_archive {

// Error codes, domain kFoundationErrorDomain.
inline constexpr int64_t kArchiveCorruptCode = 4864;       // malformed, truncated, too deep
inline constexpr int64_t kArchiveUnknownClassCode = 4865;  // class not registered / not creatable
inline constexpr int64_t kArchiveUnencodableCode = 4866;   // archive(): cycle, too deep, bad class

inline constexpr size_t kMaxArchiveDepth = 512;

// Empty bytes (and the Error) when the value cannot be archived: a cycle of
// objects, nesting deeper than kMaxArchiveDepth, or an object whose class
// cannot be created by name (abstract, or not registered under its name).
Bytes archive(const Value& root, Error* error = nullptr);
std::optional<Value> unarchive(const Bytes& data, Error* error = nullptr);

Bytes archiveObject(const std::shared_ptr<Object>& object, Error* error = nullptr);
// nullptr and an Error when the archive is bad or its root is not an object
// of `expected` (or a subclass).
std::shared_ptr<Object> unarchiveObject(const Bytes& data, Error* error = nullptr);
std::shared_ptr<Object> unarchiveObject(const Bytes& data, const ClassInfo& expected,
                                        Error* error = nullptr);

template <typename T>
std::shared_ptr<T> unarchiveObjectOf(const Bytes& data, Error* error = nullptr) {
  return std::dynamic_pointer_cast<T>(unarchiveObject(data, T::staticClass(), error));
}

}  // namespace platform::keyed_archive
