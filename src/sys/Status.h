#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

namespace sys {

// The outcome of an operation that can fail: success, or a failure with a
// text for the log and, where the system gave one, its errno value. Marked
// [[nodiscard]] so that a caller cannot drop a failure by accident; a caller
// that means to ignore one says so with (void) or ignore().
class [[nodiscard]] Status {
public:
    // Success.
    Status() = default;

    // Success.
    static Status success() { return Status(); }
    // A failure with its text and errno value (EIO when 0 is given).
    static Status failure(std::string message, int errorNumber = 0) {
        return Status(std::move(message), errorNumber == 0 ? EIO : errorNumber);
    }
    // "WHAT: the system's text for errorNumber".
    static Status fromErrno(const std::string& what, int errorNumber = errno);

    // Whether the operation succeeded.
    bool ok() const { return m_errorNumber == 0; }
    // The errno value of a failure (EIO when the system gave none); 0 on success.
    int errorNumber() const { return m_errorNumber; }
    // The failure's text for the log; empty on success.
    const std::string& message() const { return m_message; }
    // For a caller that goes on whatever the outcome.
    void ignore() const {}

private:
    Status(std::string message, int errorNumber)
        : m_message(std::move(message)), m_errorNumber(errorNumber) {}

    std::string m_message;
    int m_errorNumber = 0;
};

// A value, or the failure that kept the operation from producing one.
template <typename T> class [[nodiscard]] Result {
public:
    // Success with the value.
    Result(T value) : m_value(std::move(value)) {}
    // The failure (a Status that says success is taken for a failure
    // "no value").
    Result(Status failure) : m_status(std::move(failure)) {
        if (m_status.ok())
            m_status = Status::failure("no value");
    }

    // Whether there is a value.
    bool ok() const { return m_value.has_value(); }
    // The failure; success when there is a value.
    const Status& status() const { return m_status; }

    // Only on success.
    T& value() { return *m_value; }
    const T& value() const { return *m_value; }
    T& operator*() { return *m_value; }
    const T& operator*() const { return *m_value; }
    T* operator->() { return &*m_value; }
    const T* operator->() const { return &*m_value; }

    // The value, or the fallback when there is none.
    T valueOr(T fallback) const& { return m_value ? *m_value : std::move(fallback); }
    // For a caller that goes on whatever the outcome.
    void ignore() const {}

private:
    std::optional<T> m_value;
    Status m_status;
};

} // namespace sys
