/*
 * Checks how the protected-items store reads, writes and announces its rules in a user-defaults
 * suite under a temporary root. StoreFixture wires one store to a suite and to a local and a
 * distributed notification center. It records two orders: the order posts were sent, through a
 * witness socket and the local observer, and the order deliveries arrived. The tests cover telling
 * a missing payload from an unreadable one, ordering and deduplicating rules on save, setting
 * unreadable payloads and suite files aside before an edit overwrites them, reporting why an edit
 * stored nothing, how often an edit opens the file, and the refusal texts of
 * ProtectedItemsMutationGuard.
 */
#include "system/removal/ProtectedItemsStore.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/json/DateCoding.hpp"
#include "platform/notify/DistributedNotificationCenter.hpp"
#include "platform/notify/NotificationCenter.hpp"
#include "platform/plist/PropertyList.hpp"
#include "system/removal/ProtectedItemsMutationGuard.hpp"
#include "testing/HostileFiles.hpp"
#include "testing/InPlaceRewriter.hpp"
#include "testing/MacRoot.hpp"
#include "testing/TemporaryVolume.hpp"
#include "testing/Unprivileged.hpp"
#include "testing/Patience.hpp"

#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <mutex>
#include <set>
#include <thread>

namespace pelko {
namespace {

using namespace std::chrono_literals;
using plist::Value;
using Clock = std::chrono::system_clock;
using Store = ProtectedItemsStore;

// A fixed instant, so createdAt values and their encoded seconds are the same on every run.
const Clock::time_point t0 = Clock::time_point{} + 1'700'000'000s;

// Shared by the distributed center and the witness, which binds inside the same folder as seen
// from the host.
const std::string notificationFolder = "/tmp/pelko-test/notifications";

/// A datagram socket among the center's sockets that nobody reads on its own: a post has been sent
/// to it once it returns, so what it holds tells what was posted, in order, without waiting.
class PostWitness {
public:
    // A failed socket or bind throws, so a fixture never runs with a witness that would count no
    // posts.
    explicit PostWitness(const std::string& hostFolder) : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = hostFolder + "/witness.sock";  // the centers send to every "*.sock"
        // The path is cut to fit sun_path, leaving the last byte as the zero the value-initialized
        // address already holds.
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("witness socket: " + std::string(std::strerror(errno)));
    }
    ~PostWitness() { ::close(fd_); }
    /// How many posts arrived since the last call.
    int take() const {
        char byte;
        int n = 0;
        while (::recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_TRUNC) >= 0) ++n;
        return n;
    }

private:
    int fd_;
};

/// A temp home with the shared suite, a store over it, and both centers recorded in order.
struct StoreFixture {
    // Declared before the centers, so they outlive the centers' delivery threads.
    std::mutex mutex;
    // Woken by each distributed delivery, so waitForPosts can return as soon as enough have come.
    std::condition_variable cv;
    std::vector<std::string> deliveries;  ///< "local" or "distributed", in arrival order
    std::vector<std::string> posts;       ///< "local" or "distributed", in the order they were posted

    testing::MacRoot root;
    platform::NotificationCenter local;
    platform::DistributedNotificationCenter distributed{notificationFolder};
    PostWitness witness{root.hostPath(notificationFolder)};
    platform::UserDefaults defaults = *platform::UserDefaults::suite("io.munvo.pelko.shared");
    Store store{defaults, local, distributed};

