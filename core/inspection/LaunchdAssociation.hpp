// LaunchdAssociation: turns launchd jobs and installer receipts into artifacts of an app.
#pragma once

#include "models/AppEntity.hpp"
#include "models/Artifact.hpp"
#include "models/ScannerRecords.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace pelko {

class VendorProfileRegistry;

/// Pure functions of their arguments, the registry and the current user's home directory.
struct LaunchdAssociation {
    /// The jobs that name the app's bundle identifier, or that match one of the app's vendor
    /// profiles; each gives its job artifact, then one artifact per helper executable it names.
    static std::vector<Artifact> launchdArtifacts(const AppEntity& app, const std::vector<LaunchdEntry>& entries,
                                                  const VendorProfileRegistry& registry);

    /// One artifact per receipt, in order. They have no paths, so they all share one id.
    static std::vector<Artifact> receiptArtifacts(const std::vector<ReceiptInfo>& receipts);
    static Artifact receiptArtifact(const ReceiptInfo& receipt);

    // The signals a job offers to vendor matching.

    /// Lower-cased reverse-domain words of a text ("com.example.Agent.plist" gives "com.example.agent").
    static std::vector<std::string> identifierTokens(std::string_view text);
    /// Tokens of the label, program, job file name and arguments, each once.
    static std::vector<std::string> launchdIdentifierSignals(const LaunchdEntry& entry);
    /// The text itself when it starts with "/" or "~/", then such pieces of it.
    static std::vector<std::string> pathCandidates(std::string_view text);
    /// The job file's path, then the path candidates of the program and arguments, each once.
    static std::vector<std::string> launchdPathSignals(const LaunchdEntry& entry);

    /// Executables under "/Library/" that the program or arguments name, standardized, sorted and
    /// unique; a path under "/Library/PrivilegedHelperTools/" is cut to its first component there.
    /// Paths inside another folder's Library, with a ".." component, naming job files or naming a
    /// folder directly inside "/Library" are refused.
    static std::vector<std::string> launchdHelperPaths(const LaunchdEntry& entry);
};

}  // namespace pelko
