#include "system/scanners/ReceiptScanner.hpp"

#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace pelko {
namespace {

AppEntity app(std::string name, std::optional<std::string> bundleID = std::nullopt) {
    AppEntity entity;
    entity.name = std::move(name);
    entity.bundleID = std::move(bundleID);
    entity.bundleURL = URL("/Applications/" + entity.name + ".app", true);
    return entity;
}

std::vector<std::string> numberedFiles(const std::string& prefix, int count) {
    std::vector<std::string> files;
    for (int i = 1; i <= count; ++i) files.push_back(prefix + std::to_string(i));
    return files;
}

/// A pkgutil that knows three packages: one with 26 files, one with 25, and one whose file
/// listing fails; "--file-info" echoes the path it was given as a package identifier.
constexpr const char* fakePkgutil = R"(
list() { i=1; while [ $i -le $2 ]; do echo "$1$i"; i=$((i+1)); done; }
case "$1" in
--pkgs) printf 'com.Example.Tool.pkg\norg.cremebrulee.suite\n\ncom.other\norg.cremebrulee.broken\n' ;;
--files)
  case "$2" in
  com.Example.Tool.pkg) list Applications/Tool.app/f 26 ;;
  org.cremebrulee.suite) printf '\n'; list Library/Creme/f 25 ;;
  *) echo partial; exit 3 ;;
  esac ;;
--file-info)
  printf 'volume: /\npath: %s\n\n  pkgid: com.First.one  \nPKGID:com.second.Two\nPkgId:   \npkgid:\nother-pkgid: no\n' "$2"
  printf 'pkgid: %s\n' "$2" ;;
*) exit 2 ;;
esac
)";

TEST(ReceiptScannerTest, ReceiptsOfMatchingPackagesWithCountsAndSamples) {
    testing::MacRoot root;
    root.createTool("/usr/sbin/pkgutil", fakePkgutil);
    const ReceiptScanner scanner;

    const auto byName = scanner.receiptsMatching(app("Crème Brûlée"));
    ASSERT_EQ(byName.size(), 2u);
    EXPECT_EQ(byName[0], (ReceiptInfo{"org.cremebrulee.suite", std::nullopt, 25, numberedFiles("Library/Creme/f", 25)}));
    // A failed file listing keeps the receipt, with nothing counted.
    EXPECT_EQ(byName[1], (ReceiptInfo{"org.cremebrulee.broken", std::nullopt, 0, std::vector<std::string>{}}));

    const auto byIdentifier = scanner.receiptsMatching(app("Tool", "COM.EXAMPLE.TOOL"));
    ASSERT_EQ(byIdentifier.size(), 1u);
    EXPECT_EQ(byIdentifier[0].packageID, "com.Example.Tool.pkg");
    EXPECT_EQ(byIdentifier[0].fileCount, 26);
    EXPECT_EQ(byIdentifier[0].filesSample, numberedFiles("Applications/Tool.app/f", 25));

    EXPECT_TRUE(scanner.receiptsMatching(app("Nothing Here", "com.absent")).empty());
}

TEST(ReceiptScannerTest, MatchingRule) {
    struct Case {
        std::string name;
        std::optional<std::string> bundleID;
        std::string packageID;
        bool expected;
    };
    const std::vector<Case> cases{
        {"Crème Brûlée", std::nullopt, "org.cremebrulee.suite", true},
        {"Crème Brûlée", std::nullopt, "com.Example.Tool.pkg", false},
        {"Crème Brûlée", std::nullopt, "org.crème.brûlée", false},  // the identifier is not folded
        {"Anything", "COM.EXAMPLE.TOOL", "com.Example.Tool.pkg", true},
        {"Anything", "com.example.tool", "com.example.other", false},
        {"Big App", std::nullopt, "com.vendor.BIGAPP.installer", true},
        {"Big App", std::nullopt, "com.vendor.big.app", false},
        // An identifier that is not found still leaves the name to match.
        {"Tool", "com.unlisted.id", "com.example.tool.pkg", true},
        {"   ", std::nullopt, "com.any.package", false},
        {"", std::nullopt, "com.any.package", false},
        {"", "", "com.any.package", false},
        // Canonically equivalent spellings match: a composed identifier and a decomposed package.
        {"x", "org.caf\u00e9", "org.cafe\u0301.helper", true},
    };
    const ReceiptScanner scanner;
    for (const auto& c : cases) {
        EXPECT_EQ(scanner.matches(app(c.name, c.bundleID), c.packageID), c.expected)
            << "name '" << c.name << "', bundle id '" << c.bundleID.value_or("<none>") << "', package " << c.packageID;
    }
}

