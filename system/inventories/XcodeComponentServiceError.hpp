// XcodeComponentServiceError: why finding, listing or removing an Xcode component failed.
#pragma once

#include "models/XcodeComponentInventory.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace pelko {

// The constructor is private, so each error is made through a static factory, and each factory
// fixes which of tool, text and exit code its case carries.
class XcodeComponentServiceError : public std::exception {
public:
    enum class Case {
        toolUnavailable,
        componentNotFound,
        removalUnsupported,
        unsafeComponentLocation,
        launchFailed,
        timedOut,
        cancelled,
        commandFailed,
        invalidResponse,
        xcodeUnavailable,
        xcodeRunning,
        invalidRuntimeIdentifier,
    };

    // Carries only the tool, so text() is empty and exitCode() reads 0.
    static XcodeComponentServiceError toolUnavailable(XcodeDeveloperTool tool) { return {Case::toolUnavailable, tool, {}, {}}; }
    static XcodeComponentServiceError componentNotFound(std::string identifier) {
        return {Case::componentNotFound, std::nullopt, std::move(identifier), {}};
    }
    static XcodeComponentServiceError removalUnsupported(std::string identifier) {
        return {Case::removalUnsupported, std::nullopt, std::move(identifier), {}};
    }
    static XcodeComponentServiceError unsafeComponentLocation(std::string path) {
        return {Case::unsafeComponentLocation, std::nullopt, std::move(path), {}};
    }
    static XcodeComponentServiceError launchFailed(XcodeDeveloperTool tool, std::string message) {
        return {Case::launchFailed, tool, std::move(message), {}};
    }
    static XcodeComponentServiceError timedOut(XcodeDeveloperTool tool) { return {Case::timedOut, tool, {}, {}}; }
    static XcodeComponentServiceError cancelled(XcodeDeveloperTool tool) { return {Case::cancelled, tool, {}, {}}; }
    // The only case that stores an exit code; every other factory passes none.
    static XcodeComponentServiceError commandFailed(XcodeDeveloperTool tool, std::int32_t exitCode, std::string message) {
        return {Case::commandFailed, tool, std::move(message), exitCode};
    }
    static XcodeComponentServiceError invalidResponse(XcodeDeveloperTool tool, std::string message) {
        return {Case::invalidResponse, tool, std::move(message), {}};
    }
    static XcodeComponentServiceError xcodeUnavailable() { return {Case::xcodeUnavailable, std::nullopt, {}, {}}; }
    static XcodeComponentServiceError xcodeRunning() { return {Case::xcodeRunning, std::nullopt, {}, {}}; }
    static XcodeComponentServiceError invalidRuntimeIdentifier() {
        return {Case::invalidRuntimeIdentifier, std::nullopt, {}, {}};
    }

    Case errorCase() const noexcept { return case_; }
    /// The tool of toolUnavailable, launchFailed, timedOut, cancelled, commandFailed, invalidResponse.
    const std::optional<XcodeDeveloperTool>& tool() const noexcept { return tool_; }
    /// The message, identifier or path the case carries; empty for the others.
    const std::string& text() const noexcept { return text_; }
    // Reads 0 for cases that hold no exit code, so a 0 here does not by itself mean commandFailed
    // with status 0; check errorCase() first.
    std::int32_t exitCode() const noexcept { return exitCode_.value_or(0); }

    /// The case name with its payload, e.g. "commandFailed(tool: xcrun, exitCode: 1, message: no)".
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    // The cached description is left out, so two errors compare equal on case and payload alone.
    bool operator==(const XcodeComponentServiceError& other) const {
        return case_ == other.case_ && tool_ == other.tool_ && text_ == other.text_ && exitCode_ == other.exitCode_;
    }

private:
    // Takes the case and its payload, the only way the fields are set.
    XcodeComponentServiceError(Case errorCase, std::optional<XcodeDeveloperTool> tool, std::string text,
                               std::optional<std::int32_t> exitCode);

    Case case_;
    std::optional<XcodeDeveloperTool> tool_;
    std::string text_;
    std::optional<std::int32_t> exitCode_;
    // Kept as a member so that the pointer what() returns stays valid for as long as the error
    // lives.
    std::string description_;
};

const char* toString(XcodeComponentServiceError::Case errorCase);

}  // namespace pelko
