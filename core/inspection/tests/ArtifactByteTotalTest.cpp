/*
 * Checks the byte totals that must count each file once. outermostURLs drops repeats and anything
 * inside another listed item, measuredSizeCountingOnce sizes one artifact's URLs, and
 * allocatedBytesCountingOnce sums a list of findings. The later tests build real files in a
 * testing::MacRoot and compare against measuretest::allocatedOf, so expected totals follow on-disk
 * allocation rather than logical byte counts.
 */
#include "core/inspection/ArtifactByteTotal.hpp"

#include "system/measurement/tests/OnDiskSizes.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace pelko::artifactByteTotalTest {
namespace {

using Strings = std::vector<std::string>;

std::vector<URL> urlsAt(const Strings& paths) {
    std::vector<URL> urls;
    for (const auto& p : paths) urls.emplace_back(p, false);
    return urls;
}

Strings pathsOf(const std::vector<URL>& urls) {
    Strings out;
    for (const auto& u : urls) out.push_back(u.path());
    return out;
}

// Builds a finding with fixed class, scope, risk and confidence. A given byte count fills both
// SizeInfo fields; none leaves the size absent.
Artifact finding(ArtifactKind kind, const Strings& paths, std::optional<std::int64_t> allocated, std::string title) {
    std::optional<SizeInfo> size;
    if (allocated) size = SizeInfo{*allocated, *allocated};
    return Artifact(kind, ArtifactDataClass::rebuildable, ArtifactScope::user, urlsAt(paths), size, RiskLevel::safe,
                    std::nullopt, 0.9, std::nullopt, std::move(title), std::nullopt);
}

TEST(ArtifactByteTotalTest, OutermostURLsKeepEachItemOnceAndNoItemInsideAnother) {
    struct Case {
        const char* what;
        Strings in;
        Strings out;
    } cases[] = {
        {"nothing", {}, {}},
        {"a repeated path keeps its first spelling", {"/a/x", "/a/./x", "/a/x/"}, {"/a/x"}},
        {"contents of a named folder go", {"/a/x/inner", "/b", "/a/x"}, {"/b", "/a/x"}},
        {"a shared name prefix is no containment", {"/x/App", "/x/AppHelper", "/x/App Data"},
         {"/x/App", "/x/AppHelper", "/x/App Data"}},
        // " " sorts before "/": the folder's contents must still be found after its neighbour.
        {"a neighbour sorting between folder and contents", {"/a/b", "/a/b c", "/a/b/c"}, {"/a/b", "/a/b c"}},
        {"the root holds everything", {"/a", "/", "/b/c"}, {"/"}},
        {"dot-dot is folded before comparing", {"/a/b/../c", "/a/c/d"}, {"/a/b/../c"}},
    };
    // Each case names itself on failure. The expected lists also fix the output order, which
    // follows the input order: "/b" stays before "/a/x" once "/a/x/inner" is dropped, and of the
    // three spellings of /a/x only the first survives.
    for (const auto& c : cases) EXPECT_EQ(pathsOf(outermostURLs(urlsAt(c.in))), c.out) << c.what;
}

TEST(ArtifactByteTotalTest, AnArtifactNamingAFolderAndItsContentsIsMeasuredOnce) {
    testing::MacRoot root({.home = "/Users/u"});
    root.createFileOfSize("/Users/u/Library/Caches/Acme/blob", 16384);
    root.createFileOfSize("/Users/u/Library/Caches/Acme/sub/more", 8192);
    // 16384 + 8192 = 24576 logical bytes: both files under the folder, the one in sub included.
    const SizeInfo folder = measuredSizeCountingOnce(urlsAt({"/Users/u/Library/Caches/Acme"}), FileSizeCalculator());
    EXPECT_EQ(folder.logicalBytes, 16384 + 8192);
    // The subfolder, the file and the folder itself all lie within the folder, and the missing
    // gone path adds nothing, so the total must equal the folder alone.
    const SizeInfo nested = measuredSizeCountingOnce(
        urlsAt({"/Users/u/Library/Caches/Acme/sub", "/Users/u/Library/Caches/Acme", "/Users/u/Library/Caches/Acme/blob",
                "/Users/u/Library/Caches/gone"}),
        FileSizeCalculator());
    EXPECT_EQ(nested, folder);
}

/// A cache folder that two findings name under different ids, a folder and its subfolder as two
/// findings, and findings that share nothing.
struct SharedCache {
    testing::MacRoot root{{.home = "/Users/u"}};
    const std::string cache = "/Users/u/Library/Caches/com.acme.Editor";
    const std::string vendorCache = "/Users/u/Library/Caches/Acme";
    const std::string support = "/Users/u/Library/Application Support/Acme";
    const std::string projects = "/Users/u/Library/Application Support/Acme/Projects";