TEST(ReceiptScannerTest, PackageIdentifiersOfAFile) {
    testing::MacRoot root;
    root.createTool("/usr/sbin/pkgutil", fakePkgutil);
    // The path goes over as one argument, unchanged; capitals in the prefix are recognised.
    EXPECT_EQ(ReceiptScanner().packageIDs("/Library/Extensions/My Driver.kext"),
              (std::vector<std::string>{"com.First.one", "com.second.Two", "/Library/Extensions/My Driver.kext"}));
}

TEST(ReceiptScannerTest, ToolFailuresReadAsEmptyAnswers) {
    struct Case {
        std::string name;
        std::optional<std::string> body;  ///< none: no tool at all
    };
    const std::vector<Case> cases{
        {"missing tool", std::nullopt},
        {"non-zero exit", "echo com.example.tool; echo 'pkgid: com.example.tool'; exit 1"},
        {"killed by a signal", "echo com.example.tool; echo 'pkgid: com.example.tool'; kill -9 $$"},
        {"not UTF-8", R"(printf 'com.example.tool\n\377\npkgid: com.example.tool\n')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::MacRoot root;
        if (c.body) root.createTool("/usr/sbin/pkgutil", *c.body);
        const ReceiptScanner scanner;
        EXPECT_TRUE(scanner.receiptsMatching(app("Tool", "com.example.tool")).empty());
        EXPECT_TRUE(scanner.packageIDs("/Applications/Tool.app").empty());
    }
}

TEST(ReceiptScannerTest, ADescendantHoldingTheOutputOpenDoesNotHoldTheCall) {
    testing::MacRoot root;
    // The tool answers and ends, but leaves a process behind that keeps its standard output open.
    root.createTool("/usr/sbin/pkgutil", "sleep 60 & echo $! > '" + root.hostPath("/tmp/holder") +
                                             "'; echo com.example.tool.pkg; exit 0");
    const auto started = std::chrono::steady_clock::now();
    const auto receipts = ReceiptScanner().packageIDs("/x");
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const pid_t holder = std::stoi(root.readFile("/tmp/holder"));
    ::kill(holder, SIGKILL);
    EXPECT_TRUE(receipts.empty());  // no "pkgid:" lines
    EXPECT_LT(elapsed, std::chrono::seconds(30));
}

TEST(ReceiptScannerTest, DefaultLimits) {
    using namespace std::chrono_literals;
    const auto limits = ReceiptScanner().limits();
    EXPECT_EQ(limits.runTimeout, 30s);
    EXPECT_EQ(limits.interruptGrace, 150ms);
    EXPECT_EQ(limits.terminationGrace, 1s);
    EXPECT_EQ(limits.drainLimit, 1s);
}

/// A tool that never answers: it is stopped after the time limit, its answer is empty and it is
/// not left running, whether the interrupt ends it or it ignores every polite request. The limits
/// are the default ones scaled down, so the test does not wait the real 30 s.
class ReceiptScannerHungToolTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ReceiptScannerHungToolTest, IsStoppedAndGivesAnEmptyAnswer) {
    using namespace std::chrono_literals;
    testing::MacRoot root;
    root.createTool("/usr/sbin/pkgutil",
                    root.recordPidLine("/tmp/tool.pid") + "echo com.example.tool\n" + GetParam());
    // The limit lets the tool write its pid (and set its trap) first on a loaded machine.
    const ReceiptScanner::Limits limits{
        .runTimeout = 2s, .interruptGrace = 15ms, .terminationGrace = 100ms, .drainLimit = 100ms};
    const auto started = std::chrono::steady_clock::now();
    const auto receipts = ReceiptScanner(limits).receiptsMatching(app("Tool", "com.example.tool"));
    const auto elapsed = std::chrono::steady_clock::now() - started;

    EXPECT_TRUE(receipts.empty());
    EXPECT_GE(elapsed, limits.runTimeout);
    // Generous for a loaded machine, and still far below the default limit.
    EXPECT_LT(elapsed, 10s);
    // On a loaded machine the tool may be stopped before it recorded its id.
    const auto tool = root.recordedPid("/tmp/tool.pid");
    if (!tool) return;
    errno = 0;
    EXPECT_EQ(::kill(*tool, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

INSTANTIATE_TEST_SUITE_P(Tools, ReceiptScannerHungToolTest,
                         ::testing::Values("exec sleep 60", "trap '' INT TERM; exec sleep 60"));

}  // namespace
}  // namespace pelko