    StoreFixture() {
        // Local observers run inside the post, so anything the witness holds then was posted before.
        local.addObserver(std::string(Store::didChangeNotification), nullptr, [this](const auto&) {
            std::lock_guard lock(mutex);
            // Draining the witness first puts every distributed post sent before this local one
            // ahead of it in `posts`.
            takeDistributedPostsLocked();
            posts.push_back("local");
            deliveries.push_back("local");
        });
        // Distributed deliveries come on the center's delivery thread, so they go only to
        // `deliveries` and wake the waiter. Their send order comes from the witness instead.
        distributed.addObserver(std::string(Store::didChangeNotification), nullptr,
                                [this](const auto&) { record("distributed"); });
    }
    void record(const char* where) {
        std::lock_guard lock(mutex);
        deliveries.push_back(where);
        cv.notify_all();
    }
    /// Every post so far, in order.
    std::vector<std::string> postsInOrder() {
        std::lock_guard lock(mutex);
        takeDistributedPostsLocked();
        return posts;
    }
    void takeDistributedPostsLocked() {
        // Each datagram the witness holds is one distributed post not yet recorded.
        for (int n = witness.take(); n > 0; --n) posts.push_back("distributed");
    }
    /// Waits until `n` distributed deliveries have come; returns all deliveries.
    std::vector<std::string> waitForPosts(std::size_t n) {
        std::unique_lock lock(mutex);
        // Gives up after testing::patience and returns whatever came, so a missing post shows as a
        // short list rather than a hang.
        cv.wait_for(lock, testing::patience, [&] { return std::count(deliveries.begin(), deliveries.end(), "distributed") >= long(n); });
        return deliveries;
    }
    void storeRaw(std::string_view text) {
        // Writes the bytes as a data value, bypassing the store's encoding, so payloads the store
        // would never write can be planted.
        EXPECT_TRUE(defaults.set(Store::defaultsKey, Value::data(Value::Data(text.begin(), text.end()))));
    }
    std::string storedText() const {
        auto data = defaults.data(Store::defaultsKey);
        // An absent key reads as the empty string.
        return data ? std::string(data->begin(), data->end()) : std::string();
    }
};

// Both paths are set to the one given, and each call makes a new id, so two rules built from
// identical arguments still differ.
ProtectedItemRule rule(ProtectedItemKind kind, std::string name, std::string path, Clock::time_point createdAt) {
    return ProtectedItemRule{
        .id = platform::UUID(),
        .kind = kind,
        .displayName = std::move(name),
        .originalPath = path,
        .normalizedPath = path,
        .createdAt = createdAt,
    };
}

std::vector<std::string> names(const std::vector<ProtectedItemRule>& rules) {
    std::vector<std::string> out;
    for (const auto& r : rules) out.push_back(r.displayName);
    return out;
}

TEST(ProtectedItemsStoreTest, KeysAndNamesAreExact) {
    // Saved rules live under this key, so renaming it would leave rules already stored unread.
    EXPECT_EQ(Store::defaultsKey, "Pelko.ProtectedItems.v1");
    EXPECT_EQ(Store::didChangeNotification, "io.munvo.pelko.protectedItemsChanged");
}

TEST(ProtectedItemsStoreTest, LoadTellsMissingFromUnreadable) {
    StoreFixture f;
    EXPECT_EQ(f.store.loadResult(), (Store::LoadResult{{}, false})) << "a fresh suite";
    const auto good = Store::encodePayload({rule(ProtectedItemKind::file, "f", "/f", t0)});
    struct Case {
        const char* name;
        Value stored;
        bool corrupt;
        std::size_t rules;
    };
    // One fixture serves every case. Each case overwrites the key, so nothing carries over between
    // them.
    const Case cases[] = {
        {"a valid payload", Value::data(Value::Data(good.begin(), good.end())), false, 1},
        {"schema version 2", Value::data(Value::Data{'{', '"', 's', 'c', 'h', 'e', 'm', 'a', 'V', 'e', 'r', 's', 'i',
                                                     'o', 'n', '"', ':', '2', ',', '"', 'r', 'u', 'l', 'e', 's', '"',
                                                     ':', '[', ']', '}'}),
         true, 0},
        {"not JSON", Value::data(Value::Data{'{', 'x'}), true, 0},
        {"a rule missing a key", Value::data([] {
             std::string t = R"({"schemaVersion":1,"rules":[{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","kind":"file"}]})";
             return Value::Data(t.begin(), t.end());
         }()),
         true, 0},
        {"a value that is not data", Value("text"), false, 0},
    };
    // Only the first case yields rules. A payload with one incomplete rule yields none at all
    // rather than a partial list. A value that is not data loads as empty yet not corrupt.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(f.defaults.set(Store::defaultsKey, c.stored));
        const auto loaded = f.store.loadResult();
        EXPECT_EQ(loaded.isCorrupt, c.corrupt);
        EXPECT_EQ(loaded.rules.size(), c.rules);
    }
}

