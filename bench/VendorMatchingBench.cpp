// App matching against the shipped vendor catalog: the registry's prepared profiles against
// preparing each profile on every call (VendorProfile::matches), the plain baseline.
#include "core/vendors/VendorProfileRegistry.hpp"
#include "models/AppEntity.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace pelko;

// Each call builds a fresh list of five apps, with only the name, bundle identifier and bundle
// folder set.
std::vector<AppEntity> sampleApps() {
    const struct {
        const char* name;
        const char* bundleID;
        const char* bundle;
    } apps[] = {
        {"Slack", "com.tinyspeck.slackmacgap", "/Applications/Slack.app"},
        {"Viewer", "com.acme.viewer", "/Applications/Viewer.app"},
        {"zoom.us", "us.zoom.xos", "/Applications/zoom.us.app"},
        {"PyCharm", "com.jetbrains.pycharm", "/Applications/PyCharm.app"},
        {"Unknown Tool", "org.example.tool", "/Applications/Unknown Tool.app"},
    };
    std::vector<AppEntity> out;
    for (const auto& a : apps) {
        AppEntity app;
        app.name = a.name;
        app.bundleID = a.bundleID;
        app.bundleURL = URL::folder(a.bundle);
        out.push_back(app);
    }
    return out;
}

// Every iteration matches each of the five apps once. The items count then gives the time per app.
void BM_RegistryMatching(benchmark::State& state) {
    const auto& registry = VendorProfileRegistry::sharedDefault();
    const auto apps = sampleApps();
    for (auto _ : state) {
        for (const auto& app : apps) benchmark::DoNotOptimize(registry.matchingProfiles(app));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(apps.size()));
}
BENCHMARK(BM_RegistryMatching);

// This calls matches on every profile in the registry for each app. The match count is kept only
// so that the work has a used result.
void BM_PreparingEveryCall(benchmark::State& state) {
    const auto& registry = VendorProfileRegistry::sharedDefault();
    const auto apps = sampleApps();
    for (auto _ : state) {
        for (const auto& app : apps) {
            std::size_t matches = 0;
            for (const auto& profile : registry.profiles()) matches += profile.matches(app) ? 1 : 0;
            benchmark::DoNotOptimize(matches);
        }
    }
    // The items are counted per app as in BM_RegistryMatching, so the two per-item times compare
    // directly.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(apps.size()));
}
BENCHMARK(BM_PreparingEveryCall);

}  // namespace
