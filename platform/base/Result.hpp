// platform::Result: a value or the platform::Error that kept an operation from producing it; the one
// failure shape of platform/ (fs::Result is its name in the file system).
#pragma once

#include "platform/base/Error.hpp"

#include <optional>
#include <utility>
#include <variant>

namespace pelko::platform {

/// Normal failures (a missing file, a denied folder, a malformed property list, a tool that cannot
/// be started) come back as values, not exceptions.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    /// The value; throws ErrorException when there is none.
    T& value() & {
        if (!ok()) throw ErrorException(std::get<1>(v_));
        return std::get<0>(v_);
    }
    const T& value() const& {
        if (!ok()) throw ErrorException(std::get<1>(v_));
        return std::get<0>(v_);
    }
    /// By value, so `for (auto& x : f().value())` does not dangle.
    T value() && {
        if (!ok()) throw ErrorException(std::get<1>(v_));
        return std::get<0>(std::move(v_));
    }
    T valueOr(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    /// The error; only meaningful when !ok().
    const Error& error() const { return std::get<1>(v_); }
    /// The errno of a POSIX failure, 0 on success or for other domains.
    int errorCode() const noexcept {
        if (ok()) return 0;
        const auto& e = std::get<1>(v_);
        return e.domain == Error::posixDomain ? static_cast<int>(e.code) : 0;
    }
    std::optional<T> asOptional() const& { return ok() ? std::optional<T>(std::get<0>(v_)) : std::nullopt; }
    /// Moves the value out of a temporary (a whole file's contents, say) instead of copying it.
    std::optional<T> asOptional() && { return ok() ? std::optional<T>(std::get<0>(std::move(v_))) : std::nullopt; }

private:
    std::variant<T, Error> v_;
};

/// Success without a value, or an error.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const noexcept { return !error_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }
    /// Throws ErrorException on failure.
    void value() const {
        if (error_) throw ErrorException(*error_);
    }
    const Error& error() const { return *error_; }
    int errorCode() const noexcept {
        return error_ && error_->domain == Error::posixDomain ? static_cast<int>(error_->code) : 0;
    }

private:
    std::optional<Error> error_;
};

}  // namespace pelko::platform
