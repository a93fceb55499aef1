/*
 * Builds a parser error's user-facing text once, at construction, from its kind and payload.
 */
#include "cli/kit/PelkoCLIParserError.hpp"

namespace pelko {

namespace {

// Each kind puts a fixed prefix before the offending word; missingValue also appends a full stop,
// e.g. "Missing value for app.".
std::string describe(PelkoCLIParserError::Kind kind, const std::string& payload) {
    switch (kind) {
    case PelkoCLIParserError::Kind::unknownCommand: return "Unknown command: " + payload;
    case PelkoCLIParserError::Kind::unknownOption: return "Unknown option: " + payload;
    case PelkoCLIParserError::Kind::unexpectedArgument: return "Unexpected argument: " + payload;
    case PelkoCLIParserError::Kind::missingValue: return "Missing value for " + payload + ".";
    case PelkoCLIParserError::Kind::missingCommand: return "Missing command. Run `pelkoctl --help`.";
    }
    return {};
}

}  // namespace

// A missingCommand error drops any payload passed in, so payload() is empty and equality ignores
// it. description_ is built from members already set, which relies on its being declared after
// kind_ and payload_.
PelkoCLIParserError::PelkoCLIParserError(Kind kind, std::string payload)
    : kind_(kind), payload_(kind == Kind::missingCommand ? std::string() : std::move(payload)),
      description_(describe(kind_, payload_)) {}

}  // namespace pelko
