// XcodeComponentCommand, XcodeComponentCommandExecution and XcodeComponentCommandResult: what the
// Xcode component service runs against the developer tools, how, and what the tool answered.
#pragma once

#include "platform/base/EnumText.hpp"
#include "platform/json/Fwd.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace pelko {

/// JSON: {"<case name>": {<payload>}}; a document naming no case or more than one fails with
/// "Invalid number of keys found, expected one.".
struct XcodeComponentCommand {
    struct ListSimulatorRuntimes {
        bool operator==(const ListSimulatorRuntimes&) const = default;
    };
    struct ShowMetalToolchain {
        bool operator==(const ShowMetalToolchain&) const = default;
    };
    struct DeleteSimulatorRuntime {
        std::string identifier;
        bool dryRun = false;
        bool operator==(const DeleteSimulatorRuntime&) const = default;
    };
    struct DeleteMetalToolchain {
        bool dryRun = false;
        bool operator==(const DeleteMetalToolchain&) const = default;
    };
    using Case = std::variant<ListSimulatorRuntimes, ShowMetalToolchain, DeleteSimulatorRuntime, DeleteMetalToolchain>;

    Case value;

    XcodeComponentCommand(Case c = ListSimulatorRuntimes{}) : value(std::move(c)) {}
    static XcodeComponentCommand listSimulatorRuntimes() { return {ListSimulatorRuntimes{}}; }
    static XcodeComponentCommand showMetalToolchain() { return {ShowMetalToolchain{}}; }
    static XcodeComponentCommand deleteSimulatorRuntime(std::string identifier, bool dryRun) {
        return {DeleteSimulatorRuntime{std::move(identifier), dryRun}};
    }
    static XcodeComponentCommand deleteMetalToolchain(bool dryRun) { return {DeleteMetalToolchain{dryRun}}; }

    /// The deletions' dryRun; false for the two listings.
    bool isDryRun() const;

    bool operator==(const XcodeComponentCommand&) const = default;

    static XcodeComponentCommand decode(const json::Value& v);
    void encode(json::Writer& w) const;
};

/// How a command was carried out.
enum class XcodeComponentCommandExecution {
    executed,      ///< the tool ran the command
    nativeDryRun,  ///< the tool ran it with its own dry-run option and changed nothing
    previewOnly,   ///< no tool ran
};

const char* toString(XcodeComponentCommandExecution value);
template <>
std::optional<XcodeComponentCommandExecution> fromString<XcodeComponentCommandExecution>(std::string_view text);
template <>
constexpr auto allCases<XcodeComponentCommandExecution>() {
    return allCasesOf<XcodeComponentCommandExecution, 3>();
}

struct XcodeComponentCommandResult {
    XcodeComponentCommand command{};
    XcodeComponentCommandExecution execution = XcodeComponentCommandExecution::executed;
    std::optional<std::int32_t> exitCode{};  ///< absent when no tool ran
    // Named "stdout" and "stderr" in JSON (those names are taken by the C library's macros).
    std::string standardOutput{};  ///< as text; empty when no tool ran
    std::string standardError{};   ///< as text; empty when no tool ran

    bool operator==(const XcodeComponentCommandResult&) const = default;

    static XcodeComponentCommandResult decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

}  // namespace pelko

template <>
struct std::hash<pelko::XcodeComponentCommand> {
    std::size_t operator()(const pelko::XcodeComponentCommand& c) const noexcept;
};
template <>
struct std::hash<pelko::XcodeComponentCommandResult> {
    std::size_t operator()(const pelko::XcodeComponentCommandResult& r) const noexcept;
};
