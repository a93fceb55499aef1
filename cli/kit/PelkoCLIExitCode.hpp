// PelkoCLIExitCode: the sysexits codes pelkoctl ends with.
#pragma once

#include <cstdint>
#include <optional>

namespace pelko {

enum class PelkoCLIExitCode : std::int32_t {
    success = 0,
    usage = 64,        ///< the arguments do not parse, or an input is unusable
    unavailable = 69,  ///< a needed service, application or permission is missing
    software = 70,     ///< cancellation, an unexpected failure, a failed maintenance step
};

constexpr std::int32_t rawValue(PelkoCLIExitCode code) noexcept { return static_cast<std::int32_t>(code); }

/// The exit code with this raw value; none for any number but 0, 64, 69 and 70.
std::optional<PelkoCLIExitCode> exitCodeFromRawValue(std::int32_t raw) noexcept;

}  // namespace pelko
