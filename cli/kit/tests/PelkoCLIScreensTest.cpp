// The status, doctor, open, version, quarantine and storage screens.
#include <gtest/gtest.h>

#include "cli/kit/PelkoCLIByteFormatter.hpp"
#include "cli/kit/PelkoCLIRenderer.hpp"
#include "cli/kit/PelkoCLIStyle.hpp"

namespace pelko::pelkoCLIScreensTest {
namespace {

using Strings = std::vector<std::string>;
using S = PelkoCLIStyle;
using Severity = PelkoCLIDoctorCheck::Severity;
using State = PelkoCLIRuntimeDiagnostic::State;

PelkoCLIRenderMode plain(long width) { return PelkoCLIRenderMode(false, false, false, width); }
PelkoCLIRenderMode coloured(long width) { return PelkoCLIRenderMode(false, true, false, width); }
const PelkoCLIRenderMode quiet(false, false, true, 80);
const PelkoCLIRenderMode json(true, false, true, 80);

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

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

PelkoCLIStatusPayload missingApp() {
    PelkoCLIStatusPayload p;
    p.app = {.name = "Pelko", .bundleIdentifier = "io.munvo.pelko"};
    p.macOSVersion = "Linux 6.1";
    p.helperStatus = "notInstalled";
    p.agentStatus = "error";
    return p;
}

TEST(PelkoCLIScreensTest, StatusWithoutVersionShowsUnknownEverywhere) {
    const auto p = missingApp();
    EXPECT_EQ(PelkoCLIRenderer::status(p, std::nullopt, quiet), "unknown (unknown)\n");
    EXPECT_EQ(PelkoCLIRenderer::version(p, plain(80)), "unknown (unknown)\n");
    EXPECT_EQ(PelkoCLIRenderer::version(p, json),
              "{\n  \"bundleIdentifier\" : \"io.munvo.pelko\",\n  \"name\" : \"Pelko\"\n}\n");

    const std::string screen = PelkoCLIRenderer::status(p, std::nullopt, plain(80));
    const Strings l = lines(screen);
    EXPECT_EQ(l.back(), S::row("Homebrew", "not detected", false, 80));
    EXPECT_TRUE(screen.ends_with("\n"));
    EXPECT_TRUE(contains(screen, "APP unknown (unknown)  |  HELPER notInstalled  |  AGENT not running\n"));
    EXPECT_TRUE(contains(screen, S::row("App", "unknown (unknown)", false, 80) + "\n"));
    EXPECT_TRUE(contains(screen, S::row("Path", "not found", false, 80) + "\n"));
    EXPECT_TRUE(contains(screen, S::row("Agent", "error (not running)", false, 80) + "\n"));
}

TEST(PelkoCLIScreensTest, DiagnosticsEndTheStatusAndDoctorScreens) {
    const PelkoCLIRuntimeDiagnostics diagnostics{{State::unavailable, "not initialized", std::nullopt},
                                                 {State::ok, "available", "1 KB"}};
    const std::string status = PelkoCLIRenderer::status(missingApp(), diagnostics, plain(80));
    const Strings l = lines(status);
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l[l.size() - 3], "-- STORAGE RUNTIME");
    EXPECT_EQ(l[l.size() - 2], S::row("Watcher", "[WARN] not initialized", false, 80));
    EXPECT_EQ(l.back(), S::row("Cache", "[OK] available; 1 KB", false, 80));
    EXPECT_EQ(lines(PelkoCLIRenderer::doctor({}, diagnostics, plain(80))).back(), l.back());
    // JSON never carries them.
    EXPECT_FALSE(contains(PelkoCLIRenderer::status(missingApp(), diagnostics, json), "available"));
}

TEST(PelkoCLIScreensTest, DoctorCountsMeterAndRows) {
    const auto check = [](Severity s, std::string title = "Check", std::string detail = "fine") {
        return PelkoCLIDoctorCheck{"id", std::move(title), s, std::move(detail)};
    };
    EXPECT_EQ(PelkoCLIRenderer::doctor({{check(Severity::ok), check(Severity::error)}}, std::nullopt, quiet),
              "doctor: 1 ok, 0 warnings, 1 failures\n");

    const struct Meter {
        long width;
        std::vector<Severity> severities;
        std::string bar;
    } meters[] = {
        {80, {Severity::ok, Severity::ok, Severity::ok, Severity::ok, Severity::ok, Severity::warning},
         "[" + std::string(15, '=') + "!!!]"},
        {80, {Severity::ok, Severity::warning, Severity::error}, "[======!!!!!!xxxxxx]"},
        {80, {}, "[" + std::string(18, 'x') + "]"},
        {50, {Severity::ok}, "[========]"},
    };
    for (const auto& m : meters) {
        PelkoCLIDoctorPayload p;
        for (auto s : m.severities) p.checks.push_back(check(s));
        const Strings l = lines(PelkoCLIRenderer::doctor(p, std::nullopt, plain(m.width)));
        ASSERT_GE(l.size(), 3u);
        EXPECT_TRUE(contains(l[2], m.bar)) << l[2];
    }
    const Strings empty = lines(PelkoCLIRenderer::doctor({}, std::nullopt, plain(80)));
    EXPECT_TRUE(contains(empty[2], "0 ok / 0 warn / 0 fail"));

    // A title of 26 characters or more gets two dots; too wide a line splits in two.
    const std::string longTitle(27, 'T');
    PelkoCLIDoctorPayload p{{check(Severity::warning, longTitle, "detail text")}};
    EXPECT_EQ(lines(PelkoCLIRenderer::doctor(p, std::nullopt, plain(80))).back(),
              "[WARN] " + longTitle + " .. detail text");
    p.checks[0].detail = std::string(40, 'd');
    const Strings narrow = lines(PelkoCLIRenderer::doctor(p, std::nullopt, plain(40)));
    EXPECT_EQ(narrow[narrow.size() - 2], S::truncate("[WARN] " + longTitle, 40));
    EXPECT_EQ(narrow.back(), S::truncate("  " + std::string(40, 'd'), 40));
}

TEST(PelkoCLIScreensTest, OpenedScreen) {
    const PelkoCLIOpenPayload notOpened{false, "/Applications/Pelko.app"};
    EXPECT_TRUE(PelkoCLIRenderer::opened(notOpened, plain(80)).ends_with("\n[WARN] Pelko.app was not opened.\n"));
    EXPECT_EQ(PelkoCLIRenderer::opened({true, "/Applications/Pelko.app"}, quiet), "Opened Pelko.app.\n");
    EXPECT_EQ(PelkoCLIRenderer::opened(notOpened, json),
              "{\n  \"appPath\" : \"\\/Applications\\/Pelko.app\",\n  \"opened\" : false\n}\n");
}

PelkoCLIQuarantineSessionPayload session(std::string name, std::optional<std::string> source, std::int64_t items,
                                         std::int64_t bytes) {
    return {"id-" + name, std::move(name), "associatedDataOnly", std::move(source), {}, items, bytes};
}

TEST(PelkoCLIScreensTest, QuarantineScreens) {
    const PelkoCLIQuarantinePayload none;
    EXPECT_EQ(PelkoCLIRenderer::quarantine(none, plain(80)),
              S::banner("quarantine", std::string("holding area"), false, 80) + "\n[OK] No quarantine sessions found.\n");
    EXPECT_EQ(PelkoCLIRenderer::quarantine(none, quiet),
              "quarantine: 0 sessions, 0 items, " + PelkoCLIByteFormatter::string(0) + "\n");
    EXPECT_EQ(PelkoCLIRenderer::quarantine(none, json), "{\n  \"sessions\" : []\n}\n");

    const PelkoCLIQuarantinePayload two{{session("Foo", std::nullopt, 3, 3000), session("Bar", "manual", 4, 5000)}};
    EXPECT_EQ(PelkoCLIRenderer::quarantine(two, quiet),
              "quarantine: 2 sessions, 7 items, " + PelkoCLIByteFormatter::string(8000) + "\n");
    const std::string screen = PelkoCLIRenderer::quarantine(two, plain(100));
    EXPECT_TRUE(contains(screen, "ITEMS 7")) << screen;
    const Strings l = lines(screen);
    const auto table = S::table({"Name", "Mode", "Source", "Items", "Size"},
                                {{"Foo", "associatedDataOnly", "-", "3", PelkoCLIByteFormatter::string(3000)},
                                 {"Bar", "associatedDataOnly", "manual", "4", PelkoCLIByteFormatter::string(5000)}},
                                false, 100);
    EXPECT_EQ(Strings(l.end() - static_cast<long>(table.size()), l.end()), table);

    // Cut names still close their colour.
    const PelkoCLIQuarantinePayload wide{{session(std::string(80, 'N'), "appInspector", 1, 1)}};
    for (const auto& line : lines(PelkoCLIRenderer::quarantine(wide, coloured(40)))) {
        EXPECT_LE(S::visibleWidth(line), 40) << line;
        if (contains(line, std::string(S::mint))) {
            EXPECT_TRUE(contains(line, std::string(S::reset))) << line;
        }
    }
}

PelkoCLIStoragePayload storagePayload(std::int64_t total, std::int64_t used, bool measured) {
    PelkoCLIStoragePayload p{.volumeName = "Macintosh HD", .totalBytes = total, .availableBytes = total - used,
                             .usedBytes = used, .precise = measured};
    for (const char* id : {"apps", "documents", "photos", "communication", "games", "development", "systemData", "other"}) {
        p.categories.push_back({id, std::nullopt, std::nullopt});
    }
    return p;
}

TEST(PelkoCLIScreensTest, StorageQuietAndFastForms) {
    EXPECT_EQ(PelkoCLIRenderer::storage(storagePayload(2'000'000'000, 1'000'000'000, false), quiet),
              "storage: " + PelkoCLIByteFormatter::string(1'000'000'000) + " used of " +
                  PelkoCLIByteFormatter::string(2'000'000'000) + "; 0/8 categories measured\n");

    const std::string fast = PelkoCLIRenderer::storage(storagePayload(2'000'000'000, 1'000'000'000, false), plain(80));
    const Strings l = lines(fast);
    EXPECT_EQ(l[l.size() - 3], "-- CATEGORIES");
    EXPECT_EQ(l[l.size() - 2], "Category totals were not calculated in fast mode.");
    EXPECT_EQ(l.back(), "Run `pelkoctl storage` for category totals, or `pelkoctl storage summary --precise` in scripts.");
    EXPECT_TRUE(contains(fast, S::row("Mode", "fast volume overview", false, 80)));
    EXPECT_FALSE(contains(fast, "Measured"));
    EXPECT_FALSE(contains(fast, "\x1b"));
}

TEST(PelkoCLIScreensTest, StorageBarsFollowTheWidthAndClampTheRatio) {
    const struct Case {
        const char* name;
        std::int64_t total, used;
        long width;
        long pressureCells, diskCells, filled;
        const char* percent;
    } cases[] = {
        {"half at 80", 1000, 500, 80, 36, 28, -1, "50.0% used"},
        {"narrow", 1000, 500, 32, 8, 8, -1, "50.0% used"},
        {"piped", 1000, 425, 1L << 40, 36, 28, -1, "42.5% used"},
        {"empty volume", 0, 0, 80, 36, 28, 0, "0.0% used"},
        {"more used than total", 100, 200, 80, 36, 28, 36, "100.0% used"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = storagePayload(c.total, c.used, false);
        const std::string screen = PelkoCLIRenderer::storage(p, plain(c.width));
        const double ratio = c.total < 1 ? 0 : std::clamp(static_cast<double>(c.used) / c.total, 0.0, 1.0);
        EXPECT_TRUE(contains(screen, S::row("Pressure", S::shareBar(c.pressureCells, ratio, false) + " " + c.percent,
                                            false, c.width)))
            << screen;
        EXPECT_TRUE(contains(screen, S::row("Disk", S::shareBar(c.diskCells, ratio, false) + " " + c.percent, false,
                                            c.width)));
        if (c.filled >= 0) {
            EXPECT_TRUE(contains(screen, "[" + std::string(static_cast<std::size_t>(c.filled), '=') +
                                             std::string(static_cast<std::size_t>(c.pressureCells - c.filled), '.') + "]"));
        }
    }
}

TEST(PelkoCLIScreensTest, StorageTableListsMeasuredCategoriesLargestFirst) {
    auto p = storagePayload(10'000'000, 1'000'000, true);
    p.categories[0].allocatedBytes = 300'000;  // Apps
    p.categories[0].logicalBytes = 290'000;
    p.categories[1].allocatedBytes = 200'000;  // Files
    p.categories[2].allocatedBytes = 200'000;  // Media
    p.categories[3].logicalBytes = 50'000;     // Communication: measured, allocated unknown
    p.categories[6].allocatedBytes = 2'000'000;  // System Data, more than the used bytes
    const std::string screen = PelkoCLIRenderer::storage(p, plain(120));
    EXPECT_EQ(PelkoCLIRenderer::storage(p, quiet).substr(PelkoCLIRenderer::storage(p, quiet).find(';')),
              "; 5/8 categories measured\n");
    EXPECT_TRUE(contains(screen, S::row("Measured", "5 of 8 categories", false, 120)));
    EXPECT_TRUE(contains(screen, S::row("Mode", "category scan", false, 120)));

    const auto table = S::table(
        {"Category", "Allocated", "Logical", "Share", "Map"},
        {{"System Data", PelkoCLIByteFormatter::string(2'000'000), "-", "100.0%", S::shareBar(16, 1, false)},
         {"Apps", PelkoCLIByteFormatter::string(300'000), PelkoCLIByteFormatter::string(290'000), "30.0%",
          S::shareBar(16, 0.3, false)},
         {"Files", PelkoCLIByteFormatter::string(200'000), "-", "20.0%", S::shareBar(16, 0.2, false)},
         {"Media", PelkoCLIByteFormatter::string(200'000), "-", "20.0%", S::shareBar(16, 0.2, false)},
         {"Communication", "-", PelkoCLIByteFormatter::string(50'000), "0.0%", S::shareBar(16, 0, false)}},
        false, 120);
    const Strings l = lines(screen);
    EXPECT_EQ(Strings(l.end() - static_cast<long>(table.size()), l.end()), table);

    EXPECT_FALSE(contains(screen, "\x1b"));
    EXPECT_TRUE(contains(PelkoCLIRenderer::storage(p, coloured(120)), "\x1b["));
    EXPECT_EQ(PelkoCLIRenderer::storageCategoryDisplayName("free"), "free");
}

}  // namespace
}  // namespace pelko::pelkoCLIScreensTest