    SharedCache() {
        root.createFileOfSize(cache + "/a", 12288);
        root.createFileOfSize(cache + "/b", 4096);
        root.createFileOfSize(vendorCache + "/c", 8192);
        root.createFileOfSize(support + "/settings", 4096);
        root.createFileOfSize(projects + "/p", 20480);
    }

    // Sums the on-disk allocation of each listed file, which is the figure
    // allocatedBytesCountingOnce adds up.
    std::int64_t blocks(const Strings& files) const {
        std::int64_t sum = 0;
        for (const auto& f : files) sum += measuretest::allocatedOf(f);
        return sum;
    }
};

TEST(ArtifactByteTotalTest, EachFileCountsOnceWhateverTheOrderOfTheFindings) {
    SharedCache f;
    const FileSizeCalculator calculator;
    const auto measured = [&](ArtifactKind kind, const Strings& paths, std::string title) {
        Artifact a = finding(kind, paths, std::nullopt, std::move(title));
        // Each finding is sized on its own, so the stated sizes overlap: Acme Cache includes the
        // Cache folder, and Acme Support includes Acme Projects.
        a.size = measuredSizeCountingOnce(a.urls, calculator);
        return a;
    };
    std::vector<Artifact> artifacts{
        measured(ArtifactKind::cache, {f.cache}, "Cache"),
        measured(ArtifactKind::cache, {f.vendorCache, f.cache}, "Acme Cache"),
        measured(ArtifactKind::applicationSupport, {f.support}, "Acme Support"),
        measured(ArtifactKind::applicationSupport, {f.projects}, "Acme Projects"),
        // Shares nothing: its stated size counts as it is, without measuring again.
        finding(ArtifactKind::receipt, {}, 7, "receipt"),
        finding(ArtifactKind::logs, {"/Users/u/Library/Logs/Acme"}, 100, "logs"),
        // Without a size it counts nothing, even where it names a counted folder.
        finding(ArtifactKind::unknown, {f.support, "/Users/u/elsewhere"}, std::nullopt, "unsized"),
    };
    // Each of the five files counts once, plus the stated 7 and 100; the unsized finding adds
    // nothing.
    const std::int64_t distinct = f.blocks({f.cache + "/a", f.cache + "/b", f.vendorCache + "/c",
                                            f.support + "/settings", f.projects + "/p"}) +
                                  7 + 100;

    std::vector<std::size_t> order(artifacts.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // At most 200 of the 7! = 5040 orders are tried. next_permutation walks them lexicographically
    // from the identity, so the first 720 all keep artifacts[0] in front and only the rest are
    // reordered.
    int permutations = 0;
    do {
        std::vector<Artifact> shuffled;
        for (auto i : order) shuffled.push_back(artifacts[i]);
        // ASSERT stops at the first failing order instead of reporting up to 200 of them.
        ASSERT_EQ(allocatedBytesCountingOnce(shuffled, calculator), distinct) << "permutation " << permutations;
        ++permutations;
    } while (std::next_permutation(order.begin(), order.end()) && permutations < 200);
}

TEST(ArtifactByteTotalTest, FindingsThatShareNothingAddTheirOwnSizes) {
    // Nothing exists on disk here: no finding overlaps another, so none is measured again.
    testing::MacRoot root({.home = "/Users/u"});
    const std::vector<Artifact> artifacts{finding(ArtifactKind::cache, {"/Users/u/x/App"}, 10, "a"),
                                          finding(ArtifactKind::cache, {"/Users/u/x/AppHelper"}, 20, "b"),
                                          finding(ArtifactKind::cache, {"/Users/u/x/App Data"}, 30, "c")};
    // 10 + 20 + 30 = 60: a shared App name prefix is not containment, so each stated size is added
    // as it is. An empty list totals 0.
    EXPECT_EQ(allocatedBytesCountingOnce(artifacts, FileSizeCalculator()), 60);
    EXPECT_EQ(allocatedBytesCountingOnce({}, FileSizeCalculator()), 0);
}

}  // namespace
}  // namespace pelko::artifactByteTotalTest
