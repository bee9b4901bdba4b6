// How every call of the platform layer that can fail says so: it returns Result<T> (Result<>
// when it gives nothing back), which holds either the call's value or an Error with the
// system's number and words. A yes/no question answers with bool, and a lookup that may find
// nothing (no message queued, no such export) with std::optional or a null pointer: finding
// nothing is no failure there. A path that cannot be told is the empty path (ExePath.h,
// PathResolve.h), which resolves nothing and equals no place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace platform {

struct Error {
  // What a caller may decide on; the rest is for the log.
  enum class Kind {
    Failed,    // any other failure
    NotFound,  // what was asked for does not exist (no such file, no process holds the event)
    Denied,    // this user may not do it
    NoMemory,  // no memory for the work or its answer
  };
  Kind kind = Kind::Failed;
  // The system's number for the failure, as the call says (errno; on Windows GetLastError(),
  // an HRESULT); 0 when the system gave none.
  int32_t code = 0;
  // What failed and why, for a log line or a person; may be empty.
  std::string text;
};

template <class T = void>
class [[nodiscard]] Result {
 public:
  Result(T value) : m_Outcome(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : m_Outcome(std::in_place_index<1>, std::move(error)) {}

  explicit operator bool() const { return m_Outcome.index() == 0; }

  // The value; only when the call succeeded.
  T& operator*() { return std::get<0>(m_Outcome); }
  const T& operator*() const { return std::get<0>(m_Outcome); }
  T* operator->() { return &std::get<0>(m_Outcome); }
  const T* operator->() const { return &std::get<0>(m_Outcome); }

  // Why it failed; only when it did.
  const Error& Why() const { return std::get<1>(m_Outcome); }

 private:
  std::variant<T, Error> m_Outcome;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : m_Error(std::move(error)) {}

  explicit operator bool() const { return !m_Error; }

  // Why it failed; only when it did.
  const Error& Why() const { return *m_Error; }

 private:
  std::optional<Error> m_Error;
};

}  // namespace platform
