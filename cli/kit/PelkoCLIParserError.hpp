// PelkoCLIParserError: why an argument vector does not parse, with its user-facing text.
#pragma once

#include <stdexcept>
#include <string>

namespace pelko {

class PelkoCLIParserError : public std::exception {
public:
    enum class Kind { unknownCommand, unknownOption, unexpectedArgument, missingValue, missingCommand };

    PelkoCLIParserError(Kind kind, std::string payload = {});

    static PelkoCLIParserError unknownCommand(std::string word) { return {Kind::unknownCommand, std::move(word)}; }
    static PelkoCLIParserError unknownOption(std::string word) { return {Kind::unknownOption, std::move(word)}; }
    static PelkoCLIParserError unexpectedArgument(std::string word) { return {Kind::unexpectedArgument, std::move(word)}; }
    static PelkoCLIParserError missingValue(std::string word) { return {Kind::missingValue, std::move(word)}; }
    static PelkoCLIParserError missingCommand() { return {Kind::missingCommand}; }

    Kind kind() const noexcept { return kind_; }
    /// The offending word (empty for missingCommand).
    const std::string& payload() const noexcept { return payload_; }
    /// The text shown to the user, e.g. "Unknown command: frobnicate".
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const PelkoCLIParserError& other) const { return kind_ == other.kind_ && payload_ == other.payload_; }

private:
    Kind kind_;
    std::string payload_;
    std::string description_;
};

}  // namespace pelko
