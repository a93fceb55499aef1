#include "core/inspection/ArtifactByteTotal.hpp"

#include "platform/base/Bytes.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/runtime/RethrowIfCancelled.hpp"

#include <algorithm>
#include <numeric>
#include <string>

namespace pelko {
namespace {

/// One named item: its standardized path with a closing "/", so that sorting these keys puts
/// every item right after the folders that contain it ("/a/b c/" sorts before "/a/b/", and
/// "/a/b/x/" after it).
struct NamedItem {
    std::string key;
    std::size_t owner;  ///< index of the URL or artifact that names it
    const URL* url;
};

std::string containmentKey(const URL& url) {
    std::string path = url.standardizedFileURL().path();
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

/// Sorted so that an item follows the outermost item containing it; equal keys keep their order.
void sortForContainment(std::vector<NamedItem>& items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const NamedItem& a, const NamedItem& b) { return a.key < b.key; });
}

bool isInside(const NamedItem& item, const NamedItem& outer) { return item.key.starts_with(outer.key); }

/// Calls `visit(item, outer)` for every item in containment order, with the outermost item that
/// contains it (itself when none does).
template <class Visit>
void walkContainment(const std::vector<NamedItem>& sorted, Visit visit) {
    const NamedItem* outer = nullptr;
    for (const auto& item : sorted) {
        if (!outer || !isInside(item, *outer)) outer = &item;
        visit(item, *outer);
    }
}

std::size_t findRoot(std::vector<std::size_t>& parent, std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
}

}  // namespace

std::vector<URL> outermostURLs(const std::vector<URL>& urls) {
    std::vector<NamedItem> items;
    items.reserve(urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i) items.push_back({containmentKey(urls[i]), i, &urls[i]});
    sortForContainment(items);
    std::vector<bool> keep(urls.size(), false);
    walkContainment(items, [&](const NamedItem& item, const NamedItem& outer) {
        if (&item == &outer) keep[item.owner] = true;
    });
    std::vector<URL> out;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        if (keep[i]) out.push_back(urls[i]);
    }
    return out;
}

SizeInfo measuredSizeCountingOnce(const std::vector<URL>& urls, const FileSizeCalculator& calculator) {
    const auto all = FileSizeCalculator::SizeOptions::everything();
    SizeInfo total;
    for (const auto& url : outermostURLs(urls)) {
        if (!fs::exists(url.path())) continue;
        try {
            const SizeInfo size = calculator.itemSizeResult(url, all).size;
            total.allocatedBytes = satAdd(total.allocatedBytes, size.allocatedBytes);
            total.logicalBytes = satAdd(total.logicalBytes, size.logicalBytes);
        } catch (...) {
            platform::rethrowIfCancelled();
            // An item that cannot be measured counts nothing; the others still do.
        }
    }
    return total;
}

std::int64_t allocatedBytesCountingOnce(const std::vector<Artifact>& artifacts, const FileSizeCalculator& calculator) {
    std::vector<NamedItem> items;
    for (std::size_t i = 0; i < artifacts.size(); ++i) {
        if (!artifacts[i].size) continue;
        for (const auto& url : artifacts[i].urls) items.push_back({containmentKey(url), i, &url});
    }
    sortForContainment(items);

    // Artifacts that name one item, or items inside one another, fall into one group.
    std::vector<std::size_t> parent(artifacts.size());
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    walkContainment(items, [&](const NamedItem& item, const NamedItem& outer) {
        parent[findRoot(parent, item.owner)] = findRoot(parent, outer.owner);
    });
    std::vector<std::size_t> groupSize(artifacts.size(), 0);
    for (std::size_t i = 0; i < artifacts.size(); ++i) {
        if (artifacts[i].size) ++groupSize[findRoot(parent, i)];
    }

    std::int64_t total = 0;
    for (std::size_t i = 0; i < artifacts.size(); ++i) {
        if (artifacts[i].size && groupSize[findRoot(parent, i)] == 1) total = satAdd(total, artifacts[i].size->allocatedBytes);
    }
    // A shared group counts its outermost items, each measured once.
    std::vector<URL> shared;
    walkContainment(items, [&](const NamedItem& item, const NamedItem& outer) {
        if (&item == &outer && groupSize[findRoot(parent, item.owner)] > 1) shared.push_back(*item.url);
    });
    return satAdd(total, measuredSizeCountingOnce(shared, calculator).allocatedBytes);
}

}  // namespace pelko
