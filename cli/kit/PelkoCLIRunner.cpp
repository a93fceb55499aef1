/*
 * Turns one argument vector into a PelkoCLIResult. run parses the arguments, and dispatch picks
 * the command, asks the provider for its payload and renders it in the mode worked out from the
 * global options and the environment. Every exception is caught in run and turned into
 * standard-error text with an exit code. Standard output is filled only on success, and a parse
 * failure takes the usage code with the main guide.
 */
#include "cli/kit/PelkoCLIRunner.hpp"

#include <algorithm>
#include <limits>

#include "cli/kit/PelkoCLIColorPolicy.hpp"
#include "cli/kit/PelkoCLIHelpTexts.hpp"
#include "cli/kit/PelkoCLIParser.hpp"
#include "cli/kit/PelkoCLIRenderer.hpp"
#include "cli/kit/PelkoCLIStyle.hpp"
#include "cli/kit/PelkoCLIUserError.hpp"
#include "platform/base/Error.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Root.hpp"
#include "platform/runtime/CancellationToken.hpp"

namespace pelko {

namespace {

constexpr long defaultTerminalWidth = 100;

/// Piped output is never cut; a terminal without a known width gets 100 columns.
long layoutWidth(const PelkoCLIEnvironment& environment) {
    // Output that is not a terminal gets the largest long, so renderers never cut or wrap it.
    if (!environment.isOutputTTY) return std::numeric_limits<long>::max();
    // A reported width below PelkoCLIRenderMode::minimumWidth is raised to that minimum.
    return std::max(environment.terminalWidth.value_or(defaultTerminalWidth), PelkoCLIRenderMode::minimumWidth);
}

/// A typed path made absolute against the working directory ("/" when that lies outside the root).
std::string absolutePath(const std::string& typed) {
    // A path beginning with '/' is kept as typed; any other path, including an empty one, is
    // appended to the working directory.
    if (!typed.empty() && typed.front() == '/') return typed;
    return fs::appendingPathComponent(fs::currentDirectory().value_or("/"), typed);
}

// Failures leave standard output empty and put the message on standard error.
PelkoCLIResult failure(const std::string& message, PelkoCLIExitCode code) {
    // Messages carry paths and names from outside; keep them from driving the terminal.
    return {"", PelkoCLIStyle::displayText(message) + "\n", code};
}

std::string dispatch(PelkoCLIProviding& provider, const PelkoCLIInvocation& invocation,
                     const PelkoCLIEnvironment& environment, const PelkoCLITextProgress& progress) {
    const PelkoCLIGlobalOptions& globals = invocation.globals;
    const bool color = PelkoCLIColorPolicy::allowsColor(globals, environment);
    const bool showProgress = PelkoCLIColorPolicy::allowsProgress(globals, environment);
    const PelkoCLIRenderMode mode(globals.json, color, globals.quiet, layoutWidth(environment));
    // Diagnostics are fetched only for the full screens, because the JSON and quiet forms never
    // show them, and this also skips the provider call.
    const bool wantsDiagnostics = !globals.json && !globals.quiet;

    const auto& command = invocation.command;
    // Help is matched first and needs no provider call.
    if (auto help = command.get<PelkoCLICommand::Help>()) return PelkoCLIRenderer::help(help->topic, mode);
    if (command.is<PelkoCLICommand::Status>()) {
        auto payload = provider.status();
        std::optional<PelkoCLIRuntimeDiagnostics> diagnostics;
        if (wantsDiagnostics) diagnostics = provider.runtimeDiagnostics();
        return PelkoCLIRenderer::status(payload, diagnostics, mode);
    }
    if (command.is<PelkoCLICommand::Doctor>()) {
        auto payload = provider.doctor();
        std::optional<PelkoCLIRuntimeDiagnostics> diagnostics;
        if (wantsDiagnostics) diagnostics = provider.runtimeDiagnostics();
        return PelkoCLIRenderer::doctor(payload, diagnostics, mode);
    }
    if (command.is<PelkoCLICommand::Open>()) return PelkoCLIRenderer::opened(provider.openApp(), mode);
    if (auto inspect = command.get<PelkoCLICommand::InspectApp>()) {
        PelkoCLIInspectionProgress phases;
        if (showProgress) {
            // progress is captured by value and checked on every call, so an empty callback is
            // never invoked.
            phases = [progress](AppInspectionPhase phase) {
                if (progress) progress(std::string("Inspecting app: ") + toString(phase));
            };
        }
        // The path is made absolute and then standardized before the provider sees it.
        const URL app = URL::fileURLWithPath(absolutePath(inspect->path)).standardized();
        return PelkoCLIRenderer::inspection(provider.inspectApp(app, phases), mode);
    }
    if (auto storage = command.get<PelkoCLICommand::StorageSummary>()) {
        // The fast, volume-only form never reports progress.
        PelkoCLITextProgress texts;
        if (storage->precise && showProgress) {
            texts = [progress](const std::string& text) {
                if (progress) progress(text);
            };
        }
        return PelkoCLIRenderer::storage(provider.storageSummary(storage->precise, texts), mode);
    }
    if (command.is<PelkoCLICommand::QuarantineList>()) {
        return PelkoCLIRenderer::quarantine(provider.quarantineList(), mode);
    }
    // Any command not matched above renders the version line from a fresh status payload.
    return PelkoCLIRenderer::version(provider.status(), mode);
}

}  // namespace

PelkoCLIResult PelkoCLIRunner::run(const std::vector<std::string>& arguments, const PelkoCLIEnvironment& environment,
                                   const PelkoCLITextProgress& progress) const {
    try {
        PelkoCLIInvocation invocation;
        try {
            // This inner try catches only parser errors; errors from dispatch go to the outer
            // handlers.
            invocation = PelkoCLIParser::parse(arguments);
        } catch (const PelkoCLIParserError& error) {
            // Always plain and 100 columns wide, whatever the terminal.
            std::string text = PelkoCLIStyle::displayText(error.description()) + "\n\n" +
                               PelkoCLIStyle::banner("command line", std::nullopt, false, defaultTerminalWidth) +
                               "\n" + PelkoCLIHelpTexts::mainGuideText;
            return {"", text, PelkoCLIExitCode::usage};
        }
        // On success standard error is empty and the exit code is success.
        return {dispatch(*provider_, invocation, environment, progress), "", PelkoCLIExitCode::success};
    } catch (const PelkoCLIUserError& error) {
        return failure(error.message(), error.exitCode());
    } catch (const platform::CancellationError&) {
        return failure("Operation cancelled.", PelkoCLIExitCode::software);
    } catch (const platform::ErrorException& error) {
        return failure(error.error().localizedDescription(), PelkoCLIExitCode::software);
    } catch (const std::exception& error) {
        return failure(error.what(), PelkoCLIExitCode::software);
    } catch (...) {
        return failure("An unexpected error occurred.", PelkoCLIExitCode::software);
    }
}

}  // namespace pelko
