// PelkoCLIStorageQuery: the storage command's answer: the volume's totals (fast), or every category
// measured and reconciled into a ledger that adds up to the used bytes (precise).
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "cli/kit/PelkoCLIProviding.hpp"
#include "cli/kit/PelkoCLIStoragePayload.hpp"
#include "core/storage/StoragePartitionCalculationResult.hpp"
#include "models/StorageOverview.hpp"
#include "models/StoragePhysicalDisplayLedger.hpp"
#include "system/management/FullDiskAccessService.hpp"

namespace pelko {

struct PelkoCLIStorageQuery {
    PelkoCLIStorageQuery() = delete;

    /// The failure of the precise path when Full Disk Access is missing or no coherent ledger came
    /// out (exit 69).
    static constexpr const char* accessMessage =
        "Precise storage measurement did not complete with a coherent physical ledger. Ensure Full Disk Access "
        "is granted, then try again.";
    static constexpr const char* measuringText = "Measuring storage categories";
    static constexpr const char* retryingText = "Storage measurement incomplete; retrying automatically";
    static constexpr const char* preparingText = "Preparing storage summary";

    /// Measurements before the precise path gives up with the access message; a volume that never
    /// adds up must not keep the command running for ever. The pauses before the retries are 1, 2,
    /// 4, 8, 16, 32 and 60 seconds.
    static constexpr int maximumPreciseAttempts = 8;
    /// The longest sleep between two cancellation checks of a pause.
    static constexpr std::chrono::milliseconds pauseSlice{100};

    /// What the query reads; each has a production default in the provider.
    struct Services {
        /// The start-up volume's facts and its eight categories, unmeasured; throws when unreadable.
        std::function<StorageOverview()> overview = nullptr;
        /// One partitioned measurement of every category (precise mode, no limits, Full Disk Access
        /// confirmed); throws on failure and CancellationError when the task is cancelled.
        std::function<StoragePartitionCalculationResult()> measure = nullptr;
        std::function<FullDiskAccessStatus()> fullDiskAccess = nullptr;
        /// Sleeps one slice of a pause (at most pauseSlice).
        std::function<void(std::chrono::milliseconds)> sleep = nullptr;
    };

    /// The fast path reads only the overview (its error passes unchanged). The precise path checks
    /// Full Disk Access, measures, and accepts only a coherent ledger; anything else retries after a
    /// pause, until maximumPreciseAttempts. Throws PelkoCLIUserError (accessMessage, unavailable)
    /// and platform::CancellationError; `progress` may be empty.
    static PelkoCLIStoragePayload summary(bool precise, const PelkoCLITextProgress& progress, const Services& services);

    /// The ledger of a complete measurement holding every category but free, whose categories add
    /// up exactly to the used bytes (total less the physically available, else the available
    /// bytes) with nothing over-accounted; else throws PelkoCLIUserError (accessMessage).
    static StoragePhysicalDisplayLedger makePreciseLedger(const StoragePartitionCalculationResult& result,
                                                          std::int64_t totalBytes, std::int64_t availableBytes,
                                                          std::optional<std::int64_t> physicalAvailableBytes);

    /// With a ledger: the eight categories in order with the ledger's sizes; without: the
    /// overview's categories as they are. Available is the physically available figure when known.
    static PelkoCLIStoragePayload storagePayload(const StorageOverview& overview,
                                                 const std::optional<StoragePhysicalDisplayLedger>& ledger);
};

}  // namespace pelko
