/*
 * Codes Xcode component commands and their results as JSON, answers whether a command is a dry
 * run, and hashes both types. A command is a variant of four cases. decode picks the case from the
 * single key present, and encode writes that same key with its payload. A result wraps a command
 * with how it was executed, an optional exit code and the tool's output text, and is coded field
 * by field.
 */
#include "models/XcodeComponentCommand.hpp"

#include "platform/base/Hash.hpp"
#include "platform/json/Coding.hpp"

#include <array>

namespace pelko {

namespace {

// Indexed by the enum's value, so the order must match XcodeComponentCommandExecution's
// declaration: nativeDryRun is 1 and reads as "nativeDryRun". toString and fromString share this
// table, so each name is written and read with one spelling.
constexpr std::array<std::string_view, 3> executionNames{"executed", "nativeDryRun", "previewOnly"};

// Merges several lambdas into one visitor whose call operators overload each other; the deduction
// guide lets the braces deduce the lambda types.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace

const char* toString(XcodeComponentCommandExecution value) {
    return executionNames[static_cast<std::size_t>(value)].data();
}
template <>
std::optional<XcodeComponentCommandExecution> fromString<XcodeComponentCommandExecution>(std::string_view text) {
    return caseNamed<XcodeComponentCommandExecution>(executionNames, text);
}

bool XcodeComponentCommand::isDryRun() const {
    // The two exact-type lambdas beat the generic one in overload resolution, so only the two
    // listings reach the catch-all and give false.
    return std::visit(Overloaded{
                          [](const DeleteSimulatorRuntime& c) { return c.dryRun; },
                          [](const DeleteMetalToolchain& c) { return c.dryRun; },
                          [](const auto&) { return false; },
                      },
                      value);
}

XcodeComponentCommand XcodeComponentCommand::decode(const json::Value& v) {
    const auto [name, payload] = v.singleKeyCase(
        {"listSimulatorRuntimes", "showMetalToolchain", "deleteSimulatorRuntime", "deleteMetalToolchain"});
    // Anything the first three tests don't match is decoded as deleteMetalToolchain. A new case
    // therefore needs both a name in the list above and its own test here.
    if (name == "listSimulatorRuntimes") return listSimulatorRuntimes();
    if (name == "showMetalToolchain") return showMetalToolchain();
    if (name == "deleteSimulatorRuntime") {
        return deleteSimulatorRuntime(payload.required<std::string>("identifier"), payload.required<bool>("dryRun"));
    }
    return deleteMetalToolchain(payload.required<bool>("dryRun"));
}

void XcodeComponentCommand::encode(json::Writer& w) const {
    std::visit(Overloaded{
                   [&](const ListSimulatorRuntimes&) { w.singleKeyCase("listSimulatorRuntimes"); },
                   [&](const ShowMetalToolchain&) { w.singleKeyCase("showMetalToolchain"); },
                   [&](const DeleteSimulatorRuntime& c) {
                       // The listings leave their payload without fields; this case writes the
                       // same two keys that decode requires.
                       auto payload = w.singleKeyCase("deleteSimulatorRuntime");
                       payload.field("identifier", c.identifier);
                       payload.field("dryRun", c.dryRun);
                   },
                   [&](const DeleteMetalToolchain& c) {
                       w.singleKeyCase("deleteMetalToolchain").field("dryRun", c.dryRun);
                   },
               },
               value);
}

XcodeComponentCommandResult XcodeComponentCommandResult::decode(const json::Object& r) {
    return XcodeComponentCommandResult{
        .command = r.required<XcodeComponentCommand>("command"),
        .execution = r.required<XcodeComponentCommandExecution>("execution"),
        .exitCode = r.optional<std::int32_t>("exitCode"),
        .standardOutput = r.required<std::string>("stdout"),
        .standardError = r.required<std::string>("stderr"),
    };
}

void XcodeComponentCommandResult::encode(json::ObjectWriter& w) const {
    w.field("command", command);
    w.field("execution", execution);
    w.optional("exitCode", exitCode);
    w.field("stdout", standardOutput);
    w.field("stderr", standardError);
}

}  // namespace pelko

std::size_t std::hash<pelko::XcodeComponentCommand>::operator()(const pelko::XcodeComponentCommand& c) const noexcept {
    using Command = pelko::XcodeComponentCommand;
    pelko::Hasher h;
    // The variant index goes in first, so the two payload-free cases still hash apart
    // (listSimulatorRuntimes is 0, showMetalToolchain 1). Only the deletions add fields, and equal
    // commands give equal hashes.
    h.add(c.value.index());
    if (const auto* d = std::get_if<Command::DeleteSimulatorRuntime>(&c.value)) h.add(d->identifier).add(d->dryRun);
    if (const auto* d = std::get_if<Command::DeleteMetalToolchain>(&c.value)) h.add(d->dryRun);
    return h.value();
}

std::size_t std::hash<pelko::XcodeComponentCommandResult>::operator()(
    const pelko::XcodeComponentCommandResult& r) const noexcept {
    return pelko::Hasher()
        .add(r.command)
        .add(static_cast<int>(r.execution))
        .add(r.exitCode)
        .add(r.standardOutput)
        .add(r.standardError)
        .value();
}
