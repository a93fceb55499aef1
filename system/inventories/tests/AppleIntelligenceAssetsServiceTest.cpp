/*
 * Tests AppleIntelligenceAssetsService in two groups: decoding one descriptor file, and building a
 * report over descriptor roots. A descriptor file is an XML plist that embeds an NSKeyedArchiver
 * archive as data. The decoding tests cover archive references, number rules and hostile archives.
 * The report tests cover per-root counts, choosing one copy of each name found in several roots,
 * failure limits, cancellation and the JSON round trip. The helpers build an archive in XML or
 * binary form, wrap it in the outer plist and write it under a testing::MacRoot, whose file system
 * both the static decoder and the fixture's service read.
 */
#include "system/inventories/AppleIntelligenceAssetsService.hpp"

#include "platform/json/Coding.hpp"
#include "platform/plist/PropertyList.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

using Value = plist::Value;
using Dict = Value::Dictionary;
using Array = Value::Array;
using Error = AppleIntelligenceAssetsService::DecodeError;
using Availability = AppleIntelligenceDescriptorAvailability;

// The fixture's two roots; writing the same file name under both exercises the choice of one copy
// per name.
constexpr const char* rootA = "/Assets/A";
constexpr const char* rootB = "/Assets/B";
// A name with the descriptor prefix that the report counts; its suffix matches the assetType
// string the archive stores.
constexpr const char* fmName = "AutoAssetDescriptors_Entry_com.apple.MobileAsset.UAF.FM.Language";

// Selects both how references are written and how the plist is serialized.
enum class Form { xml, binary };

/// A reference in the archive's own form: a UID in binary archives, a "CF$UID" dictionary in XML.
Value ref(Form form, std::uint64_t index) {
    // XML property lists have no UID type, so in XML form a reference is written as a dictionary
    // with an integer "CF$UID".
    return form == Form::binary ? Value::uid(index) : Value(Dict{{"CF$UID", static_cast<std::int64_t>(index)}});
}

/// A keyed archive whose root (object 1) has a metadata dictionary written as NS.keys/NS.objects.
Value archive(Form form, Value download, Value unarchived) {
    // Fixed object layout that tests edit by index: 0 "$null", 1 root, 2 class, 3 metadata
    // (NS.keys 4,5 to NS.objects 6,7), 6 download size, 7 unarchived size, 8 assetType, 9
    // specifier.
    Array objects{
        Value("$null"),
        Value(Dict{{"$class", ref(form, 2)},
                   {"metadata", ref(form, 3)},
                   {"assetType", ref(form, 8)},
                   {"AssetSpecifier", ref(form, 9)}}),
        Value(Dict{{"$classname", "MAAutoAssetDescriptor"}}),
        Value(Dict{{"NS.keys", Array{ref(form, 4), ref(form, 5)}}, {"NS.objects", Array{ref(form, 6), ref(form, 7)}}}),
        Value("_DownloadSize"),
        Value("_UnarchivedSize"),
        download,
        unarchived,
        Value("com.apple.MobileAsset.UAF.FM.Language"),
        Value("spec-1"),
    };
    // "$top.root" points at object 1, the descriptor.
    return Value(Dict{{"$archiver", "NSKeyedArchiver"}, {"$objects", objects}, {"$top", Dict{{"root", ref(form, 1)}}}});
}

// The inner archive is serialized in the chosen form and stored as data under "assetDescriptor";
// the outer wrapper is always XML.
std::string descriptorFile(const Value& archiveValue, Form form) {
    const std::string inner = form == Form::binary ? *plist::writeBinary(archiveValue) : *plist::writeXML(archiveValue);
    const Value outer(Dict{{"SUCorePersistedStatePolicySecureCodedObjectsFields",
                            Dict{{"assetDescriptor", Value::data(Value::Data(inner.begin(), inner.end()))}}}});
    return *plist::writeXML(outer);
}

// Every call writes the same path, overwriting the last contents, so a loop of cases can share one
// MacRoot.
AppleIntelligenceAssetsService::DecodeOutcome decodeText(testing::MacRoot& root, const std::string& contents) {
    root.createFile("/d/file", contents);
    return AppleIntelligenceAssetsService::decodeDescriptor(URL::fileURLWithPath("/d/file"));
}

