// Sorting names the way listings do, against a plain byte-order sort as the baseline.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/plist/PropertyList.hpp"
#include "platform/text/Comparison.hpp"
#include "platform/text/Folding.hpp"
#include "platform/text/Graphemes.hpp"

namespace {

// Each name is two words from the sixteen below plus a number under 100, such as "Crème Tool 57".
// The word list mixes upper and lower case, accented letters and digit runs.
std::vector<std::string> names(std::size_t count) {
    static const char* const words[] = {"Acme", "écran", "Photo", "zeta", "Studio", "Crème", "Brûlée", "app",
                                        "Tool", "Über", "Helper", "17A9", "17A10", "Notes", "naïve", "Editor"};
    // The fixed seed gives the same list on every run, so each sort benchmark and each size works
    // on identical input.
    std::mt19937 random(42);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(std::string(words[random() % 16]) + " " + words[random() % 16] + " " + std::to_string(random() % 100));
    }
    return out;
}

// This is the byte-order baseline. The input is copied inside the timed loop because stable_sort
// works in place, and later iterations would otherwise sort input that is already sorted. The copy
// is paid alike by all three sorts, so their differences come from the comparator.
void BM_SortByteOrder(benchmark::State& state) {
    const auto input = names(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto copy = input;
        std::stable_sort(copy.begin(), copy.end());
        // Passing the sorted data to DoNotOptimize keeps the compiler from discarding the sort as
        // unused work.
        benchmark::DoNotOptimize(copy.data());
    }
}
// Each Arg becomes state.range(0), so every sort runs on 1,000 names and again on 10,000.
BENCHMARK(BM_SortByteOrder)->Arg(1000)->Arg(10000);

void BM_SortLocalizedCaseInsensitive(benchmark::State& state) {
    const auto input = names(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto copy = input;
        // The copy-and-sort is the same as the baseline's, and only the comparator differs.
        std::stable_sort(copy.begin(), copy.end(), pelko::text::LocalizedCaseInsensitiveLess{});
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_SortLocalizedCaseInsensitive)->Arg(1000)->Arg(10000);

void BM_SortLocalizedStandard(benchmark::State& state) {
    const auto input = names(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto copy = input;
        std::stable_sort(copy.begin(), copy.end(), pelko::text::LocalizedStandardLess{});
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_SortLocalizedStandard)->Arg(1000)->Arg(10000);

// All 1,000 names are folded in each iteration. The items count lets the report give a rate per
// name rather than per pass.
void BM_FoldedLowercase(benchmark::State& state) {
    const auto input = names(1000);
    for (auto _ : state) {
        for (const auto& name : input) benchmark::DoNotOptimize(pelko::text::foldedLowercase(name));
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_FoldedLowercase);

void BM_GraphemeCount(benchmark::State& state) {
    const auto input = names(1000);
    for (auto _ : state) {
        for (const auto& name : input) benchmark::DoNotOptimize(pelko::text::graphemeCount(name));
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_GraphemeCount);

// The binary data is written once, outside the timed loop, from 500 entries that each map a name
// to itself, so only parse is timed. SetBytesProcessed reports the result as bytes per second.
void BM_ParseBinaryPlist(benchmark::State& state) {
    pelko::plist::Value::Dictionary entries;
    for (const auto& name : names(500)) entries.emplace_back(name, pelko::plist::Value(name));
    const std::string bytes = *pelko::plist::writeBinary(pelko::plist::Value(std::move(entries)));
    for (auto _ : state) benchmark::DoNotOptimize(pelko::plist::parse(bytes));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_ParseBinaryPlist);

}  // namespace
