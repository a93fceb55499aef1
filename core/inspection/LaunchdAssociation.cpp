/*
 * Turns launchd jobs and installer receipts into artifacts attributed to one app, and extracts the
 * text signals a job offers to vendor-profile matching. A job is tied to the app either directly,
 * when its label, program or an argument contains the lower-cased bundle identifier, or through a
 * vendor profile that both the app and the job's identifier and path signals match. Each
 * attributed job yields its job artifact, then one artifact per system helper path found in its
 * program and arguments. Every text of a job passes through EachOnce first, so repeated arguments
 * are tokenized, scanned and matched only once.
 */
#include "core/inspection/LaunchdAssociation.hpp"

#include "core/vendors/VendorProfileRegistry.hpp"
#include "platform/base/Everlasting.hpp"
#include "platform/base/StringSet.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Root.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Folding.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/Localized.hpp"
#include "platform/text/Regex.hpp"
#include "platform/text/UTF8.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace pelko {

namespace {

// Appends `value` only the first time `seen` meets it, so `list` keeps first-seen order without
// repeats; `seen` and `list` must be kept in step by the caller.
void appendOnce(std::vector<std::string>& list, StringSet& seen, std::string value) {
    if (seen.insert(value).second) list.push_back(std::move(value));
}

/// The texts given, each once, in first-seen order: a job may repeat one argument thousands of times
/// (a list refers to one string from every place), and what is learned from a text is the same
/// each time, so each is lower-cased, split and matched once.
class EachOnce {
public:
    // Stores views, not copies: the entry whose strings are added must outlive this object and the
    // vector returned by texts().
    void add(std::string_view text) {
        if (seen_.insert(text).second) texts_.push_back(text);
    }
    // The program first, then the arguments in their order; an absent program adds nothing.
    void addProgramAndArguments(const LaunchdEntry& entry) {
        if (entry.program) add(*entry.program);
        for (const auto& argument : entry.programArguments) add(argument);
    }
    const std::vector<std::string_view>& texts() const { return texts_; }

private:
    // The transparent hash and std::equal_to<> let a string_view be looked up without building a
    // std::string.
    std::unordered_set<std::string_view, TransparentStringHash, std::equal_to<>> seen_;
    std::vector<std::string_view> texts_;
};

// Both absolute paths and home-relative ones count; a bare "~" or a relative path does not.
bool startsPath(std::string_view text) { return text::hasPrefix(text, "/") || text::hasPrefix(text, "~/"); }

// The trailing slash makes the prefix test match the folder's contents only, and its length is
// where the first component below it starts.
constexpr std::string_view privilegedHelperTools = "/Library/PrivilegedHelperTools/";

/// The helper path a "/Library/..." match stands for, or nothing when it is refused.
std::optional<std::string> helperPath(std::string_view match) {
    // Outer whitespace is trimmed first and then any surrounding quote characters, so
    // "\"/Library/X/y\"" becomes /Library/X/y.
    std::string candidate = text::trimming(text::trimmed(match), text::CharacterSet("\"'"));
    if (!text::hasPrefix(candidate, "/Library/")) return std::nullopt;
    // A ".." could lead anywhere ("/Library/../System/x"); such a path is no helper of the job.
    for (const auto& component : text::splitDroppingEmpty(candidate, "/")) {
        if (component == "..") return std::nullopt;
    }
    // ".." is refused before standardizing, because standardizing would resolve it and hide where
    // the path leads; the prefix is then checked again on the standardized form.
    std::string path = fs::standardizePath(candidate);
    if (!text::hasPrefix(path, "/Library/")) return std::nullopt;
    // The launchd job folders and any property list are the job's configuration, not an executable
    // it runs.
    if (text::hasPrefix(path, "/Library/LaunchDaemons/") || text::hasPrefix(path, "/Library/LaunchAgents/") ||
        text::hasSuffix(path, ".plist")) {
        return std::nullopt;
    }
    // A folder directly inside "/Library" (Logs, Caches, PrivilegedHelperTools, ...) holds every
    // app's items, and a fragment cut at a space ("/Library/Application") names nothing real.
    if (text::splitDroppingEmpty(path, "/").size() < 3) return std::nullopt;
    // Everything below the tool's own entry is cut:
    // "/Library/PrivilegedHelperTools/tool/Contents/x" gives
    // "/Library/PrivilegedHelperTools/tool", so a helper folder and any file inside it collapse
    // into one path.
    if (text::hasPrefix(path, privilegedHelperTools)) {
        const auto rest = text::splitDroppingEmpty(std::string_view(path).substr(privilegedHelperTools.size()), "/");
        path = std::string(privilegedHelperTools) + rest.front();
    }
    return path;
}

std::string jobExplanation(bool direct) {
    return direct ? text::localized("launchd job belongs to the app (label/program matches the bundle ID).")
                  : text::localized("launchd job is associated through a Pelko vendor profile.");
}

// `bundleID` must already be lower-cased (launchdArtifacts does so); each text is lower-cased
// here, so the match ignores case on both sides.
bool namesBundleID(const LaunchdEntry& entry, const std::string& bundleID) {
    // An identifier such as "." or "a/b" is no app's name for itself and would claim nearly every job.
    if (!fs::isPlainComponent(bundleID)) return false;
    if (text::contains(text::lowercased(entry.label), bundleID)) return true;
    EachOnce texts;
    texts.addProgramAndArguments(entry);
    return std::any_of(texts.texts().begin(), texts.texts().end(),
                       [&](std::string_view text) { return text::contains(text::lowercased(text), bundleID); });
}

}  // namespace

