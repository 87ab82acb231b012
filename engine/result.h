// One shape for every failure beyond the classic error codes: a Result<T>
// (its value, or an Error) or a Status (nothing, or an Error). The engine's
// calls beyond bass.h (velnoria.h) answer so, and so do the song library,
// the label files, a song's identity and the commands that use them; the
// classic BASS error codes stay at bass.h's edge and in the window's message
// boxes worded by them (audio/ErrorMessages.h).
//
// An Error says what failed twice over: `failure`, for code to act on, and
// `message`, one line in English that names the file or handle and the cause,
// for a person (the command line prints it as it is).
//
// Plain C++, any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace velnoria::engine {

enum class Failure {
    NoFile,           // missing, a folder, not readable
    NotASong,         // empty, of no kind the engine plays, damaged, or stopped decoding
    CannotWrite,      // a file that cannot be created, written (a full disk) or put in place
    NoMemory,         // memory, or a stretcher, that could not be had
    EmptySection,     // a section with no sound in it
    Cancelled,        // stopped when asked to
    NotATempoStream,  // a handle that names no tempo stream of bass.h
    BadSetting,       // a setting's text that cannot be read
    Damaged,          // a file of the program's own (the song library) whose content is not whole
    NoSound,          // a file with pictures or subtitles, and no sound
};

struct Error {
    Failure failure = Failure::NotASong;
    std::string message;
};

// A value, or the Error that stands in its place (as C++23's
// std::expected<T, Error>). Tested with `if (result)`; the value is `*result`
// or `result.value()`, the error `result.error()`. Reading the one that is not
// there is a mistake of the caller's (std::bad_variant_access).
template <class T>
class Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T value_or(T fallback) const& { return has_value() ? value() : std::move(fallback); }
    T value_or(T fallback) && { return has_value() ? std::move(*this).value() : std::move(fallback); }
    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

// Success, or an Error.
template <>
class Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool has_value() const { return !error_; }
    explicit operator bool() const { return has_value(); }
    const Error& error() const { return *error_; }

private:
    std::optional<Error> error_;
};
using Status = Result<void>;

}  // namespace velnoria::engine
