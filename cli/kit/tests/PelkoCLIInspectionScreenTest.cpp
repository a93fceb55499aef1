/*
 * Tests how PelkoCLIRenderer::inspection draws an inspection payload. It is drawn as a table at
 * width 72 and above and as two-row entries below that, with at most 24 artifacts. The tests also
 * cover risk colouring and counting, confidence and size formatting, empty lists, and the quiet
 * and JSON forms. Further tests cover the warning for a bundle that could not be read, and the
 * replacement of control characters in text that comes from outside. The `artifact` and `payload`
 * helpers build inputs whose totals are derived the same way the query would derive them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "cli/kit/PelkoCLIJSON.hpp"
#include "cli/kit/PelkoCLIRenderer.hpp"
#include "cli/kit/PelkoCLIStyle.hpp"

namespace pelko::pelkoCLIInspectionScreenTest {
namespace {

using Strings = std::vector<std::string>;
using S = PelkoCLIStyle;

// Defaults to a safe 2.5 MB cache at 95% on "/p". The logical size is half the allocated size, and
// it is empty when the allocated size is.
PelkoCLIArtifactPayload artifact(std::string title, std::string risk = "safe", double confidence = 0.95,
                                 std::optional<std::int64_t> bytes = 2'500'000, Strings paths = {"/p"}) {
    return {std::move(title), "cache", "user", "rebuildable", std::move(risk), confidence, bytes,
            bytes ? std::optional<std::int64_t>(*bytes / 2) : std::nullopt, std::move(paths)};
}

PelkoCLIInspectionPayload payload(std::vector<PelkoCLIArtifactPayload> artifacts) {
    PelkoCLIInspectionPayload p;
    p.app = {"Foo", "com.example.foo", "1.2", "34", "/Applications/Foo.app"};
    p.generatedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    p.artifactCount = static_cast<std::int64_t>(artifacts.size());
    p.uninstallerCount = 1;
    // Missing sizes count as 0, so the total matches what the screen and the quiet form show.
    for (const auto& a : artifacts) p.totalAllocatedBytes += a.allocatedBytes.value_or(0);
    p.artifacts = std::move(artifacts);
    return p;
}

PelkoCLIRenderMode plain(long width) { return PelkoCLIRenderMode(false, false, false, width); }

Strings lines(const std::string& screen) {
    Strings out;
    std::size_t start = 0;
    while (start < screen.size()) {
        const std::size_t end = screen.find('\n', start);
        out.push_back(screen.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// 0.875 shows as "88%" and a missing size as "-". Missing identifier or version print "-". The
// title column is padded to the longest title, "Preferences", so shorter titles get trailing
// spaces. Sizes use decimal units: 2'500'000 is 2.5 MB.
const std::string goldenTable =
    "Pelko // app inspection\n"
    "=======================\n"
    "ARTIFACTS 2  |  SIZE 2.5 MB  |  RISK 1 safe / 1 caution / 0 danger\n"
    "-- TARGET\n"
    "App          Foo\n"
    "Bundle ID    -\n"
    "Version      -\n"
    "Path         /Applications/Foo.app\n"
    "-- SNAPSHOT\n"
    "Artifacts    2\n"
    "Uninstallers 1\n"
    "Total size   2.5 MB\n"
    "-- ARTIFACTS\n"
    "Risk     Conf  Size    Scope  Kind/Class         Title      \n"
    "-------  ----  ------  -----  -----------------  -----------\n"
    "safe     88%   2.5 MB  user   cache/rebuildable  Cache      \n"
    "caution  50%   -       user   cache/rebuildable  Preferences\n";
// Rows keep the payload order, not a sort by size. Each row shows the first path as given, plus
// how many paths follow ("/b" plus 2). No Path row is shown when there are no paths. A missing app
// path shows "-". 0 bytes show as "Zero KB", and the 3'000-byte total as "3 KB".
const std::string goldenCompact =
    "Pelko // app inspection\n"
    "=======================\n"
    "ARTIFACTS 4  |  SIZE 3 KB  |  RISK 3 safe / 0 caution / 1 danger\n"
    "-- TARGET\n"
    "App          Foo\n"
    "Bundle ID    com.example.foo\n"
    "Version      1.2\n"
    "Path         -\n"
    "-- SNAPSHOT\n"
    "Artifacts    4\n"
    "Uninstallers 1\n"
    "Total size   3 KB\n"
    "-- ARTIFACTS\n"
    "Cache        danger | 13% | 1 KB | cache | user | rebuildable\n"
    "Path         /b (+2 paths)\n"
    "Logs         safe | 100% | 2 KB | cache | user | rebuildable\n"
    "Path         /only\n"
    "Nothing      safe | 100% | Zero KB | cache | user | rebuildable\n"
    "Two          safe | 100% | Zero KB | cache | user | rebuildable\n"
    "Path         /x (+1 paths)\n";

TEST(PelkoCLIInspectionScreenTest, FullScreenAtTableWidth) {
    auto p = payload({artifact("Cache", "safe", 0.875), artifact("Preferences", "caution", 0.5, std::nullopt)});
    p.app.bundleIdentifier.reset();
    p.app.version.reset();
    EXPECT_EQ(PelkoCLIRenderer::inspection(p, plain(100)), goldenTable);
}

TEST(PelkoCLIInspectionScreenTest, FullScreenCompactBelowSeventyTwo) {
    auto p = payload({artifact("Cache", "danger", 0.125, 1'000, {"/b", "/a", "/c"}),
                      artifact("Logs", "safe", 1, 2'000, {"/only"}), artifact("Nothing", "safe", 1, 0, {}),
                      artifact("Two", "safe", 1, 0, {"/x", "/y"})});
    p.app.path.reset();
    // Width 71 is one below the table threshold, so the compact form is used.
    EXPECT_EQ(PelkoCLIRenderer::inspection(p, plain(71)), goldenCompact);
}

TEST(PelkoCLIInspectionScreenTest, AtMostTwentyFourArtifactsAreListed) {
    for (long width : {100L, 60L}) {
        for (std::size_t count : {24u, 25u, 30u}) {
            SCOPED_TRACE(std::to_string(width) + " wide, " + std::to_string(count));
            std::vector<PelkoCLIArtifactPayload> artifacts;
            for (std::size_t i = 0; i < count; ++i) artifacts.push_back(artifact("item" + std::to_string(i)));
            const std::string screen = PelkoCLIRenderer::inspection(payload(artifacts), plain(width));
            EXPECT_NE(screen.find("item23"), std::string::npos);
            EXPECT_EQ(screen.find("item24"), std::string::npos);
            // The note counts the artifacts left out: 25 gives "1 more" and 30 gives "6 more".
            // Exactly 24 gives no note.
            const std::string note = "... " + std::to_string(count - 24) + " more artifacts. Use --json for full output.\n";
            EXPECT_EQ(screen.ends_with(note), count > 24) << screen;
        }
    }
}

TEST(PelkoCLIInspectionScreenTest, RiskWordsArePaintedByLevelAndCounted) {
    // Risk is matched without regard to case for colour and counting, but printed as written.
    // "weird" is neither painted nor counted, so five artifacts give 1 / 2 / 1.
    const auto p = payload({artifact("a", "Caution"), artifact("b", "DANGER"), artifact("c", "safe"),
                            artifact("d", "weird"), artifact("e", "caution")});
    const std::string screen = PelkoCLIRenderer::inspection(p, PelkoCLIRenderMode(false, true, false, 120));
    EXPECT_NE(screen.find(S::paint("Caution", S::amber, true)), std::string::npos);
    EXPECT_NE(screen.find(S::paint("DANGER", S::red, true)), std::string::npos);
    EXPECT_NE(screen.find(S::paint("safe", S::neon, true)), std::string::npos);
    EXPECT_NE(screen.find("weird"), std::string::npos);
    // "weird" must not follow a reset directly, so it is not drawn as a painted word.
    EXPECT_EQ(screen.find(std::string(S::reset) + "weird"), std::string::npos);
    EXPECT_NE(screen.find("1 safe / 2 caution / 1 danger"), std::string::npos) << screen;
}

TEST(PelkoCLIInspectionScreenTest, ConfidenceAndSizePieces) {
    const struct Case {
        double confidence;
        std::optional<std::int64_t> bytes;
        // Confidence is rounded to a whole percent, so 0.125 shows 13%. NaN shows "-". 999 bytes
        // round up to "1 KB".
        const char* piece;
    } cases[] = {
        {0.875, 1'500'000, "88% | 1.5 MB |"},
        {0.5, std::nullopt, "50% | - |"},
        {0.125, 0, "13% | Zero KB |"},
        {1.0, 999, "100% | 1 KB |"},
        {std::nan(""), 1'000, "- | 1 KB |"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.piece);
        const std::string screen = PelkoCLIRenderer::inspection(payload({artifact("x", "safe", c.confidence, c.bytes)}), plain(71));
        EXPECT_NE(screen.find(std::string("safe | ") + c.piece), std::string::npos) << screen;
    }
}

TEST(PelkoCLIInspectionScreenTest, NoArtifacts) {
    const auto p = payload({});
    const Strings wide = lines(PelkoCLIRenderer::inspection(p, plain(72)));
    ASSERT_GE(wide.size(), 3u);
    EXPECT_EQ(wide[wide.size() - 3], "-- ARTIFACTS");
    EXPECT_TRUE(wide[wide.size() - 2].starts_with("Risk")) << wide[wide.size() - 2];
    // At width 72 an empty list still gets the header and a rule made only of dashes and spaces.
    EXPECT_EQ(wide.back().find_first_not_of("- "), std::string::npos) << wide.back();
    // The compact form shows nothing after the heading when there are no artifacts.
    EXPECT_EQ(lines(PelkoCLIRenderer::inspection(p, plain(71))).back(), "-- ARTIFACTS");
}

TEST(PelkoCLIInspectionScreenTest, QuietAndJsonForms) {
    const auto one = payload({artifact("x", "safe", 1, 1'500'000)});
    // Quiet prints one summary row; colour has no effect on it.
    EXPECT_EQ(PelkoCLIRenderer::inspection(one, PelkoCLIRenderMode(false, true, true, 80)), "1 artifacts, 1.5 MB\n");
    // JSON takes precedence over quiet and colour and prints the encoded payload.
    EXPECT_EQ(PelkoCLIRenderer::inspection(one, PelkoCLIRenderMode(true, true, true, 80)), PelkoCLIJSON::encode(one));
}

TEST(PelkoCLIInspectionScreenTest, ABundleThatCouldNotBeReadIsSaidSoOnTheTextScreenOnly) {
    auto read = payload({artifact("Foo", "safe", 1, std::nullopt, {"/Applications/Foo.app"})});
    const struct {
        PelkoCLIBundleReadFailure failure;
        // An empty part names the whole bundle, and namedFromPath picks "its path" or "its
        // Info.plist". The escape character in the part is shown as '?'.
        std::string note;
    } cases[] = {
        {{.part = "", .reason = "Permission denied", .namedFromPath = true},
         "[WARN] Could not read the .app bundle: Permission denied; named from its path, not sized"},
        {{.part = "", .reason = "Permission denied", .namedFromPath = false},
         "[WARN] Could not read the .app bundle: Permission denied; named from its Info.plist, not sized"},
        {{.part = "Contents/Resources", .reason = "Permission denied", .namedFromPath = false},
         "[WARN] Could not read Contents/Resources in the .app bundle: Permission denied; named from its Info.plist, "
         "not sized"},
        {{.part = "Contents\x1b[2J", .reason = "No such file or directory", .namedFromPath = true},
         "[WARN] Could not read Contents?[2J in the .app bundle: No such file or directory; named from its path, "
         "not sized"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        auto unread = read;
        unread.bundleReadFailure = c.failure;
        for (long width : {100L, 60L}) {
            SCOPED_TRACE(width);
            const Strings shown = lines(PelkoCLIRenderer::inspection(unread, plain(width)));
            const auto path = std::find(shown.begin(), shown.end(), "Path         /Applications/Foo.app");
            ASSERT_NE(path, shown.end());
            ASSERT_NE(path + 1, shown.end());
            // At both widths, the warning sits on the row directly below the target's Path row.
            EXPECT_EQ(path[1], c.note) << "right below the target it speaks of";
            EXPECT_EQ(PelkoCLIRenderer::inspection(read, plain(width)).find("Could not read"), std::string::npos);
        }
        // The read failure does not show in the JSON, which matches the payload without it.
        EXPECT_EQ(PelkoCLIRenderer::inspection(unread, PelkoCLIRenderMode(true, false, false, 100)),
                  PelkoCLIJSON::encode(read))
            << "the JSON keeps its keys";
        // Quiet leaves out the warning. The artifact has no size, so the total is "Zero KB".
        EXPECT_EQ(PelkoCLIRenderer::inspection(unread, PelkoCLIRenderMode(false, false, true, 100)),
                  "1 artifacts, Zero KB\n");
    }
}

TEST(PelkoCLIInspectionScreenTest, OutsideTextCannotDriveTheTerminal) {
    auto p = payload({artifact("T\x1b[2Jitle\r", "safe\x1b", 1, 1, {"/a\x1b]0;x\x07", "/b"})});
    p.app.name = "N\xc2\x9b" "ame";
    p.app.path = "/Applications/\rX.app";
    for (long width : {120L, 60L}) {
        const std::string screen = PelkoCLIRenderer::inspection(p, plain(width));
        // Only the newline is kept below 0x20: every other control byte is replaced before it
        // reaches the screen.
        for (char c : screen) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << width << screen;
        EXPECT_EQ(screen.find("\xc2\x9b"), std::string::npos);
        // The two-byte sequence in the name becomes a single '?'.
        EXPECT_NE(screen.find("N?ame"), std::string::npos);
        EXPECT_NE(screen.find("T?[2Jitle?"), std::string::npos);
    }
    // At width 60 the first path is shown with its control bytes replaced, followed by the count
    // of the other paths.
    EXPECT_NE(PelkoCLIRenderer::inspection(p, plain(60)).find("/a?]0;x? (+1 paths)"), std::string::npos);
}

}  // namespace
}  // namespace pelko::pelkoCLIInspectionScreenTest