std::vector<Artifact> LaunchdAssociation::launchdArtifacts(const AppEntity& app, const std::vector<LaunchdEntry>& entries,
                                                           const VendorProfileRegistry& registry) {
    // Lower-cased once for every entry; an app without an identifier passes an empty string to
    // namesBundleID.
    const std::string bundleID = app.bundleID ? text::lowercased(*app.bundleID) : std::string();
    StringSet appProfiles;
    for (const auto& profile : registry.matchingProfiles(app)) appProfiles.insert(profile.id);
    const URL home = URL::folder(fs::homeDirectory());

    std::vector<Artifact> artifacts;
    for (const auto& entry : entries) {
        const bool direct = namesBundleID(entry, bundleID);
        if (!direct) {
            // An app with no vendor profile can only match directly, so the costlier signal
            // extraction and registry lookup are skipped.
            if (appProfiles.empty()) continue;
            // The entry is matched with all its signals at once; it is kept only if some returned
            // profile is also one of the app's own.
            const auto matches = registry.matchingProfilesForLaunchdSignals(launchdIdentifierSignals(entry),
                                                                            launchdPathSignals(entry), home);
            const bool shared = std::any_of(matches.begin(), matches.end(), [&](const VendorProfileLaunchdMatch& m) {
                return appProfiles.count(m.profile.id) > 0;
            });
            if (!shared) continue;
        }
        const std::string& source = entry.sourceURL.path();
        // Only the job file's folder decides the kind; a job anywhere else counts as an agent.
        const ArtifactKind kind =
            text::contains(source, "/LaunchDaemons/") ? ArtifactKind::launchDaemon : ArtifactKind::launchAgent;
        // The prefix has no trailing slash, so any source path that starts with "/Library" is
        // treated as system scope; a user's "/Users/u/Library/..." is user scope.
        const ArtifactScope scope = text::hasPrefix(source, "/Library") ? ArtifactScope::system : ArtifactScope::user;
        const std::string explanation = jobExplanation(direct);
        // The job artifact names the job file at 0.65; its helpers below get 0.7, the job's kind,
        // and always system scope, since every helper path lies under "/Library/".
        artifacts.emplace_back(kind, ArtifactDataClass::configuration, scope, std::vector<URL>{entry.sourceURL},
                               std::nullopt, RiskLevel::caution, std::nullopt, 0.65, std::nullopt,
                               "launchd: " + entry.label, explanation);
        for (const auto& helper : launchdHelperPaths(entry)) {
            const URL url = URL::fileURLWithPath(helper);
            artifacts.emplace_back(kind, ArtifactDataClass::app, ArtifactScope::system, std::vector<URL>{url},
                                   std::nullopt, RiskLevel::caution, std::nullopt, 0.7, std::nullopt,
                                   "launchd helper: " + url.lastPathComponent(), explanation);
        }
    }
    return artifacts;
}

std::vector<std::string> LaunchdAssociation::identifierTokens(std::string_view input) {
    // Letters, digits, ".", "-" and "_" survive; every other scalar becomes a space, so
    // "label=com.example.Agent" splits into "label" and "com.example.agent".
    static const platform::Everlasting kept(text::CharacterSet::alphanumerics().united(text::CharacterSet(".-_")));
    std::string spaced;
    for (char32_t scalar : text::scalars(input)) {
        spaced += kept->contains(scalar) ? text::encodeScalar(scalar) : std::string(" ");
    }
    std::vector<std::string> tokens;
    for (auto& piece : text::splitDroppingEmpty(text::lowercased(spaced), " ")) {
        // Strips the six characters of ".plist" so a job file's name yields the same token as its
        // label.
        if (text::hasSuffix(piece, ".plist")) piece.resize(piece.size() - 6);
        // A piece is kept only if it has a dot, more than 5 characters, at least two non-empty
        // dot-separated parts and some letter: "v1.0" and "1.2.3" are dropped, "com.example.agent"
        // is kept.
        if (!text::contains(piece, ".")) continue;
        if (text::graphemeCount(piece) <= 5) continue;
        if (text::splitDroppingEmpty(piece, ".").size() < 2) continue;
        if (!text::CharacterSet::letters().containsAny(piece)) continue;
        tokens.push_back(std::move(piece));
    }
    return tokens;
}