TEST(ProtectedItemsStoreTest, SavingNormalizesAndAlwaysNotifiesLocalThenDistributed) {
    StoreFixture f;
    auto olderFolder = rule(ProtectedItemKind::folder, "beta", "/b", t0);
    auto newerFolder = rule(ProtectedItemKind::folder, "beta again", "/b", t0 + 1s);
    auto sameAsFile = rule(ProtectedItemKind::file, "gamma", "/b", t0 + 2s);
    auto alpha = rule(ProtectedItemKind::file, "Alpha", "/a", t0 + 3s);
    // The input order is shuffled. Both folder rules are on /b, and the file rule on /b differs
    // from them only in kind.
    f.store.saveRules({newerFolder, sameAsFile, alpha, olderFolder});
    EXPECT_EQ(names(f.store.loadRules()), (std::vector<std::string>{"Alpha", "beta", "gamma"}))
        << "the older of two folder rules on one path survives; a file rule on it is another rule";

    // The stored text: compact, keys in order, dates in seconds since 2001.
    const std::string text = f.storedText();
    // rfind at position 0 is a prefix test. The text must open with schemaVersion and then the
    // rules array, have id as the first key of the first rule, and contain no whitespace.
    EXPECT_EQ(text.rfind(R"({"schemaVersion":1,"rules":[{"id":")", 0), 0u) << text;
    // Alpha's date, t0 + 3 s, must appear as the value json::secondsSinceReferenceDate gives for
    // it.
    EXPECT_NE(text.find(R"("createdAt":)" + std::to_string(static_cast<long long>(json::secondsSinceReferenceDate(t0 + 3s)))),
              std::string::npos);

    f.store.saveRules({});
    EXPECT_FALSE(f.defaults.contains(Store::defaultsKey)) << "no rules: no key";
    // Two saves, each posting local then distributed; the save of no rules posts too.
    EXPECT_EQ(f.postsInOrder(), (std::vector<std::string>{"local", "distributed", "local", "distributed"}));
    // Two distributed and two local deliveries in all.
    EXPECT_EQ(f.waitForPosts(2).size(), 4u) << "each post reaches this process's observers too";
}

TEST(ProtectedItemsStoreTest, AddMakesRulesFromURLsAndRemoveDropsByID) {
    StoreFixture f;
    f.root.createDirectory("/Users/tester/Real");
    f.root.createSymlink("/Users/tester/Link", "/Users/tester/Real");
    // The first URL has a ./ step and goes through a symlink; the kind given applies to both URLs.
    const auto made = f.store.add({URL("/Users/tester/./Link", true), URL("/Applications/Tool.app", true)},
                                  ProtectedItemKind::appBundle);
    ASSERT_EQ(made.size(), 2u);
    // The ./ step is dropped from the kept path, while the symlink is resolved only in the
    // normalized one.
    EXPECT_EQ(made[0].originalPath, "/Users/tester/Link");
    EXPECT_EQ(made[0].normalizedPath, "/Users/tester/Real");
    // An app bundle's name loses its extension, whereas the file rule below keeps notes.txt whole.
    EXPECT_EQ(made[1].displayName, "Tool");
    // Real is Link's target, so this matches the first rule's normalized path and kind.
    const auto again = f.store.add({URL("/Users/tester/Real", true)}, ProtectedItemKind::appBundle);
    EXPECT_EQ(f.store.loadRules().size(), 2u) << "the same kind and path again keeps the older rule";
    EXPECT_EQ(again.size(), 1u) << "the new rule is returned as made";
    const auto file = f.store.add({URL("/Users/tester/notes.txt", false)}, ProtectedItemKind::file);
    EXPECT_EQ(file[0].displayName, "notes.txt");

    // Three adds so far, each posting once.
    const std::size_t postsBefore = 3;
    // No ids: nothing is written and nothing is posted.
    f.store.remove({});
    f.store.remove({platform::UUID()});  // unknown: rewrites the same rules, and says so
    EXPECT_EQ(f.store.loadRules().size(), 3u);
    f.store.remove({made[1].id, file[0].id});
    EXPECT_EQ(names(f.store.loadRules()), (std::vector<std::string>{"Link"}));
    // Five distributed posts in all (three adds and two removals), each delivered beside its local
    // one, for ten deliveries.
    EXPECT_EQ(f.waitForPosts(postsBefore + 2).size(), 2 * (postsBefore + 2)) << "an empty removal posts nothing";
}

TEST(ProtectedItemsStoreTest, AnUnreadablePayloadBlocksEverythingAndSurvivesAnEdit) {
    StoreFixture f;
    f.root.createDirectory("/Users/tester/Keep");
    // Planted as raw bytes that do not parse.
    f.storeRaw("{damaged");
    const ProtectedItemsMutationGuard guard(f.store);
    const auto validation = guard.validate({URL("/Users/tester/anything", false)});
    EXPECT_TRUE(validation.storeUnavailable);
    EXPECT_EQ(ProtectedItemsMutationGuard::failureMessage(validation),
              "This action is blocked because protected items could not be loaded. Review Protected Items in Pelko "
              "Settings.");

    // The damaged payload held no readable rules, so after the add only Keep is stored.
    f.store.add({URL("/Users/tester/Keep", true)}, ProtectedItemKind::folder);
    EXPECT_EQ(f.defaults.data(Store::unreadableBackupKey), (Value::Data{'{', 'd', 'a', 'm', 'a', 'g', 'e', 'd'}))
        << "the damaged payload is kept aside, not silently replaced";
    EXPECT_EQ(names(f.store.loadRules()), (std::vector<std::string>{"Keep"}));

    // A value of another type under the key is kept aside the same way before a removal writes,
    // beside the first.
    const std::string second = std::string(Store::unreadableBackupKey) + "-2";
    // A string rather than data under the key. The backup key is already taken, so the next slot,
    // with a -2 suffix, receives it.
    EXPECT_TRUE(f.defaults.set(Store::defaultsKey, Value("hand-edited")));
    // An unknown id removes nothing, yet the removal still writes, and that write is what sets the
    // string aside.
    f.store.remove({platform::UUID()});
    EXPECT_EQ(f.defaults.data(Store::unreadableBackupKey), (Value::Data{'{', 'd', 'a', 'm', 'a', 'g', 'e', 'd'}));
    EXPECT_EQ(f.defaults.string(second), "hand-edited");
    // A readable payload is never copied aside.
    f.store.add({URL("/Users/tester/Keep", true)}, ProtectedItemKind::file);
    EXPECT_EQ(f.defaults.string(second), "hand-edited");
    EXPECT_FALSE(f.defaults.contains(std::string(Store::unreadableBackupKey) + "-3"));
}

TEST(ProtectedItemsStoreTest, EveryUnreadablePayloadAnEditWouldReplaceIsKept) {
    // A newer release may write a payload this one cannot read: each edit over one keeps it, the
    // first under the backup key, each later different one under a key of its own.
    StoreFixture f;
    // Turns the current, readable payload into one this store rejects by raising its schema
    // version, then plants it.
    const auto asNewerRelease = [&] {
        std::string text = f.storedText();
        const std::string current = R"("schemaVersion":1)";
        text.replace(text.find(current), current.size(), R"("schemaVersion":2)");
        f.storeRaw(text);
        return text;
    };
    const auto kept = [&](std::string_view key) {
        const auto data = f.defaults.data(key);
        return data ? std::string(data->begin(), data->end()) : std::string();
    };
    const std::string first(Store::unreadableBackupKey);
    f.store.add({URL("/Users/tester/A", true)}, ProtectedItemKind::folder);
    const std::string withA = asNewerRelease();
    f.store.add({URL("/Users/tester/B", true)}, ProtectedItemKind::folder);
    const std::string withB = asNewerRelease();
    f.store.add({URL("/Users/tester/C", true)}, ProtectedItemKind::folder);
    EXPECT_EQ(kept(first), withA);
    EXPECT_EQ(kept(first + "-2"), withB);
    // Each add over an unreadable payload starts from no rules. A and B exist only in the aside
    // copies and are not merged back in, so only C loads.
    EXPECT_EQ(names(f.store.loadRules()), std::vector<std::string>{"C"});
    // The same payload again is kept once.
    f.storeRaw(withB);
    f.store.add({URL("/Users/tester/D", true)}, ProtectedItemKind::folder);
    EXPECT_FALSE(f.defaults.contains(first + "-3"));
    EXPECT_EQ(names(f.store.loadRules()), std::vector<std::string>{"D"});

    // Where the suite has no room left for one more, the edit fails and keeps every one.
    const std::string third(100'000, '3');
    // A 20,000-character name gives one rule whose encoding is far smaller than third's 100,000
    // bytes.
    const auto large = rule(ProtectedItemKind::file, std::string(20'000, 'n'), "/n", t0);
    const std::uint64_t largePayload = Store::encodePayload({large}).size();
    const std::uint64_t room = platform::UserDefaults::maxFileSize - f.root.readFile(f.defaults.fileMacPath()).size();
    // Leaves free room of about half the large payload once third is stored. Writing large needs
    // its own bytes plus a second copy of third's 100,000 bytes set aside, and frees only third's
    // place under the main key. The net growth, about largePayload, exceeds the room, so the write
    // fails with EFBIG.
    ASSERT_TRUE(f.defaults.set("Filler", Value::data(Value::Data(room - third.size() - largePayload / 2, 'f'))));
    f.storeRaw(third);
    const std::string before = f.root.readFile(f.defaults.fileMacPath());
    platform::Result<void> stored;
    f.store.saveRules({large}, &stored);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.errorCode(), EFBIG) << stored.error().description;
    // The failed edit changes nothing: the file bytes, both earlier backups and the unreadable
    // payload under the key all stay as they were.
    EXPECT_EQ(f.root.readFile(f.defaults.fileMacPath()), before);
    EXPECT_EQ(kept(first), withA);
    EXPECT_EQ(kept(first + "-2"), withB);
    EXPECT_EQ(f.storedText(), third);
    // With room for it, the same edit keeps it too.
    ASSERT_TRUE(f.defaults.remove("Filler"));
    // Without the filler there is room, so third goes to the next free slot, -3, and large
    // replaces it under the key.
    f.store.saveRules({large}, &stored);
    ASSERT_TRUE(stored) << stored.error().description;
    EXPECT_EQ(kept(first + "-3"), third);
    EXPECT_EQ(f.store.loadRules(), std::vector<ProtectedItemRule>{large});
}

TEST(ProtectedItemsStoreTest, AnEditSetsASuiteFileThatCannotBeReadAsideWholeAndStartsAfresh) {
    // The suite may hold the rules and every other setting: a file that cannot be read is not "no
    // rules", and until an edit replaces it every guard blocks. An edit keeps its bytes beside it.
    const auto keep = rule(ProtectedItemKind::file, "f", "/f", t0);
    const struct {
        const char* name;
        std::function<void(Store&)> edit;
        std::vector<std::string> rules;
    } edits[] = {
        {"add", [](Store& s) { s.add({URL("/Users/tester/Keep", true)}, ProtectedItemKind::folder); }, {"Keep"}},
        {"remove", [](Store& s) { s.remove({platform::UUID()}); }, {}},
        {"save", [&](Store& s) { s.saveRules({keep}); }, {"f"}},
    };
    // Four contents: a file with the binary plist header and nothing valid after it, a
    // helper-built binary plist, a valid binary plist whose top value is an array, and a text file
    // two bytes over the suite's size limit.
    const std::string contents[] = {
        "bplist00junk",
        testing::sharedObjectBinaryPlist(20),
        *plist::writeBinary(Value(Value::Array{1})),
        std::string(platform::UserDefaults::maxFileSize + 1, ' ') + "x",
    };
    // Every edit is tried over every content, each in a fresh fixture.
    for (const auto& e : edits) {
        for (const auto& bytes : contents) {
            // Twelve bytes keep the trace short; the oversized file's prefix is only spaces.
            SCOPED_TRACE(std::string(e.name) + " over " + bytes.substr(0, 12));
            StoreFixture f;
            const std::string path = f.defaults.fileMacPath();
            const std::string folder = fs::deletingLastPathComponent(path);
            f.root.createFile(path, bytes);
            // The unreadable file is corrupt, not empty, and the guard blocks every path until an
            // edit replaces it.
            EXPECT_EQ(f.store.loadResult(), (Store::LoadResult{{}, true}));
            const ProtectedItemsMutationGuard guard(f.store);
            EXPECT_TRUE(guard.validate({URL("/Users/tester/anything", false)}).storeUnavailable);
            // Only the suite file is in the folder, so neither loading nor validating copies
            // anything aside.
            EXPECT_EQ(fs::listDirectory(folder)->size(), 1u) << "reads set nothing aside";

            e.edit(f.store);
            // The edit writes a fresh suite holding only its own result; no rules are recovered
            // from the old file.
            EXPECT_FALSE(f.store.loadResult().isCorrupt);
            EXPECT_EQ(names(f.store.loadRules()), e.rules);
            EXPECT_FALSE(guard.validate({URL("/Users/tester/anything", false)}).storeUnavailable);
            std::vector<std::string> aside;
            // Exactly one entry named with the suite name plus .unreadable- must exist, and it
            // must hold the old bytes unchanged.
            for (const auto& name : *fs::listDirectory(folder)) {
                if (name.rfind("io.munvo.pelko.shared.unreadable-", 0) == 0) aside.push_back(name);
            }
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(f.root.readFile(folder + "/" + aside[0]), bytes);
            EXPECT_EQ(f.postsInOrder(), (std::vector<std::string>{"local", "distributed"}));
        }
    }
}

TEST(ProtectedItemsStoreTest, AnEmptySuiteFileHasNoRulesAndGuardsNothing) {
    // Zero bytes and bare whitespace both count as a suite with no rules, unlike the damaged files
    // above.
    for (const std::string bytes : {"", " \n"}) {
        SCOPED_TRACE("\"" + bytes + "\"");
        StoreFixture f;
        f.root.createFile(f.defaults.fileMacPath(), bytes);
        EXPECT_EQ(f.store.loadResult(), (Store::LoadResult{{}, false}));
        const ProtectedItemsMutationGuard guard(f.store);
        EXPECT_FALSE(guard.validate({URL("/Users/tester/anything", false)}).isBlocked());
        f.store.add({URL("/Users/tester/Keep", true)}, ProtectedItemKind::folder);
        EXPECT_EQ(names(f.store.loadRules()), (std::vector<std::string>{"Keep"}));
        EXPECT_EQ(fs::listDirectory(fs::deletingLastPathComponent(f.defaults.fileMacPath()))->size(), 2u)
            << "the suite and its lock: nothing set aside";
    }
}

TEST(ProtectedItemsStoreTest, AnEditThatStoresNothingSaysWhyAndStillPosts) {
    // The caller learns that its rule was not stored, and why; the suite file stays as it was, and
    // the change is posted as after every save.
    const std::string preferencesFolder = "/Users/tester/Library/Preferences";
    // Adds New as the unprivileged user. It expects the made rule back, the given errno with the
    // suite path quoted in the description, and exactly one new local post.
    const auto addNew = [](StoreFixture& f, int error) {
        const std::size_t postsBefore = f.postsInOrder().size();
        platform::Result<void> stored;
        const auto made = f.store.add({URL("/Users/tester/New", true)}, ProtectedItemKind::folder, &stored);
        EXPECT_EQ(names(made), std::vector<std::string>{"New"}) << "the rules are returned as made";
        ASSERT_FALSE(stored);
        EXPECT_EQ(stored.errorCode(), error) << stored.error().description;
        EXPECT_NE(stored.error().description.find("“" + f.defaults.fileMacPath() + "”"), std::string::npos)
            << stored.error().description;
        const auto posts = f.postsInOrder();
        // Only posts after postsBefore count, so the earlier add in the same fixture is left out.
        EXPECT_EQ(std::count(posts.begin() + long(postsBefore), posts.end(), "local"), 1);
    };
    const struct {
        const char* name;
        std::function<void(StoreFixture&)> prepare;
        int error;
    } cases[] = {
        {"a suite this user may not read",
         [](StoreFixture& f) { f.root.setMode(f.defaults.fileMacPath(), 0000); }, EACCES},
        {"a damaged suite of root's, which this user may not set aside",
         [&](StoreFixture& f) {
             // Root owns a damaged file. The user owns the lock and may write the folder, yet
             // setting the root-owned file aside is expected to fail with EPERM.
             f.root.createFile(f.defaults.fileMacPath(), "bplist00junk", 0644);
             f.root.setOwner(f.defaults.fileMacPath() + ".lock", testing::unprivilegedUid, testing::unprivilegedGid);
             f.root.setMode(preferencesFolder, 0777);
         },
         EPERM},
        {"a Preferences folder of this user's that it may not write",
         [&](StoreFixture& f) {
             for (const auto& path : {preferencesFolder, f.defaults.fileMacPath(), f.defaults.fileMacPath() + ".lock"}) {
                 f.root.setOwner(path, testing::unprivilegedUid, testing::unprivilegedGid);
             }
             // The user owns everything, but the folder is read-only, so no new file can be made
             // there.
             f.root.setMode(preferencesFolder, 0555);
         },
         EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture f;
        // Lets the unprivileged user pass through the top of the temporary tree.
        f.root.setMode("/", 0755);
        // Added as the fixture's own user, so prepare has a suite file to change.
        f.store.add({URL("/Users/tester/Keep", true)}, ProtectedItemKind::folder);
        c.prepare(f);
        const std::string before = f.root.readFile(f.defaults.fileMacPath());
        testing::runUnprivileged([&] { addNew(f, c.error); });
        // Whatever the cause, the failed edit leaves the file byte for byte as it was.
        EXPECT_EQ(f.root.readFile(f.defaults.fileMacPath()), before);
    }

    // A full volume.
    StoreFixture f;
    // A 1 MiB tmpfs with 64 inodes mounted over the Preferences folder; if it cannot be mounted,
    // the rest of the test is skipped.
    const testing::TemporaryVolume volume(preferencesFolder, "tmpfs", "size=1m,nr_inodes=64");
    if (!volume.mounted()) GTEST_SKIP() << volume.failure();
    // Keep is written before the volume fills, so there is a rule the failed add must not lose.
    f.store.add({URL("/Users/tester/Keep", true)}, ProtectedItemKind::folder);
    ASSERT_TRUE(volume.fill(preferencesFolder + "/filled")) << "the volume is not full";
    addNew(f, ENOSPC);
    EXPECT_EQ(names(f.store.loadRules()), std::vector<std::string>{"Keep"});
}

TEST(ProtectedItemsStoreTest, ASuiteThisUserMayNotReadIsCorrupt) {
    StoreFixture f;
    f.store.add({URL("/Users/tester/Keep", true)}, ProtectedItemKind::folder);
    f.root.setMode("/", 0755);
    f.root.setMode(f.defaults.fileMacPath(), 0000);
    testing::runUnprivileged([&] {
        // A permission error on read counts as corrupt, not empty, so the removal below must not
        // write over rules it could not see.
        EXPECT_EQ(f.store.loadResult(), (Store::LoadResult{{}, true}));
        f.store.remove({platform::UUID()});
    });
    f.root.setMode(f.defaults.fileMacPath(), 0600);
    // With the file readable again, Keep is shown to have survived the removal tried while it was
    // unreadable.
    EXPECT_EQ(names(f.store.loadRules()), (std::vector<std::string>{"Keep"}));
}

TEST(ProtectedItemsStoreTest, EachEditReadsTheSuiteOnce) {
    StoreFixture f;
    f.store.saveRules({rule(ProtectedItemKind::file, "f", "/f", t0)});
    // Counts IN_OPEN events on the Preferences folder that name the suite file, as a measure of
    // how often it is read.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, f.root.hostPath("/Users/tester/Library/Preferences").c_str(), IN_OPEN), 0);
    const auto opens = [&] {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // Events without a name concern the folder itself and are skipped.
                if (event->len > 0 && std::string(event->name) == "io.munvo.pelko.shared.plist") ++count;
                // Each record is the fixed header followed by len bytes of name, so this steps to
                // the next record.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return count;
    };
    const struct {
        const char* name;
        std::function<void()> edit;
        int reads;
    } edits[] = {
        {"add", [&] { f.store.add({URL("/Users/tester/Keep", true)}, ProtectedItemKind::folder); }, 1},
        {"remove", [&] { f.store.remove({platform::UUID()}); }, 1},
        {"save what was loaded", [&] { f.store.saveRules(f.store.loadRules()); }, 2},
        {"load", [&] { (void)f.store.loadResult(); }, 1},
    };
    (void)opens();
    // The opens left by setup are drained just before this loop, so each edit's count starts from
    // zero.
    for (const auto& e : edits) {
        SCOPED_TRACE(e.name);
        e.edit();
        EXPECT_EQ(opens(), e.reads);
    }
    ::close(watch);
}

TEST(ProtectedItemsStoreTest, AnEditWhileACopyRestoresTheSuiteKeepsTheRestoredRules) {
    // A copy of a backup restores the suite (three rules) over the file in place, emptying it first,
    // each time an edit has replaced it: an edit stores its rule beside the restored ones, or
    // nothing, and never leaves its rule alone.
    StoreFixture f;
    const std::string path = f.defaults.fileMacPath();
    f.store.saveRules({rule(ProtectedItemKind::folder, "restored-a", "/a", t0),
                       rule(ProtectedItemKind::folder, "restored-b", "/b", t0),
                       rule(ProtectedItemKind::folder, "restored-c", "/c", t0)});
    testing::InPlaceRewriter copy({.hostPath = f.root.hostPath(path),
                                   .bytes = f.root.readFile(path),
                                   .unexpected = "added-",
                                   .expected = "restored-"});
    // Counts reads after an add that the rewriter judges wrong, meaning an added rule stands
    // without the restored ones.
    int leftAlone = 0;
    for (int i = 0; i < 50; ++i) {
        f.store.add({URL("/Users/tester/added-" + std::to_string(i), true)}, ProtectedItemKind::folder);
        if (copy.isWrong(f.root.readFile(path))) ++leftAlone;
    }
    const auto outcome = copy.stop();
    ASSERT_TRUE(outcome);
    // Neither this thread nor the rewriter may find an added rule stored alone.
    EXPECT_EQ(leftAlone, 0);
    EXPECT_EQ(outcome->foundWrong, 0) << "of " << outcome->rewrites << " restores";
    // Once the copy is done, an edit keeps every rule it left.
    const auto left = names(f.store.loadRules());
    for (const char* restored : {"restored-a", "restored-b", "restored-c"}) {
        EXPECT_NE(std::find(left.begin(), left.end(), restored), left.end()) << restored;
    }
    f.store.add({URL("/Users/tester/added-last", true)}, ProtectedItemKind::folder);
    const auto after = names(f.store.loadRules());
    std::multiset<std::string> expected(left.begin(), left.end());
    expected.insert("added-last");
    // A multiset, so the last add must neither drop nor duplicate any name already there.
    EXPECT_EQ(std::multiset<std::string>(after.begin(), after.end()), expected);
}

TEST(ProtectedItemsStoreTest, ConcurrentAddsInOneProcessLoseNothing) {
    StoreFixture f;
    constexpr int threads = 8;
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        // Each thread adds its own path. A count below threads means two adds read the same list
        // and one write dropped the other's rule.
        workers.emplace_back([&, i] {
            f.store.add({URL("/Users/tester/item" + std::to_string(i), false)}, ProtectedItemKind::file);
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(f.store.loadRules().size(), std::size_t(threads));
}

TEST(ProtectedItemsStoreTest, GuardRefusalTexts) {
    const auto decision = [](ProtectionMatchScope scope, std::string name) {
        return ProtectionDecision{.ruleID = platform::UUID(),
                                  .kind = ProtectedItemKind::folder,
                                  .scope = scope,
                                  .displayName = std::move(name),
                                  .matchedRootPath = "/x"};
    };
    const auto one = decision(ProtectionMatchScope::folderDescendant, "Keep");
    const auto inside = decision(ProtectionMatchScope::containsProtectedItem, "notes.txt");
    // Pairs of a validation and its expected text, where an empty text means not blocked. A
    // repeated decision still counts, giving 3. storeUnavailable takes precedence over any
    // decision.
    const std::pair<ProtectedMutationValidation, const char*> cases[] = {
        {{{}, false}, ""},
        {{{one}, false}, "This action is blocked because “Keep” is protected in Pelko Settings."},
        {{{inside}, false}, "This action is blocked because it contains the protected item “notes.txt”."},
        {{{one, inside, one}, false}, "This action is blocked because 3 protected items are in the selection."},
        {{{one}, true},
         "This action is blocked because protected items could not be loaded. Review Protected Items in Pelko "
         "Settings."},
    };
    for (const auto& [validation, text] : cases) {
        SCOPED_TRACE(text);
        // isBlocked must agree with whether a message is produced.
        EXPECT_EQ(validation.isBlocked(), *text != '\0');
        EXPECT_EQ(ProtectedItemsMutationGuard::failureMessage(validation), text);
    }
}

TEST(ProtectedItemsStoreTest, GuardOverTheStoreSeesProtectedFoldersAndTheirContents) {
    StoreFixture f;
    f.root.createFile("/Users/tester/Keep/notes.txt");
    const ProtectedItemsMutationGuard guard(f.store);
    EXPECT_FALSE(guard.validate({URL("/Users/tester/Keep", true)}).isBlocked()) << "no rules yet";
    f.store.add({URL("/Users/tester/Keep", true)}, ProtectedItemKind::folder);
    // The guard holds the store, so it sees the rule added after the guard was made.
    EXPECT_EQ(ProtectedItemsMutationGuard::failureMessage(guard.validate({URL("/Users/tester/Keep/notes.txt", false)})),
              "This action is blocked because “Keep” is protected in Pelko Settings.");
    // Built from the evaluator fetched after the add; validating the parent folder reports that it
    // contains Keep.
    const ProtectedItemsMutationGuard fixed(f.store.evaluator());
    EXPECT_EQ(ProtectedItemsMutationGuard::failureMessage(fixed.validate({URL("/Users/tester", true)})),
              "This action is blocked because it contains the protected item “Keep”.");
}

}  // namespace
}  // namespace pelko