// Both forms must give the same descriptor; the unarchived size 7000.9 is a real and must come
// back as 7000.
TEST(AssetDescriptorDecodingTest, XMLAndBinaryArchivesDecodeAlike) {
    testing::MacRoot root;
    for (Form form : {Form::xml, Form::binary}) {
        SCOPED_TRACE(form == Form::xml ? "xml" : "binary");
        const auto outcome = decodeText(root, descriptorFile(archive(form, Value(5000), Value(7000.9)), form));
        ASSERT_TRUE(outcome.descriptor) << AppleIntelligenceAssetsService::description(*outcome.error);
        EXPECT_EQ(*outcome.descriptor, (AppleIntelligenceAssetsService::DecodedDescriptor{
                                           .allocatedBytes = 5000,
                                           .logicalBytes = 7000,  // a real is truncated
                                           .assetType = "com.apple.MobileAsset.UAF.FM.Language",
                                           .assetSpecifier = "spec-1"}));
    }
}

TEST(AssetDescriptorDecodingTest, EachMissingPieceHasItsError) {
    testing::MacRoot root;
    // Starts from a binary archive with sizes 1 and 2, lets the case edit the object table, and
    // rebuilds with only "$objects" and a chosen "$top".
    auto withObjects = [](std::function<void(Array&)> edit, Value top = Value(Dict{{"root", ref(Form::binary, 1)}})) {
        Value a = archive(Form::binary, Value(1), Value(2));
        Array objects = *a["$objects"].asArray();
        edit(objects);
        return descriptorFile(Value(Dict{{"$objects", objects}, {"$top", top}}), Form::binary);
    };
    // Wraps arbitrary persisted fields, to test the outer layer without a valid archive.
    auto outerWith = [](Value fields) { return *plist::writeXML(Value(Dict{{"SUCorePersistedStatePolicySecureCodedObjectsFields", fields}})); };
    struct Case {
        const char* what;
        std::string contents;
        Error error;
        const char* text;
    };
    // Cases follow the decoding stages in order; each names the expected error and its exact
    // description text.
    const Case cases[] = {
        {"not a plist", "garbage", Error::invalidPlist, "Invalid plist"},
        {"top level array", *plist::writeXML(Value(Array{})), Error::invalidPlist, "Invalid plist"},
        {"no persisted fields", *plist::writeXML(Value(Dict{{"x", 1}})), Error::missingAssetDescriptor, "Missing assetDescriptor"},
        {"descriptor not data", outerWith(Value(Dict{{"assetDescriptor", "text"}})), Error::missingAssetDescriptor, "Missing assetDescriptor"},
        {"descriptor not a plist", outerWith(Value(Dict{{"assetDescriptor", Value::data({'x', 'y'})}})), Error::invalidArchive, "Invalid NSKeyedArchive"},
        {"root outside objects", withObjects([](Array&) {}, Value(Dict{{"root", ref(Form::binary, 99)}})), Error::missingRoot, "Missing root object"},
        {"no root entry", withObjects([](Array&) {}, Value(Dict{})), Error::missingRoot, "Missing root object"},
        {"root not a dictionary", withObjects([](Array& o) { o[1] = Value("x"); }), Error::missingRoot, "Missing root object"},
        {"no metadata", withObjects([](Array& o) { o[1] = Value(Dict{{"assetType", "t"}}); }), Error::missingMetadata, "Missing metadata dictionary"},
        {"size as string", withObjects([](Array& o) { o[7] = Value("12"); }), Error::missingSizes, "Missing _DownloadSize/_UnarchivedSize"},
        {"size missing", withObjects([](Array& o) { o[3] = Value(Dict{{"_DownloadSize", 1}}); }), Error::missingSizes, "Missing _DownloadSize/_UnarchivedSize"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto outcome = decodeText(root, c.contents);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(*outcome.error, c.error);
        EXPECT_STREQ(AppleIntelligenceAssetsService::description(*outcome.error), c.text);
    }
    // A path that does not exist gives unreadableFile, unlike readable garbage, which gives
    // invalidPlist.
    EXPECT_EQ(AppleIntelligenceAssetsService::decodeDescriptor(URL::fileURLWithPath("/d/missing")).error, Error::unreadableFile);
}

TEST(AssetDescriptorDecodingTest, PlainMetadataAndAbsentOptionalFieldsWork) {
    testing::MacRoot root;
    Value a = archive(Form::xml, Value(1), Value(2));
    Array objects = *a["$objects"].asArray();
    // The metadata is a plain inline dictionary instead of NS.keys/NS.objects; _UnarchivedSize
    // true must read as 1, and assetType 3 is not a string, so it is dropped.
    objects[1] = Value(Dict{{"metadata", Dict{{"_DownloadSize", 10}, {"_UnarchivedSize", true}}}, {"assetType", 3}});
    const auto outcome = decodeText(root, descriptorFile(Value(Dict{{"$objects", objects}, {"$top", a["$top"]}}), Form::xml));
    ASSERT_TRUE(outcome.descriptor);
    EXPECT_EQ(outcome.descriptor->allocatedBytes, 10);
    EXPECT_EQ(outcome.descriptor->logicalBytes, 1);
    EXPECT_EQ(outcome.descriptor->assetType, std::nullopt);
    EXPECT_EQ(outcome.descriptor->assetSpecifier, std::nullopt);
}

TEST(AssetDescriptorDecodingTest, HostileArchivesEndWithAnError) {
    testing::MacRoot root;
    // The root's metadata refers back to the root itself.
    Value selfReferencing(Dict{{"$objects", Array{Value("$null"), Value(Dict{{"metadata", Value::uid(1)}})}},
                               {"$top", Dict{{"root", Value::uid(1)}}}});
    // Resolving metadata reaches the root while the root is still being resolved, so metadata ends
    // up absent.
    EXPECT_EQ(decodeText(root, descriptorFile(selfReferencing, Form::binary)).error, Error::missingMetadata);

    // A chain of 5000 references, each object an array holding the next.
    Array chain{Value("$null")};
    // Object i holds an array with a reference to i+1; the metadata dictionary sits at object
    // 5000, at the end of the chain.
    for (std::uint64_t i = 1; i < 5000; ++i) chain.push_back(Value(Array{Value::uid(i + 1)}));
    chain.push_back(Value(Dict{{"metadata", Dict{{"_DownloadSize", 1}, {"_UnarchivedSize", 1}}}}));
    Value deep(Dict{{"$objects", chain}, {"$top", Dict{{"root", Value::uid(1)}}}});
    // Object 1 is an array, not a dictionary, so the expected outcome is missingRoot; the test
    // checks that the 5000-deep input still ends in that error.
    EXPECT_EQ(decodeText(root, descriptorFile(deep, Form::binary)).error, Error::missingRoot);

    // Text that reads like a reference is text, not a reference.
    Value textual(Dict{{"$objects", Array{Value("$null"), Value(Dict{{"metadata", Dict{{"_DownloadSize", 1}, {"_UnarchivedSize", 2}}}})}},
                       {"$top", Dict{{"root", "<CFKeyedArchiverUID>{value = 1}"}}}});
    // A string is never taken as a reference, even one whose text looks like a UID's description.
    EXPECT_EQ(decodeText(root, descriptorFile(textual, Form::binary)).error, Error::missingRoot);

    // One byte over maximumDescriptorBytes counts as unreadable, the same as a missing file.
    root.createFileOfSize("/d/huge", AppleIntelligenceAssetsService::maximumDescriptorBytes + 1);
    EXPECT_EQ(AppleIntelligenceAssetsService::decodeDescriptor(URL::fileURLWithPath("/d/huge")).error, Error::unreadableFile);
}

TEST(AssetDescriptorDecodingTest, ReferenceAndNumberRules) {
    // Only a UID, or a dictionary whose "CF$UID" is an integer, counts as a reference.
    EXPECT_EQ(AppleIntelligenceAssetsService::archiveUID(Value::uid(7)), 7);
    EXPECT_EQ(AppleIntelligenceAssetsService::archiveUID(Value(Dict{{"CF$UID", 3}})), 3);
    EXPECT_EQ(AppleIntelligenceAssetsService::archiveUID(Value(Dict{{"CF$UID", "3"}})), std::nullopt);
    EXPECT_EQ(AppleIntelligenceAssetsService::archiveUID(Value("value = 3")), std::nullopt);
    EXPECT_EQ(AppleIntelligenceAssetsService::archiveUID(Value()), std::nullopt);
    // Reals truncate toward zero (-2.9 gives -2); the largest uint64 wraps to -1 through the
    // two's-complement bit pattern; strings give none.
    EXPECT_EQ(AppleIntelligenceAssetsService::int64Value(Value(-2.9)), -2);
    EXPECT_EQ(AppleIntelligenceAssetsService::int64Value(Value(std::numeric_limits<std::uint64_t>::max())), -1);
    EXPECT_EQ(AppleIntelligenceAssetsService::int64Value(Value("5")), std::nullopt);
    // A field referring outside the table is simply absent.
    std::unordered_map<std::int64_t, Value> cache;
    const Array objects{Value("$null"), Value("x")};
    const Value resolved =
        AppleIntelligenceAssetsService::resolveArchiveValue(Value(Dict{{"a", Value::uid(1)}, {"b", Value::uid(9)}}), objects, cache);
    // "b" refers to index 9 in a two-object table, so its key is dropped and not kept with a null
    // value.
    EXPECT_EQ(resolved, Value(Dict{{"a", "x"}}));
}

TEST(AssetDescriptorDecodingTest, ObjectsReferredToFromEveryPlaceResolveOnceWhateverTheyResolveTo) {
    // A chain of 100 references ending outside the table, referred to 20,000 times: none each time.
    Array chain{Value("$null")};
    // Index i (1 to 100) refers to i+1, so object 100 refers to 101, one past the 101-entry table,
    // and object 1 resolves to none.
    for (std::uint64_t i = 1; i <= 100; ++i) chain.push_back(Value::uid(i + 1));
    std::unordered_map<std::int64_t, Value> cache;
    // With the cache, the 100-step walk runs once, not once for each of the 20,000 references.
    const Value everywhere(Array(20'000, Value::uid(1)));
    // The inner array loses all its elements and stays as an empty array; the trailing reference
    // is dropped.
    EXPECT_EQ(AppleIntelligenceAssetsService::resolveArchiveValue(Value(Array{everywhere, Value::uid(1)}), chain, cache),
              Value(Array{Value(Array{})}));
    // What resolves to none only because a cycle closed on the way resolves afresh elsewhere: object
    // 2 leads back to object 1 while 1 is being resolved, and to 1's value once it is known.
    const Array cycle{Value("$null"), Value(Dict{{"x", Value::uid(2)}}), Value::uid(3), Value::uid(1)};
    // Indices mean other objects in this table, so entries from the first check must not carry
    // over.
    cache.clear();
    EXPECT_EQ(AppleIntelligenceAssetsService::resolveArchiveValue(Value(Array{Value::uid(1), Value::uid(2)}), cycle, cache),
              Value(Array{Value(Dict{}), Value(Dict{})}));
}

struct AppleIntelligenceAssetsServiceTest : ::testing::Test {
    testing::MacRoot root;
    AppleIntelligenceAssetsService service{{URL::folder(rootA), URL::folder(rootB)}};

    // Writes a binary-form descriptor with the given download and unarchived sizes at folder/name.
    void descriptor(const std::string& folder, const std::string& name, std::int64_t download, std::int64_t unarchived) {
        root.createFile(folder + "/" + name, descriptorFile(archive(Form::binary, Value(download), Value(unarchived)), Form::binary));
    }
};

TEST_F(AppleIntelligenceAssetsServiceTest, MissingRootsGiveACompleteEmptyReport) {
    // The first argument limits the failures listed, the second the top selections. The default
    // roots are the two system descriptor folders, each counted 0 when missing.
    const auto report = AppleIntelligenceAssetsService().computeReport(5, 5);
    EXPECT_EQ(report.countsByRoot,
              (std::map<std::string, std::int64_t>{{"/System/Library/AssetsV2/persisted/AutoAssetDescriptors", 0},
                                                   {"/System/Volumes/Data/System/Library/AssetsV2/persisted/AutoAssetDescriptors", 0}}));
    EXPECT_EQ(report.availability, Availability::absent);
    EXPECT_TRUE(report.isComplete);
    EXPECT_EQ(report.completeAllocatedBytes(), 0);
    EXPECT_FALSE(AppleIntelligenceAssetsService().hasAnyDescriptors());
    // With no roots at all, the report is complete and empty.
    const auto none = AppleIntelligenceAssetsService(std::vector<URL>{}).computeReport(1, 1);
    EXPECT_TRUE(none.isComplete);
    EXPECT_TRUE(none.roots.empty());
}

TEST_F(AppleIntelligenceAssetsServiceTest, ARootThatIsAFileMakesAvailabilityUnknown) {
    // A file in place of a root drops it from countsByRoot and makes the report incomplete and
    // availability unknown.
    root.createFile(rootA, "x");
    const auto report = service.computeReport(5, 5);
    EXPECT_EQ(report.availability, Availability::unknown);
    EXPECT_EQ(report.countsByRoot, (std::map<std::string, std::int64_t>{{rootB, 0}}));
    EXPECT_FALSE(report.isComplete);
    descriptor(rootB, fmName, 1, 1);
    // One prefixed descriptor in the readable root is enough for present.
    EXPECT_EQ(service.descriptorAvailability(), Availability::present);
}

TEST_F(AppleIntelligenceAssetsServiceTest, TheBetterCopyOfEachNameCountsOnce) {
    using namespace std::chrono_literals;
    const auto then = std::chrono::system_clock::now() - 1h;
    // Equal download sizes: more unarchived bytes win.
    descriptor(rootA, fmName, 100, 10);
    descriptor(rootB, fmName, 100, 20);
    // Equal sizes: the newer copy wins.
    const std::string planner = "AutoAssetDescriptors_Entry_com.apple.MobileAsset.UAF.IF.Planner.x";
    descriptor(rootA, planner, 50, 5);
    descriptor(rootB, planner, 50, 5);
    // The rootA planner copy is set one hour back, so the rootB copy counts as newer.
    root.setModificationDate(std::string(rootA) + "/" + planner, then);
    // Other prefixes do not count.
    root.createFile(std::string(rootA) + "/AutoAssetDescriptors_Entry_com.apple.MobileAsset.Other", "x");

    const auto report = service.computeReport(5, 1);
    EXPECT_EQ(report.countsByRoot, (std::map<std::string, std::int64_t>{{rootA, 2}, {rootB, 2}}));
    EXPECT_EQ(report.uniqueDescriptorCount, 2);
    EXPECT_EQ(report.candidateFileCount, 4);
    EXPECT_EQ(report.decodedCandidateCount, 4);
    // Totals count only the kept copies: 100 + 50 allocated and 20 + 5 logical; all 4 prefixed
    // files are still candidates.
    EXPECT_EQ(report.totalAllocatedBytes, 150);
    EXPECT_EQ(report.totalLogicalBytes, 25);
    ASSERT_EQ(report.topSelectionsByAllocatedBytes.size(), 1u);
    // With a limit of 1, only the 100-byte FM copy from rootB is listed.
    EXPECT_EQ(report.topSelectionsByAllocatedBytes[0].root, rootB);
    EXPECT_EQ(report.topSelectionsByAllocatedBytes[0].logicalBytes, 20);
    EXPECT_TRUE(report.isComplete);
    EXPECT_EQ(service.computeReport(5, 0).topSelectionsByAllocatedBytes.size(), 0u);
    const auto all = service.computeReport(5, 9).topSelectionsByAllocatedBytes;
    ASSERT_EQ(all.size(), 2u);
    // Selections are sorted by allocated bytes, so the 50-byte planner copy comes second.
    EXPECT_EQ(all[1].root, rootB);  // the newer planner copy
}

TEST_F(AppleIntelligenceAssetsServiceTest, UnreadableDescriptorsAreCountedAndDescribedUpToTheLimit) {
    for (int i = 0; i < 3; ++i) root.createFile(std::string(rootA) + "/" + fmName + std::to_string(i), "garbage");
    descriptor(rootA, std::string(fmName) + "ok", 7, 7);
    // A failure limit of 0 lists no failures but still counts all 3; the decoded file still adds
    // its 7 bytes.
    const auto none = service.computeReport(0, 5);
    EXPECT_TRUE(none.failures.empty());
    EXPECT_EQ(none.failedCandidateCount, 3);
    EXPECT_FALSE(none.isComplete);
    // completeAllocatedBytes gives none whenever the report is incomplete.
    EXPECT_EQ(none.completeAllocatedBytes(), std::nullopt);
    EXPECT_EQ(none.totalAllocatedBytes, 7);
    const auto two = service.computeReport(2, 5);
    ASSERT_EQ(two.failures.size(), 2u);
    EXPECT_EQ(two.failures[0].reason, "Invalid plist");
    EXPECT_EQ(two.failures[0].root, rootA);
}

TEST_F(AppleIntelligenceAssetsServiceTest, ACancelledReportIsIncompleteAndCountsUnhandledFilesAsFailed) {
    descriptor(rootA, fmName, 7, 7);
    // The token is cancelled before the scope makes it current, so computeReport sees the
    // cancellation from its start.
    auto token = platform::CancellationToken::make();
    token.cancel();
    platform::ScopedCurrentCancellation scope(token);
    const auto report = service.computeReport(5, 5);
    EXPECT_FALSE(report.isComplete);
    EXPECT_EQ(report.availability, Availability::unknown);
    // Files left unhandled after cancelling count as failed, so failed equals candidates minus
    // decoded.
    EXPECT_EQ(report.failedCandidateCount, report.candidateFileCount - report.decodedCandidateCount);
}

TEST_F(AppleIntelligenceAssetsServiceTest, TheReportCodesAsJSONWithoutTheComputedTotals) {
    descriptor(rootA, fmName, 7, 8);
    const auto report = service.computeReport(5, 5);
    const std::string text = json::encode(report);
    // No key containing "complete" is written, yet decoding gives back a report equal to the
    // original.
    EXPECT_EQ(text.find("complete"), std::string::npos) << text;
    EXPECT_EQ(json::decode<AppleIntelligenceAssetsReport>(text), report);
}

}  // namespace
}  // namespace pelko
