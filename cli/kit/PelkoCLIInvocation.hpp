// PelkoCLIInvocation: the parsed command line (global flags and one command).
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace pelko {

/// The global flags; they may stand anywhere on the line.
struct PelkoCLIGlobalOptions {
    bool json = false;     ///< "--json"
    bool noColor = false;  ///< "--no-color"
    bool quiet = false;    ///< "--quiet" or "-q"

    bool operator==(const PelkoCLIGlobalOptions&) const = default;
};

/// What the user asked for.
struct PelkoCLICommand {
    struct InspectApp {
        std::string path;  ///< the path as typed
        bool operator==(const InspectApp&) const = default;
    };
    struct StorageSummary {
        bool precise = false;  ///< measure every category rather than only the volume totals
        bool operator==(const StorageSummary&) const = default;
    };
    struct Help {
        std::optional<std::string> topic;
        bool operator==(const Help&) const = default;
    };
    struct Status { bool operator==(const Status&) const = default; };
    struct Doctor { bool operator==(const Doctor&) const = default; };
    struct Open { bool operator==(const Open&) const = default; };
    struct QuarantineList { bool operator==(const QuarantineList&) const = default; };
    struct Version { bool operator==(const Version&) const = default; };

    using Value = std::variant<InspectApp, StorageSummary, Help, Status, Doctor, Open, QuarantineList, Version>;
    Value value = Help{};

    PelkoCLICommand() = default;
    template <typename Case, typename = std::enable_if_t<std::is_constructible_v<Value, Case>>>
    PelkoCLICommand(Case c) : value(std::move(c)) {}

    static PelkoCLICommand inspectApp(std::string path) { return InspectApp{std::move(path)}; }
    static PelkoCLICommand storageSummary(bool precise) { return StorageSummary{precise}; }
    static PelkoCLICommand help(std::optional<std::string> topic = std::nullopt) { return Help{std::move(topic)}; }

    template <typename Case>
    bool is() const { return std::holds_alternative<Case>(value); }
    template <typename Case>
    const Case* get() const { return std::get_if<Case>(&value); }

    bool operator==(const PelkoCLICommand&) const = default;
};

struct PelkoCLIInvocation {
    PelkoCLIGlobalOptions globals;
    PelkoCLICommand command;

    bool operator==(const PelkoCLIInvocation&) const = default;
};

}  // namespace pelko