std::vector<std::string> LaunchdAssociation::launchdIdentifierSignals(const LaunchdEntry& entry) {
    // The job file's name without its extension, which often repeats the label and then collapses
    // into the same token.
    const std::string fileName = entry.sourceURL.deletingPathExtension().lastPathComponent();
    EachOnce texts;
    // Order matters only for the order of the returned signals: label, program, file name, then
    // arguments.
    texts.add(entry.label);
    if (entry.program) texts.add(*entry.program);
    texts.add(fileName);
    for (const auto& argument : entry.programArguments) texts.add(argument);

    std::vector<std::string> signals;
    StringSet seen;
    for (const auto t : texts.texts()) {
        for (auto& token : identifierTokens(t)) appendOnce(signals, seen, std::move(token));
    }
    return signals;
}

// The whole trimmed text comes first when it starts like a path, then each separated piece that
// does, with trailing ",;)]}" trimmed: "--config=/Library/x.conf," gives only "/Library/x.conf".
std::vector<std::string> LaunchdAssociation::pathCandidates(std::string_view input) {
    static const platform::Everlasting<text::CharacterSet> separators(" \t\n\"'=:");
    static const platform::Everlasting<text::CharacterSet> punctuation(",;)]}");
    std::vector<std::string> candidates;
    const std::string trimmedText = text::trimmed(input);
    if (trimmedText.empty()) return candidates;
    if (startsPath(trimmedText)) candidates.push_back(trimmedText);
    for (const auto& piece : text::components(trimmedText, *separators)) {
        if (!startsPath(piece)) continue;
        std::string cleaned = text::trimming(piece, *punctuation);
        if (!cleaned.empty()) candidates.push_back(std::move(cleaned));
    }
    return candidates;
}

std::vector<std::string> LaunchdAssociation::launchdPathSignals(const LaunchdEntry& entry) {
    std::vector<std::string> signals;
    StringSet seen;
    // The job file's own path is always the first signal, ahead of any path named in the program
    // or arguments.
    appendOnce(signals, seen, entry.sourceURL.path());
    EachOnce texts;
    texts.addProgramAndArguments(entry);
    for (const auto t : texts.texts()) {
        for (auto& candidate : pathCandidates(t)) appendOnce(signals, seen, std::move(candidate));
    }
    return signals;
}

std::vector<std::string> LaunchdAssociation::launchdHelperPaths(const LaunchdEntry& entry) {
    // "/Library/" must begin a path: inside "/Users/u/Library/..." it names the user's folder, not
    // the system one.
    static const platform::Everlasting<text::Regex> libraryPath(R"((?<![\p{L}\p{M}\p{N}/~._\-])/Library/[^\s"']+)");
    EachOnce texts;
    texts.addProgramAndArguments(entry);

    // A std::set both removes repeats across texts and gives the sorted order the result promises.
    std::set<std::string> paths;
    for (const auto t : texts.texts()) {
        for (const auto& match : libraryPath->allMatches(t)) {
            if (auto path = helperPath(match.text())) paths.insert(std::move(*path));
        }
    }
    return {paths.begin(), paths.end()};
}

std::vector<Artifact> LaunchdAssociation::receiptArtifacts(const std::vector<ReceiptInfo>& receipts) {
    std::vector<Artifact> artifacts;
    artifacts.reserve(receipts.size());
    for (const auto& receipt : receipts) artifacts.push_back(receiptArtifact(receipt));
    return artifacts;
}

// An unknown file count shows as "?"; at most the first five sampled paths are listed, joined by
// ", ".
Artifact LaunchdAssociation::receiptArtifact(const ReceiptInfo& receipt) {
    const std::string count = receipt.fileCount ? std::to_string(*receipt.fileCount) : std::string("?");
    std::string examples;
    if (receipt.filesSample && !receipt.filesSample->empty()) {
        const auto& sample = *receipt.filesSample;
        examples = text::joined(std::vector<std::string>(sample.begin(), sample.begin() + std::min<std::size_t>(5, sample.size())),
                                ", ");
    } else {
        examples = text::localized("No paths listed.");
    }
    // A receipt carries no URLs, so every receipt artifact gets the same id, and later merging by
    // id cannot tell them apart.
    return Artifact(ArtifactKind::receipt, ArtifactDataClass::configuration, ArtifactScope::system, {}, std::nullopt,
                    RiskLevel::caution, std::nullopt, 0.5, std::nullopt, "Receipt: " + receipt.packageID,
                    text::localized("Installer receipt with %@ files. Examples: %@", {count, examples}));
}

}  // namespace pelko
