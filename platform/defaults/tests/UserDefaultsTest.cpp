#include "platform/defaults/UserDefaults.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <regex>
#include <thread>

#include "platform/bundle/Bundle.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/json/DateCoding.hpp"
#include "platform/plist/PropertyList.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "testing/AppBuilder.hpp"
#include "testing/Eventually.hpp"
#include "testing/HostileFiles.hpp"
#include "testing/InPlaceRewriter.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Unprivileged.hpp"

namespace pelko::platform {
namespace {

using plist::Value;

UserDefaults suiteOrFail(std::string_view name) {
    auto s = UserDefaults::suite(name);
    if (!s) throw std::runtime_error("suite refused: " + std::string(name));
    return *s;
}

const std::string preferences = "/Users/tester/Library/Preferences";

/// The names of the files a domain's unreadable files were set aside as.
std::vector<std::string> setAsideNames(const UserDefaults& d) {
    std::vector<std::string> names;
    for (const auto& name : fs::listDirectory(preferences).valueOr({})) {
        if (name.rfind(d.domain() + ".unreadable-", 0) == 0) names.push_back(name);
    }
    return names;
}

/// A change that stores one key in whatever it is given.
std::optional<Value> addingKey(const Value& stored) { return stored.setting("NewKey", "v"); }

constexpr auto setAside = UserDefaults::UnreadableContent::setAside;

TEST(UserDefaultsTest, TypedReadsConvertOnlyWhatConverts) {
    testing::MacRoot root;
    auto d = suiteOrFail("io.munvo.pelko.shared");
    struct Case {
        std::string key;
        Value stored;
        std::optional<bool> asBool;
        std::optional<std::int64_t> asInteger;
        std::optional<double> asDouble;
        std::optional<std::string> asString;
    };
    const Case cases[] = {
        {"true", true, true, 1, 1.0, std::nullopt},
        {"false", false, false, 0, 0.0, std::nullopt},
        {"zero", 0, false, 0, 0.0, std::nullopt},
        {"seven", 7, true, 7, 7.0, std::nullopt},
        {"half", 0.5, true, 0, 0.5, std::nullopt},
        {"negative", -2.75, true, -2, -2.75, std::nullopt},
        {"huge", 1e300, true, std::nullopt, 1e300, std::nullopt},
        {"text", "YES", std::nullopt, std::nullopt, std::nullopt, "YES"},
        {"list", Value(Value::Array{1, 2}), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"missing", Value(), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (auto& c : cases)
        if (!c.stored.isNull()) {
            ASSERT_TRUE(d.set(c.key, c.stored)) << c.key;
        }
    for (auto& c : cases) {
        EXPECT_EQ(d.boolValue(c.key), c.asBool) << c.key;
        EXPECT_EQ(d.integer(c.key), c.asInteger) << c.key;
        EXPECT_EQ(d.doubleValue(c.key), c.asDouble) << c.key;
        EXPECT_EQ(d.string(c.key), c.asString) << c.key;
        EXPECT_EQ(d.contains(c.key), !c.stored.isNull()) << c.key;
    }
    EXPECT_FALSE(d.boolForKey("text"));
    EXPECT_EQ(d.array("list"), (Value::Array{1, 2}));
    EXPECT_FALSE(d.dictionary("list"));

    ASSERT_TRUE(d.set("blob", Value::data({0, 1, 2, 255})));
    EXPECT_EQ(d.data("blob"), (Value::Data{0, 1, 2, 255}));
    EXPECT_FALSE(d.string("blob"));
    ASSERT_TRUE(d.set("dict", Value(Value::Dictionary{{"a", 1}})));
    EXPECT_EQ(d.dictionary("dict"), (Value::Dictionary{{"a", 1}}));
}

TEST(UserDefaultsTest, SetRemoveAndTheFileOnDisk) {
    testing::MacRoot root({.home = "/Users/ann"});
    auto d = suiteOrFail("io.munvo.pelko.shared");
    EXPECT_EQ(d.fileMacPath(), "/Users/ann/Library/Preferences/io.munvo.pelko.shared.plist");
    EXPECT_FALSE(d.contains("Pelko.ProtectedItems.v1"));
    ASSERT_TRUE(d.set("PelkoAgent.MenuBar.Hidden", true));
    ASSERT_TRUE(d.set("PelkoAgent.MenuBar.Hidden", false));  // replaces
    ASSERT_TRUE(d.set("other", "kept"));
    EXPECT_EQ(d.boolValue("PelkoAgent.MenuBar.Hidden"), false);

    // Another object over the same suite sees the same values: nothing is cached.
    auto again = suiteOrFail("io.munvo.pelko.shared");
    EXPECT_EQ(again.object("other"), Value("kept"));

    ASSERT_TRUE(d.remove("PelkoAgent.MenuBar.Hidden"));
    ASSERT_TRUE(d.remove("never-there"));
    EXPECT_FALSE(again.contains("PelkoAgent.MenuBar.Hidden"));
    EXPECT_EQ(again.dictionaryRepresentation().keys(), std::vector<std::string>{"other"});

    auto stat = fs::stat(d.fileMacPath());
    ASSERT_TRUE(stat.ok());
    EXPECT_EQ(stat->permissions(), 0600u);
    plist::Format format{};
    ASSERT_TRUE(plist::parse(root.readFile(d.fileMacPath()), &format));
    EXPECT_EQ(format, plist::Format::binary);
}

TEST(UserDefaultsTest, SuiteNamesThatAreRefused) {
    testing::MacRoot root;
    testing::AppSpec app;
    app.path = "/Applications/Pelko.app";
    app.bundleIdentifier = "io.munvo.pelko";
    ScopedMainBundleOverride main(URL::folder(testing::makeApp(root, app)));
    EXPECT_EQ(UserDefaults::standard().domain(), "io.munvo.pelko");
    for (std::string_view refused : {"", "NSGlobalDomain", "io.munvo.pelko", ".", "..", "a/b", "../Preferences"})
        EXPECT_FALSE(UserDefaults::suite(refused)) << refused;
    EXPECT_TRUE(UserDefaults::suite("io.munvo.pelko.shared"));
}

TEST(UserDefaultsTest, StandardDefaultsLiveInTheProcessDomain) {
    testing::MacRoot root;
    testing::AppSpec app;
    app.path = "/Applications/Pelko.app/Contents/Library/LoginItems/PelkoAgent.app";
    app.bundleIdentifier = "io.munvo.pelko.agent";
    ScopedMainBundleOverride main(URL::folder(testing::makeApp(root, app)));
    auto standard = UserDefaults::standard();
    ASSERT_TRUE(standard.set("Pelko.Agent.UserEnabledIntent", true));
    EXPECT_TRUE(fs::exists(root.home() + "/Library/Preferences/io.munvo.pelko.agent.plist"));
}

TEST(UserDefaultsTest, AFileThatCannotBeReadIsNeverWrittenOver) {
    // Whatever keeps an existing file from being read, it may hold keys of its own: it reads as
    // empty, and set and remove fail naming the file, which stays as it was.
    testing::MacRoot root;
    auto d = suiteOrFail("test.suite");
    const std::string path = "/Users/tester/Library/Preferences/test.suite.plist";
    const struct {
        const char* name;
        std::string bytes;
        long code;  // of the error
    } cases[] = {
        {"not a property list", "garbage", 3840},
        {"a list standing for far more than it holds", testing::sharedObjectBinaryPlist(20), 3840},
        {"an array, not a dictionary", *plist::writeBinary(Value(Value::Array{1})), 3840},
        {"larger than a defaults file may be", std::string(UserDefaults::maxFileSize + 1, ' '), EFBIG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        root.createFile(path, c.bytes);
        EXPECT_EQ(d.dictionaryRepresentation(), Value(Value::Dictionary{}));
        const auto loaded = d.load();
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().code, c.code);
        for (const auto& changed : {d.set("NewKey", "v"), d.remove("Name")}) {
            ASSERT_FALSE(changed);
            EXPECT_EQ(changed.error().code, c.code);
            EXPECT_NE(changed.error().description.find("“" + path + "”"), std::string::npos) << changed.error().description;
        }
        EXPECT_EQ(root.readFile(path), c.bytes);
        EXPECT_EQ(setAsideNames(d), std::vector<std::string>{}) << "only an update that asks sets a file aside";
    }

    // A folder in its place, even for an update that would set unreadable content aside.
    auto folder = suiteOrFail("test.folder");
    root.createDirectory(folder.fileMacPath());
    EXPECT_FALSE(folder.set("x", 1));
    EXPECT_EQ(folder.update(addingKey, setAside).errorCode(), EISDIR);
    EXPECT_TRUE(fs::isDirectory(folder.fileMacPath()));
    EXPECT_EQ(setAsideNames(folder), std::vector<std::string>{});

    // A value with no property-list form is refused and the file is left as it was.
    ASSERT_TRUE(fs::remove(path));
    ASSERT_TRUE(d.set("a", 1));
    const auto refused = d.set("b", Value(Value::Array{Value()}));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().description.find(path), std::string::npos);
    EXPECT_EQ(d.dictionaryRepresentation().keys(), std::vector<std::string>{"a"});
    // A change that would make the file larger than is read back is not written.
    const auto huge = d.set("huge", Value::data(Value::Data(UserDefaults::maxFileSize, 7)));
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().code, EFBIG);
    EXPECT_EQ(d.dictionaryRepresentation().keys(), std::vector<std::string>{"a"});
}

TEST(UserDefaultsTest, AnUpdateThatAsksSetsUnreadableContentAsideWholeAndStartsAfresh) {
    testing::MacRoot root;
    auto d = suiteOrFail("test.suite");
    const std::string path = d.fileMacPath();
    const struct {
        const char* name;
        std::string bytes;
        std::uint32_t mode;
    } cases[] = {
        {"not a property list", "bplist00junk", 0644},
        {"a list standing for far more than it holds", testing::sharedObjectBinaryPlist(20), 0600},
        {"an array, not a dictionary", *plist::writeBinary(Value(Value::Array{1})), 0644},
        {"larger than a defaults file may be", std::string(UserDefaults::maxFileSize + 1, 'x'), 0600},
    };
    std::vector<std::string> kept;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        root.createFile(path, c.bytes, c.mode);
        ASSERT_TRUE(d.update(addingKey, setAside));
        EXPECT_EQ(d.dictionaryRepresentation(), Value(Value::Dictionary{{"NewKey", "v"}}));
        EXPECT_EQ(fs::stat(path)->permissions(), 0600u);

        auto names = setAsideNames(d);
        ASSERT_EQ(names.size(), kept.size() + 1) << "one more, and none of the earlier ones taken";
        std::erase_if(names,
                      [&](const std::string& n) { return std::find(kept.begin(), kept.end(), n) != kept.end(); });
        ASSERT_EQ(names.size(), 1u);
        const std::string aside = preferences + "/" + names[0];
        EXPECT_EQ(root.readFile(aside), c.bytes);
        EXPECT_EQ(fs::stat(aside)->permissions(), 0600u) << "it may hold settings of the user's";
        kept.push_back(names[0]);
    }
    for (const auto& name : kept) {
        // "<domain>.unreadable-" + the UTC time in ISO 8601's basic form, "-<n>" when taken, ".plist".
        const std::regex form(R"(test\.suite\.unreadable-\d{8}T\d{6}Z(-\d+)?\.plist)");
        EXPECT_TRUE(std::regex_match(name, form)) << name;
    }
}

TEST(UserDefaultsTest, ASetAsideNameThatIsTakenIsNeverReplaced) {
    testing::MacRoot root;
    auto d = suiteOrFail("test.suite");
    // Every name the next two minutes could give is taken, whatever the clock says meanwhile.
    const auto now = std::chrono::system_clock::now();
    std::vector<std::string> taken;
    for (int second = -1; second <= 120; ++second) {
        std::string stamp = json::iso8601(now + std::chrono::seconds(second));
        std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
        taken.push_back(preferences + "/test.suite.unreadable-" + stamp + ".plist");
        root.createFile(taken.back(), "earlier");
    }
    root.createFile(d.fileMacPath(), "garbage");
    ASSERT_TRUE(d.update(addingKey, setAside));
    for (const auto& name : taken) EXPECT_EQ(root.readFile(name), "earlier");
    const auto names = setAsideNames(d);
    ASSERT_EQ(names.size(), taken.size() + 1);
    const auto fresh = std::find_if(names.begin(), names.end(), [](const std::string& n) {
        return n.size() > 8 && n.substr(n.size() - 8) == "-2.plist";
    });
    ASSERT_NE(fresh, names.end());
    EXPECT_EQ(root.readFile(preferences + "/" + *fresh), "garbage");
}

TEST(UserDefaultsTest, AnUpdateThatStoresNothingTakesNothingAside) {
    // The file stays in its place and is the only copy of its content, as before the update.
    testing::MacRoot root;
    auto d = suiteOrFail("test.suite");
    const struct {
        const char* name;
        std::function<std::optional<Value>(const Value&)> change;
        bool fails;
    } cases[] = {
        {"the change gives nothing", [](const Value&) { return std::optional<Value>(); }, false},
        {"the change has no property-list form",
         [](const Value& stored) { return std::optional<Value>(stored.setting("b", Value(Value::Array{Value()}))); },
         true},
        {"the change is larger than a defaults file may be",
         [](const Value& stored) {
             const Value huge = Value::data(Value::Data(UserDefaults::maxFileSize, 7));
             return std::optional<Value>(stored.setting("huge", huge));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        root.createFile(d.fileMacPath(), "garbage");
        EXPECT_EQ(d.update(c.change, setAside).ok(), !c.fails);
        EXPECT_EQ(root.readFile(d.fileMacPath()), "garbage");
        EXPECT_EQ(setAsideNames(d), std::vector<std::string>{});
    }
}

TEST(UserDefaultsTest, AnEmptyOrBlankFileIsAnEmptyDomain) {
    testing::MacRoot root;
    auto d = suiteOrFail("test.suite");
    for (const std::string bytes : {"", " ", "\n", " \t\r\n  \n"}) {
        SCOPED_TRACE("\"" + bytes + "\"");
        root.createFile(d.fileMacPath(), bytes);
        EXPECT_EQ(d.load().value(), Value(Value::Dictionary{}));
        EXPECT_FALSE(d.contains("Name"));
        ASSERT_TRUE(d.set("Name", "v"));
        EXPECT_EQ(d.dictionaryRepresentation(), Value(Value::Dictionary{{"Name", "v"}}));
        EXPECT_EQ(setAsideNames(d), std::vector<std::string>{}) << "nothing in it to keep";
    }
    // Text with anything else in it is still read as a list, and refused when it is none.
    root.createFile(d.fileMacPath(), " x ");
    EXPECT_FALSE(d.load());
}

TEST(UserDefaultsTest, ADomainWhoseWriterSharedEqualValuesKeepsEveryKey) {
    // {"Flags": [True] * 5000, "Name": "keep me", "Other": 42} as a writer that shares equal values
    // lays it out: one `true` referred to 5000 times. It reads, and a change keeps every key.
    testing::MacRoot root;
    auto d = suiteOrFail("test.shared");
    testing::BinaryPlist list;
    list.dictionary({{1, 4}, {2, 5}, {3, 6}});
    list.ascii("Flags");
    list.ascii("Name");
    list.ascii("Other");
    list.array(std::vector<std::size_t>(5000, 7));
    list.ascii("keep me");
    list.integer(42);
    list.boolean(true);
    root.createFile(d.fileMacPath(), list.bytes(0));
    const Value flags(Value::Array(5000, Value(true)));
    EXPECT_EQ(d.object("Flags"), flags);
    ASSERT_TRUE(d.set("NewKey", "v"));
    EXPECT_EQ(d.dictionaryRepresentation(), Value(Value::Dictionary{
                                                {"Flags", flags}, {"Name", "keep me"}, {"Other", 42}, {"NewKey", "v"}}));
}

TEST(UserDefaultsTest, AFileThisUserMayNotReadIsNeverWrittenOver) {
    testing::MacRoot root({.traversable = true, .home = "/Users/tester"});
    auto d = suiteOrFail("test.locked");
    ASSERT_TRUE(d.set("Keep", "me"));
    root.setMode("/Users/tester/Library/Preferences", 0777);
    root.setMode(d.fileMacPath(), 0000);
    testing::runUnprivileged([&] {
        EXPECT_EQ(d.load().errorCode(), EACCES);
        EXPECT_EQ(d.set("NewKey", "v").errorCode(), EACCES);
        EXPECT_EQ(d.update(addingKey, setAside).errorCode(), EACCES) << "only content that cannot be read is set aside";
    });
    root.setMode(d.fileMacPath(), 0600);
    EXPECT_EQ(d.dictionaryRepresentation(), Value(Value::Dictionary{{"Keep", "me"}}));
    EXPECT_EQ(setAsideNames(d), std::vector<std::string>{});
}

TEST(UserDefaultsTest, APreferencesFolderThisUserMayNotWriteIsSaidToBeSo) {
    testing::MacRoot root({.traversable = true, .home = "/Users/tester"});
    root.createDirectory(preferences, 0755);  // root's: nobody else may make the lock file there
    testing::runUnprivileged([&] {
        const auto refused = suiteOrFail("test.closed").set("Name", "v");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.errorCode(), EACCES);
        EXPECT_EQ(refused.error().description,
                  "The defaults file “" + preferences + "/test.closed.plist” cannot be locked: Permission denied");
    });
}

TEST(UserDefaultsTest, DatesFarFromNowAreWrittenBackWithTheRest) {
    // A write rewrites the whole file: the distant past and future (0001-01-01 and 4001-01-01, as
    // defaults often hold them) and dates of other centuries must survive as they were, as must the
    // keys beside them.
    testing::MacRoot root;
    auto d = suiteOrFail("test.dates");
    const plist::Date distantPast{-63114076800.0};
    const plist::Date distantFuture{63113904000.0};
    const plist::Date far{6279811200.000250};  // 2200
    const plist::Date early{-6342969600.0};    // 1800
    root.createFile(d.fileMacPath(), *plist::writeBinary(Value(Value::Dictionary{{"past", Value::date(distantPast)},
                                                                                 {"future", Value::date(distantFuture)},
                                                                                 {"far", Value::date(far)},
                                                                                 {"early", Value::date(early)},
                                                                                 {"n", 1}})));
    ASSERT_TRUE(d.set("added", "x"));
    const Value stored = d.dictionaryRepresentation();
    EXPECT_EQ(stored["past"].asDate(), distantPast);
    EXPECT_EQ(stored["future"].asDate(), distantFuture);
    EXPECT_EQ(stored["far"].asDate(), far);
    EXPECT_EQ(stored["early"].asDate(), early);
    EXPECT_EQ(stored["n"].asInt64(), 1);
    EXPECT_EQ(stored["added"].asString(), "x");
}

TEST(UserDefaultsTest, XmlFilesWrittenByOthersAreRead) {
    testing::MacRoot root;
    auto d = suiteOrFail("test.xml");
    root.createFile(d.fileMacPath(), *plist::writeXML(Value(Value::Dictionary{{"k", "v"}})));
    EXPECT_EQ(d.string("k"), "v");
}

/// The keys another program writes, as it writes them: a binary list in which each key shows as it is.
Value::Dictionary theirKeys(int count) {
    Value::Dictionary keys;
    for (int i = 0; i < count; ++i) keys.emplace_back("theirs." + std::to_string(i), i);
    return keys;
}

std::string bytesOf(const Value::Dictionary& keys) { return *plist::writeBinary(Value(keys)); }

/// The names in the Preferences folder other than the domain's file and its lock: what a write left.
std::vector<std::string> leftovers(const UserDefaults& d) {
    auto names = fs::listDirectory(preferences).valueOr({});
    std::erase_if(names, [&](const std::string& n) { return n == d.domain() + ".plist" || n == d.domain() + ".plist.lock"; });
    return names;
}

TEST(UserDefaultsTest, AWriteReplacesOnlyTheFileItReadAndOtherwiseMakesItsChangeAgain) {
    // Another program changes the file between the update's read and its replace: the update reads
    // what is there now and makes its change on that.
    using Step = std::function<void(testing::MacRoot&, const std::string& path)>;
    const Step theirFile = [](testing::MacRoot& root, const std::string& path) {
        root.createFile(path, bytesOf(theirKeys(1)), 0600);
    };
    const std::string elsewhere = "/Library/Elsewhere/test.suite.plist";
    const struct {
        const char* name;
        Step before;  ///< what is at the file's place when the update starts
        Step otherProgram;
        Value::Dictionary after;  ///< what the file holds once the update is done
    } cases[] = {
        {"rewritten in place", theirFile,
         [](testing::MacRoot& root, const std::string& path) { root.createFile(path, bytesOf(theirKeys(3)), 0600); },
         theirKeys(3)},
        {"replaced by another file", theirFile,
         [](testing::MacRoot&, const std::string& path) { ASSERT_TRUE(fs::writeFile(path, bytesOf(theirKeys(3)))); },
         theirKeys(3)},
        {"made where there was none", [](testing::MacRoot&, const std::string&) {},
         [](testing::MacRoot& root, const std::string& path) { root.createFile(path, bytesOf(theirKeys(3)), 0600); },
         theirKeys(3)},
        {"removed", theirFile, [](testing::MacRoot&, const std::string& path) { ASSERT_TRUE(fs::remove(path)); }, {}},
        // The update reads the new file through the link and keeps its keys.
        {"made where a link led nowhere",
         [&](testing::MacRoot& root, const std::string& path) {
             root.createDirectory(preferences);
             root.createDirectory(fs::deletingLastPathComponent(elsewhere));
             root.createSymlink(path, elsewhere);
         },
         [&](testing::MacRoot& root, const std::string&) { root.createFile(elsewhere, bytesOf(theirKeys(3)), 0600); },
         theirKeys(3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::MacRoot root;
        auto d = suiteOrFail("test.suite");
        c.before(root, d.fileMacPath());
        std::vector<Value> seen;
        ASSERT_TRUE(d.update([&](const Value& stored) {
            seen.push_back(stored);
            if (seen.size() == 1) c.otherProgram(root, d.fileMacPath());
            return std::optional<Value>(stored.setting("ours", 1));
        }));
        ASSERT_EQ(seen.size(), 2u) << "the change is made again on what is there now";
        EXPECT_EQ(seen[1], Value(c.after));
        Value::Dictionary expected = c.after;
        expected.emplace_back("ours", 1);
        EXPECT_EQ(d.dictionaryRepresentation(), Value(expected));
        EXPECT_EQ(leftovers(d), std::vector<std::string>{});
    }
}

TEST(UserDefaultsTest, ALinkThatLeadsNowhereIsAnEmptyDomainThatASetReplaces) {
    // A link to a file that is gone holds no keys: a set stores its key in a file in the link's
    // place, as it always has, rather than wait for another program that is not there.
    testing::MacRoot root;
    auto d = suiteOrFail("test.suite");
    root.createDirectory(preferences);
    root.createSymlink(d.fileMacPath(), "/Volumes/Gone/test.suite.plist");
    EXPECT_EQ(d.load().value(), Value(Value::Dictionary{}));
    const auto set = d.set("ours", 1);
    ASSERT_TRUE(set) << set.error().description;
    EXPECT_EQ(d.dictionaryRepresentation(), Value(Value::Dictionary{{"ours", 1}}));
    EXPECT_TRUE(fs::lstat(d.fileMacPath())->isRegularFile());
}

TEST(UserDefaultsTest, AFileChangedEachTimeItIsAboutToBeReplacedIsNotWritten) {
    testing::MacRoot root;
    auto d = suiteOrFail("test.suite");
    root.createFile(d.fileMacPath(), bytesOf(theirKeys(1)), 0600);
    int changes = 0;
    const auto refused = d.update([&](const Value& stored) {
        // Another program writes more keys each time, so that even a clock that has not moved on
        // shows the file changed.
        ++changes;
        root.createFile(d.fileMacPath(), bytesOf(theirKeys(changes + 1)), 0600);
        return std::optional<Value>(stored.setting("ours", 1));
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.errorCode(), EBUSY);
    EXPECT_EQ(refused.error().description,
              "The defaults file “" + d.fileMacPath() +
                  "” was not written: another program changed it each time it was about to be replaced");
    EXPECT_GT(changes, 1);
    EXPECT_EQ(d.dictionaryRepresentation(), Value(theirKeys(changes + 1))) << "the other program's last keys, all of them";
    EXPECT_EQ(leftovers(d), std::vector<std::string>{});
}

TEST(UserDefaultsTest, AFileEmptiedByItsWriterIsReadOnceItIsWritten) {
    // A program that rewrites a file in place empties it first. A set that finds it empty and just
    // changed waits for it to change again rather than take it as an empty domain.
    testing::MacRoot root;
    auto d = suiteOrFail("test.suite");
    const std::string host = root.hostPath(d.fileMacPath());
    root.createFile(d.fileMacPath(), "", 0600);
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, host.c_str(), IN_OPEN), 0);
    // The other program writes its keys once the set has opened the file to read it.
    std::thread otherProgram([&] {
        pollfd opened{watch, POLLIN, 0};
        if (::poll(&opened, 1, 60'000) == 1) root.createFile(d.fileMacPath(), bytesOf(theirKeys(30)), 0600);
    });
    const auto set = d.set("ours", 1);
    otherProgram.join();
    ::close(watch);
    ASSERT_TRUE(set) << set.error().description;
    Value::Dictionary expected = theirKeys(30);
    expected.emplace_back("ours", 1);
    EXPECT_EQ(d.dictionaryRepresentation(), Value(expected));

    // A task cancelled meanwhile stops waiting, and writes nothing.
    root.createFile(d.fileMacPath(), "", 0600);
    const auto token = CancellationToken::make();
    token.cancel();
    ScopedCurrentCancellation current(token);
    EXPECT_EQ(d.set("ours", 2).errorCode(), ECANCELED);
    EXPECT_EQ(d.load().errorCode(), ECANCELED);
    EXPECT_EQ(root.readFile(d.fileMacPath()), "");
}

TEST(UserDefaultsTest, AReaderHeldBackAfterFindingTheFileJustEmptiedReadsWhatWasWrittenMeanwhile) {
    // A busy machine may hold the reading thread back between its look at a file just emptied and
    // what it makes of it, until the other program has written the file and the moment in which an
    // emptied file is awaited has passed: what was written is still read.
    testing::MacRoot root;
    auto d = suiteOrFail("test.suite");
    root.createFile(d.fileMacPath(), "", 0600);
    static testing::MacRoot* held = nullptr;
    static std::string file;
    static fs::FileStatus::TimePoint emptiedAt;
    static int looks = 0;
    held = &root;
    file = d.fileMacPath();
    emptiedAt = fs::stat(file)->statusChangeDate;
    looks = 0;
    setSettledReadObserver([] {
        if (++looks > 1) return;
        held->createFile(file, bytesOf(theirKeys(3)), 0600);
        // Held back past the moment, counted from the emptying; the patience is only a hang guard.
        EXPECT_TRUE(testing::eventually(
            [] { return std::chrono::system_clock::now() - emptiedAt > std::chrono::milliseconds(2500); }));
    });
    const auto read = d.load();
    setSettledReadObserver(nullptr);
    ASSERT_TRUE(read) << read.error().description;
    EXPECT_EQ(*read, Value(theirKeys(3)));
}

TEST(UserDefaultsTest, AProgramRewritingTheFileInPlaceNeverHasItWrittenOver) {
    // Another program keeps rewriting the file in place (emptying it, then writing its 30 keys)
    // while sets run: a set either stores its key beside the other program's keys or says it could
    // not, and never leaves its key alone in the file.
    testing::MacRoot root;
    auto d = suiteOrFail("test.suite");
    const std::string theirs = bytesOf(theirKeys(30));
    root.createFile(d.fileMacPath(), theirs, 0600);
    testing::InPlaceRewriter other({.hostPath = root.hostPath(d.fileMacPath()),
                                    .bytes = theirs,
                                    .unexpected = "ours.",
                                    .expected = "theirs."});
    int leftAlone = 0;
    for (int i = 0; i < 100; ++i) {
        const auto set = d.set("ours." + std::to_string(i), i);
        if (!set) {
            EXPECT_EQ(set.errorCode(), EBUSY) << set.error().description;
            continue;
        }
        if (other.isWrong(root.readFile(d.fileMacPath()))) ++leftAlone;
    }
    const auto outcome = other.stop();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(leftAlone, 0);
    EXPECT_EQ(outcome->foundWrong, 0) << "of " << outcome->rewrites << " rewrites";
    // Once the other program is done, a set keeps every key it left.
    const Value left = d.dictionaryRepresentation();
    for (const auto& [key, value] : theirKeys(30)) EXPECT_EQ(left[key], value) << key;
    ASSERT_TRUE(d.set("ours.last", 1));
    EXPECT_EQ(d.dictionaryRepresentation(), left.setting("ours.last", 1));
    EXPECT_EQ(leftovers(d), std::vector<std::string>{});
}

TEST(UserDefaultsTest, TwoProcessesWritingDifferentKeysLoseNothing) {
    testing::MacRoot root;
    constexpr int keysEach = 200;
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = ::fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            auto d = UserDefaults::suite("io.munvo.pelko.shared");
            bool ok = d.has_value();
            for (int i = 0; ok && i < keysEach; ++i)
                ok = d->set("writer" + std::to_string(w) + ".key" + std::to_string(i), i).ok();
            ::_exit(ok ? 0 : 1);
        }
    }
    for (pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto all = suiteOrFail("io.munvo.pelko.shared").dictionaryRepresentation();
    EXPECT_EQ(all.size(), 2u * keysEach);
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < keysEach; ++i)
            EXPECT_EQ(all["writer" + std::to_string(w) + ".key" + std::to_string(i)].asInt64(), i);
}

}  // namespace
}  // namespace pelko::platform
