// The one error value of the library: every layer below the plug-ins reports
// failure as an Error inside a Result<T>, never as an exception and never as
// text kept in a state field. The plug-ins and the tool turn an Error into
// their own words at their edge.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace omfsrc {

// What kind of failure it is, so that callers decide by kind and never by
// comparing message text.
enum class ErrorKind : std::uint8_t {
  Io,           // the file could not be opened, read or written
  Format,       // the bytes are not what the format says they must be
  Unsupported,  // valid, but a kind of media or value omfsrc does not serve
  NotFound,     // an index, mob or media that the file does not have
  Range,        // a frame, sample or argument outside what exists
  Limit,        // a size or count above what omfsrc will allocate for
  Decode,       // a codec refused or could not decode the data
};

struct Error {
  ErrorKind kind = ErrorKind::Format;
  std::string message;  // complete words for a person: what failed and why

  static Error io(std::string m) { return {ErrorKind::Io, std::move(m)}; }
  static Error format(std::string m) { return {ErrorKind::Format, std::move(m)}; }
  static Error unsupported(std::string m) { return {ErrorKind::Unsupported, std::move(m)}; }
  static Error notFound(std::string m) { return {ErrorKind::NotFound, std::move(m)}; }
  static Error range(std::string m) { return {ErrorKind::Range, std::move(m)}; }
  static Error limit(std::string m) { return {ErrorKind::Limit, std::move(m)}; }
  static Error decode(std::string m) { return {ErrorKind::Decode, std::move(m)}; }
};

// A value or the Error that stopped it. Cheap to move; holds exactly one.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }

  const Error& error() const { return std::get<1>(v_); }
  Error&& takeError() { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

// A Result with nothing to give back but success.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }
  Error&& takeError() { return std::move(error_); }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace omfsrc
