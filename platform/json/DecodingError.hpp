// json::DecodingError: why a JSON document could not be decoded, and where.
#pragma once

#include <stdexcept>
#include <string>

namespace pelko::json {

enum class DecodingErrorKind {
    keyNotFound,    ///< a required key is missing
    valueNotFound,  ///< a required value is null
    typeMismatch,   ///< a value has the wrong JSON type, or a number does not fit its type
    dataCorrupted,  ///< a value of the right type is not acceptable (bad enum word, bad date, bad JSON text)
};

const char* toString(DecodingErrorKind kind);

/// Thrown by every decoding operation; what() is "<description> (at <codingPath>)".
class DecodingError : public std::runtime_error {
public:
    DecodingError(DecodingErrorKind kind, std::string codingPath, std::string description);

    DecodingErrorKind kind() const noexcept { return kind_; }
    /// Dotted path of the offending value, e.g. "artifacts[2].kind"; empty for the top level.
    const std::string& codingPath() const noexcept { return codingPath_; }
    const std::string& description() const noexcept { return description_; }

private:
    DecodingErrorKind kind_;
    std::string codingPath_;
    std::string description_;
};

/// Thrown when a value cannot be written as JSON (a non-finite number).
class EncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace pelko::json
