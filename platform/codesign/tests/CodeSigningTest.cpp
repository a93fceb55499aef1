/*
 * Tests the code-signing layer against a Mac-style root whose paths map to host files through
 * hostPath: signing bundles and checking them on disk, the signature record's limits, the anchor
 * setting, the requirement grammar, and checks of running processes. The fixture makes a fresh
 * root, a generated key made the anchor, and an on-disk checker; each test signs into the root and
 * asks that checker. Process tests copy a real system program over the signed executable, fork
 * children that exec it, and kill and reap them at the end. They poll with eventually until the
 * kernel shows the state under test before asking.
 */
#include "platform/codesign/CodeSigning.hpp"
#include "platform/codesign/Requirement.hpp"

#include <gtest/gtest.h>

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/HostFiles.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "testing/AppBuilder.hpp"
#include "testing/Eventually.hpp"
#include "testing/MacRoot.hpp"
#include "testing/ProcessMaps.hpp"
#include "testing/ThreadsAtExit.hpp"

namespace pelko::platform {
namespace {

// An arbitrary team identifier; the requirement tests match it with case mattering.
constexpr const char* team = "P3LK0TEAM7";
constexpr const char* agent = "/Applications/Pelko.app/Contents/Library/LoginItems/PelkoAgent.app";

/// The client requirement the helper sets on its listener, in the exact form it builds.
std::string clientRequirement(const std::string& teamID) {
    // Three identifiers admitted under one team and the anchor; and binds tighter than or, so the
    // parentheses around the identifiers matter.
    return "anchor apple generic and certificate leaf[subject.OU] = \"" + teamID +
           "\" and (identifier \"io.munvo.pelko\" or identifier \"io.munvo.pelko.agent\" or identifier \"pelkoctl\")";
}

class CodeSigningTest : public ::testing::Test {
protected:
    testing::MacRoot root;
    SigningKey key = SigningKey::generate();
    // Declared after key, so key is built first and can give its public half.
    ScopedCodeSigningAnchor anchor{key.publicKey()};
    OnDiskCodeSigning signing;

    std::string makeSignedAgent(const SigningKey& with, const std::string& teamID = team,
                                const std::string& identifier = "io.munvo.pelko.agent") {
        // Each call builds the bundle anew at the same agent path, so cases sharing one fixture
        // clear the root before each other.
        auto path = testing::makeApp(root, {.path = agent, .bundleIdentifier = "io.munvo.pelko.agent", .executable = "PelkoAgent"});
        // Signing here is only expected, not asserted, so a case whose signing fails still goes on
        // to be checked.
        EXPECT_TRUE(signCode(path, identifier, teamID, with));
        return path;
    }
};

TEST_F(CodeSigningTest, SignedBundleSatisfiesTheClientRequirementAndAnyChangeFailsIt) {
    auto requirement = Requirement::parse(clientRequirement(team));
    ASSERT_TRUE(requirement) << requirement.error().description;
    const auto other = SigningKey::generate();
    struct Case {
        const char* name;
        std::function<std::string()> make;
        bool satisfied;
        bool valid;
    };
    // valid is whether the code reads as validly signed at all; satisfied also needs the
    // requirement, so another key, team or identifier still verifies but fails it.
    const Case cases[] = {
        {"signed as the agent by the anchor", [&] { return makeSignedAgent(key); }, true, true},
        {"one byte of the executable changed",
         [&] {
             auto path = makeSignedAgent(key);
             auto exe = path + "/Contents/MacOS/PelkoAgent";
             auto content = root.readFile(exe);
             // Flipping the low bit of the middle byte keeps the size, so only the hash can notice
             // the change.
             content[content.size() / 2] ^= 1;
             root.createFile(exe, content, 0755);
             return path;
         },
         false, false},
        {"another identifier", [&] { return makeSignedAgent(key, team, "io.example.other"); }, false, true},
        {"another team", [&] { return makeSignedAgent(key, "OTHERTEAM1"); }, false, true},
        {"another key", [&] { return makeSignedAgent(other); }, false, true},
        {"unsigned",
         [&] { return testing::makeApp(root, {.path = agent, .bundleIdentifier = "io.munvo.pelko.agent", .executable = "PelkoAgent"}); },
         false, false},
    };
    for (const auto& c : cases) {
        (void)fs::removeAll("/Applications");
        auto path = c.make();
        auto info = signing.staticCode(path);
        EXPECT_EQ(info.ok(), c.valid) << c.name;
        // The requirement is asked only of valid code, so an invalid case expects satisfied false
        // too.
        EXPECT_EQ(info.ok() && requirement->isSatisfiedBy(*info), c.satisfied) << c.name;
    }
}

TEST_F(CodeSigningTest, SigningInformationNamesTheCodeAndItsHash) {
    auto path = makeSignedAgent(key);
    auto info = signing.staticCode(path);
    ASSERT_TRUE(info) << info.error().description;
    EXPECT_EQ(info->identifier, "io.munvo.pelko.agent");
    EXPECT_EQ(info->teamIdentifier, team);
    EXPECT_TRUE(info->anchorTrusted);
    EXPECT_EQ(info->executablePath, std::string(agent) + "/Contents/MacOS/PelkoAgent");
    EXPECT_EQ(info->bundlePath, agent);
    auto digest = sha256(root.readFile(info->executablePath));
    // unique must be the first 20 bytes of the executable's SHA-256.
    EXPECT_EQ(info->unique, std::vector<std::uint8_t>(digest.begin(), digest.begin() + 20));

    // The executable itself is the same code as its bundle.
    auto direct = signing.staticCode(info->executablePath);
    ASSERT_TRUE(direct);
    // Asked of the executable path directly, the checker gives the same record field for field,
    // bundlePath included.
    EXPECT_EQ(*direct, *info);

    // Its designated requirement and its cdhash requirement hold for it, not for a rebuilt copy.
    auto designated = designatedRequirement(*info);
    auto byHash = Requirement::parse("cdhash H\"" + hexString(info->unique) + "\"");
    ASSERT_TRUE(byHash);
    EXPECT_TRUE(designated.isSatisfiedBy(*info));
    EXPECT_TRUE(byHash->isSatisfiedBy(*info));
    // Replacing the executable and re-signing with the same identifier and team keeps the
    // designated requirement true, while the cdhash requirement pins the old content.
    root.createFile(info->executablePath, "#!/bin/sh\necho rebuilt\n", 0755);
    ASSERT_TRUE(signCode(path, "io.munvo.pelko.agent", team, key));
    auto rebuilt = signing.staticCode(path);
    ASSERT_TRUE(rebuilt);
    EXPECT_TRUE(designated.isSatisfiedBy(*rebuilt));
    EXPECT_FALSE(byHash->isSatisfiedBy(*rebuilt));
}

TEST_F(CodeSigningTest, ForgedRecordIsInvalid) {
    auto path = makeSignedAgent(key);
    auto record = std::string(agent) + "/Contents/MacOS/PelkoAgent.signature";
    auto text = root.readFile(record);
    auto at = text.find("io.munvo.pelko.agent");
    ASSERT_NE(at, std::string::npos);
    // Twenty characters replaced by twenty, so the record's layout holds and only the signature
    // check can refuse it.
    text.replace(at, 20, "io.munvo.pelko.other");  // same length, signature no longer matches
    root.createFile(record, text);
    auto info = signing.staticCode(path);
    ASSERT_FALSE(info);
    // A forged record is a signature failure, not an unsigned file.
    EXPECT_EQ(info.error().code, codeSigningSignatureFailed);
}

// A genuine record is small; one padded beyond what a genuine one could be (here with its own
// identifier repeated, which leaves its meaning and signature as they were) is refused unread, and
// no record that large is ever written.
TEST_F(CodeSigningTest, ARecordLargerThanAGenuineOneIsRefused) {
    auto path = makeSignedAgent(key);
    const auto record = std::string(agent) + "/Contents/MacOS/PelkoAgent.signature";
    auto text = root.readFile(record);
    ASSERT_LT(text.size(), 1024u) << "a genuine record";
    // The padding goes in before the last closing dict, so the record still ends as a well-formed
    // dictionary.
    const auto end = text.rfind("</dict>");
    ASSERT_NE(end, std::string::npos);
    std::string padding;
    while (text.size() + padding.size() <= 2048) padding += "<key>Identifier</key><string>io.munvo.pelko.agent</string>\n";
    text.insert(end, padding);
    root.createFile(record, text);
    auto info = signing.staticCode(path);
    ASSERT_FALSE(info) << "the padded record was read";
    EXPECT_EQ(info.error().code, codeSigningSignatureFailed);

    // An identifier of 2048 bytes alone would make a record past the limit, so signing refuses it.
    EXPECT_FALSE(signCode(path, std::string(2048, 'x'), team, key)) << "a record that large is not written";
}

// What the record holds is what the signature covers: text that is not UTF-8 is refused rather
// than written mended into a record that could never verify; any valid text signs and verifies.
TEST_F(CodeSigningTest, OnlyValidUTF8IsSignedAndWhatIsSignedVerifies) {
    const auto path = testing::makeApp(root, {.path = agent, .bundleIdentifier = "io.munvo.pelko.agent", .executable = "PelkoAgent"});
    const auto record = std::string(agent) + "/Contents/MacOS/PelkoAgent.signature";
    const struct {
        const char* name;
        std::string identifier;
        std::string team;
        bool signs;
    } cases[] = {
        {"a lone byte above ASCII as the identifier", "\xFF", team, false},
        {"it inside the identifier", "io.munvo.\xFFpelko", team, false},
        {"a sequence cut short in the team", "io.munvo.pelko.agent", "P3LK0\xC3", false},
        {"an overlong form of '/'", "io.munvo.pelko\xC0\xAF", team, false},
        {"an encoded surrogate", "io.munvo.pelko\xED\xA0\x80", team, false},
        {"text beyond ASCII", "io.munvo.pelk\xC3\xB6", "T\xC3\x86" "AM \xE2\x9C\x93", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)fs::remove(record);
        const auto signedCode = signCode(path, c.identifier, c.team, key);
        EXPECT_EQ(signedCode.ok(), c.signs);
        if (!c.signs) {
            // Text that is not UTF-8 is refused with EINVAL before anything reaches the disk.
            EXPECT_EQ(signedCode.errorCode(), EINVAL);
            EXPECT_FALSE(fs::exists(record)) << "nothing is written";
            continue;
        }
        const auto info = signing.staticCode(path);
        ASSERT_TRUE(info) << info.error().description;
        // Identifier and team come back byte for byte, multibyte characters included.
        EXPECT_EQ(info->identifier, c.identifier);
        EXPECT_EQ(info->teamIdentifier, c.team);
    }
}

TEST(CodeSigningAnchorTest, SettingFileMustBeProtected) {
    testing::MacRoot root;
    auto key = SigningKey::generate();
    root.createFile("/anchor.pem", key.publicKey().pem(), 0644);
    auto setting = root.hostPath("/anchor.pem");
    ::setenv(CodeSigningAnchor::environmentVariable, setting.c_str(), 1);
    // The environment variable names a PEM file; while only its owner may write it, the file is
    // read as the anchor.
    EXPECT_EQ(CodeSigningAnchor::current(), key.publicKey());
    root.setMode("/anchor.pem", 0666);
    // Mode 0666 lets others write the file, so current() gives none.
    EXPECT_FALSE(CodeSigningAnchor::current()) << "a setting others may write is no anchor";
    ::unsetenv(CodeSigningAnchor::environmentVariable);
}

TEST(SigningKeyTest, KeysRoundTripThroughPEMAndSignaturesVerifyOnlyWithTheirKey) {
    auto key = SigningKey::generate();
    // Through PKCS#8 PEM and back gives the same seed, so the same public half.
    auto again = SigningKey::fromPEM(key.pem());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->publicKey(), key.publicKey());
    EXPECT_EQ(PublicKey::fromPEM(key.publicKey().pem()), key.publicKey());
    auto signature = key.sign("message");
    EXPECT_TRUE(key.publicKey().verifies("message", signature));
    // One changed letter of the message fails verification.
    EXPECT_FALSE(key.publicKey().verifies("messagE", signature));
    EXPECT_FALSE(SigningKey::generate().publicKey().verifies("message", signature));
    EXPECT_FALSE(SigningKey::fromPEM("not a key"));
    // Three bytes are not a 32-byte key.
    EXPECT_FALSE(PublicKey::fromRaw({1, 2, 3}));
}

// Digests and signatures made on other threads while the program ends (a peer checked by a
// connection given up on) find the library as it was: it does not clean up at exit.
TEST(SigningKeyDeathTest, DigestsAndSignaturesStillWorkWhileTheProgramEnds) {
    // The fast style forks without running the binary again, so the child uses the captured key
    // and signature directly.
    GTEST_FLAG_SET(death_test_style, "fast");
    const auto key = SigningKey::generate();
    const auto signature = key.sign("message");
    const auto publicKey = key.publicKey();
    // The child must exit with 0 while three threads hash and verify; a library that tore down its
    // state at exit would fail a call and abort.
    EXPECT_EXIT(testing::exitWhileThreadsRun(3,
                                             [&] {
                                                 if (sha256("message").size() != 32 || !publicKey.verifies("message", signature))
                                                     std::abort();
                                             }),
                ::testing::ExitedWithCode(0), "");
}

TEST(RequirementTest, EvaluatesTheGrammar) {
    SigningInformation code;
    code.identifier = "pelkoctl";
    code.teamIdentifier = team;
    // Two bytes, so cdhash is written as the four hex digits 0abc; hex case is ignored, identifier
    // and team case is not.
    code.unique = {0x0a, 0xbc};
    code.anchorTrusted = true;
    struct Case {
        const char* text;
        bool satisfied;
    };
    const Case cases[] = {
        {"anchor apple generic", true},
        {"identifier \"pelkoctl\"", true},
        {"identifier pelkoctl", true},
        {"identifier = \"pelkoctl\"", true},
        {"identifier \"pelkoct\"", false},
        {"certificate leaf[subject.OU] = \"P3LK0TEAM7\"", true},
        {"certificate leaf[subject.OU] = P3LK0TEAM7", true},
        {"certificate leaf[subject.OU] = \"p3lk0team7\"", false},
        {"cdhash H\"0abc\"", true},
        {"cdhash H\"0ABC\"", true},
        {"cdhash H\"0abd\"", false},
        {"identifier \"x\" or identifier \"pelkoctl\" and anchor apple generic", true},
        {"(identifier \"x\" or identifier \"pelkoctl\") and identifier \"x\"", false},
        {"identifier \"x\" or identifier \"pelkoctl\" and identifier \"x\"", false},  // and binds tighter
        {"((anchor apple generic))", true},
    };
    for (const auto& c : cases) {
        auto r = Requirement::parse(c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error().description;
        EXPECT_EQ(r->isSatisfiedBy(code), c.satisfied) << c.text;
        // The parsed requirement prints back exactly as written, quotes and parentheses included.
        EXPECT_EQ(r->text(), c.text);
    }
    auto client = Requirement::parse(clientRequirement(team));
    ASSERT_TRUE(client);
    EXPECT_TRUE(client->isSatisfiedBy(code));
    code.anchorTrusted = false;
    EXPECT_FALSE(client->isSatisfiedBy(code)) << "a signature by another key is not anchored";
}

TEST(RequirementTest, RefusesTextOutsideTheGrammar) {
    // Each text falls outside the grammar: cut-short clauses, unknown certificate fields or
    // positions, odd-length or non-hex hashes, unbalanced parentheses, an info key, negation, and
    // two clauses with no connective.
    const char* cases[] = {
        "",
        "anchor apple",
        "anchor apple generic and",
        "anchor apple generic or or identifier x",
        "identifier",
        "identifier \"unterminated",
        "identifier \"bad \\escape\"",
        "certificate leaf[subject.CN] = \"x\"",
        "certificate root[subject.OU] = \"x\"",
        "certificate leaf[subject.OU] \"x\"",
        "cdhash \"0abc\"",
        "cdhash H\"0ab\"",
        "cdhash H\"zz\"",
        "(anchor apple generic",
        "anchor apple generic)",
        "info[CFBundleVersion] = \"1\"",
        "! identifier x",
        "identifier x identifier y",
    };
    for (const char* text : cases) EXPECT_FALSE(Requirement::parse(text)) << text;
    // A hundred balanced pairs around an otherwise valid requirement are refused.
    EXPECT_FALSE(Requirement::parse(std::string(100, '(') + "anchor apple generic" + std::string(100, ')')))
        << "nesting is bounded";
}

TEST(RequirementTest, DesignatedRequirementQuotesWhatItNames) {
    SigningInformation code;
    code.identifier = "odd \"name\"";
    code.teamIdentifier = team;
    code.anchorTrusted = true;
    auto designated = designatedRequirement(code);
    // Quotes inside the identifier are escaped with backslashes; the team clause is added because
    // the team is not empty.
    EXPECT_EQ(designated.text(),
              "identifier \"odd \\\"name\\\"\" and anchor apple generic and certificate leaf[subject.OU] = \"P3LK0TEAM7\"");
    EXPECT_TRUE(designated.isSatisfiedBy(code));
    // Emptying the team fails the earlier requirement, which still asks for P3LK0TEAM7.
    code.teamIdentifier = "";
    EXPECT_FALSE(designated.isSatisfiedBy(code));
    // With an empty team the designated requirement has no certificate clause.
    EXPECT_EQ(designatedRequirement(code).text(), "identifier \"odd \\\"name\\\"\" and anchor apple generic");
}

TEST(SigningInformationTest, HexStringKeepsLeadingZerosInLowerCase) {
    // Each byte gives exactly two digits, so 0x00 is 00 and 0x0f is 0f.
    EXPECT_EQ(hexString({0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
    EXPECT_EQ(hexString({}), "");
}

TEST_F(CodeSigningTest, GuestCodeIsTheRunningImageOfAProcess) {
    auto path = makeSignedAgent(key);
    auto exe = std::string(agent) + "/Contents/MacOS/PelkoAgent";
    // A script's running image is its interpreter; a copy of a real program stands for the agent.
    root.createFile(exe, fs::readHostFile("/bin/sleep").value(), 0755);
    ASSERT_TRUE(signCode(path, "io.munvo.pelko.agent", team, key));
    // The child runs the agent image with argument 30, so it stays alive long enough for the
    // checks and is killed at the end.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto host = root.hostPath(exe);
        ::execl(host.c_str(), host.c_str(), "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Wait until the child runs the agent image (exec done).
    std::optional<SigningInformation> seen;
    // Polled until exec has replaced the forked image; before that the child still runs the test
    // program and guestCode fails.
    ASSERT_TRUE(testing::eventually([&] {
        if (auto info = signing.guestCode(child)) seen = *info;
        return seen.has_value();
    })) << "the running agent is valid code";
    EXPECT_EQ(seen->identifier, "io.munvo.pelko.agent");
    EXPECT_EQ(seen->bundlePath, agent);

    // Replacing the file on disk does not change what the process runs: the record no longer
    // matches the running image.
    root.createFile(exe + ".new", "#!/bin/sh\n", 0755);
    // Moved into place rather than written over, so the running process keeps its old file while
    // the path names a new one; the re-signed record matches only the new file.
    ASSERT_TRUE(fs::move(exe + ".new", exe, {.replaceExisting = true}));
    ASSERT_TRUE(signCode(path, "io.munvo.pelko.agent", team, key));
    // The record now describes the new file, not the image the process runs, so the running
    // process is refused.
    EXPECT_FALSE(signing.guestCode(child));
    EXPECT_TRUE(signing.staticCode(path)) << "the code on disk is valid again";

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // After SIGKILL and waitpid the pid names no process at all.
    EXPECT_FALSE(signing.guestCode(child)) << "an ended process has no code";
}

TEST_F(CodeSigningTest, ARunningExecutableIsReadOnceUnsignedOneNeverAndATracedOneIsRefused) {
    auto path = makeSignedAgent(key);
    auto exe = std::string(agent) + "/Contents/MacOS/PelkoAgent";
    root.createFile(exe, fs::readHostFile("/bin/sleep").value(), 0755);
    ASSERT_TRUE(signCode(path, "io.munvo.pelko.agent", team, key));
    auto start = [&](bool traced) {
        pid_t child = ::fork();
        if (child == 0) {
            // PTRACE_TRACEME makes the exec stop the child with SIGTRAP, which the waitpid below
            // sees.
            if (traced) ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
            auto host = root.hostPath(exe);
            ::execl(host.c_str(), host.c_str(), "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return child;
    };
    auto end = [](pid_t child) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    };

    pid_t child = start(false);
    ASSERT_GT(child, 0);
    // The first successful check has already read the executable once.
    ASSERT_TRUE(testing::eventually([&] { return signing.guestCode(child).ok(); }));
    // The global count of executable reads, taken after that first read.
    const auto reads = OnDiskCodeSigning::executableReads();
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(signing.guestCode(child));
    // Five more checks of the same running file use its kept hash and read nothing.
    EXPECT_EQ(OnDiskCodeSigning::executableReads(), reads) << "the same file is never read again";
    end(child);

    pid_t traced = start(true);
    ASSERT_GT(traced, 0);
    int status = 0;
    // Waited for here so the child is surely stopped under its tracer when checked.
    ASSERT_EQ(::waitpid(traced, &status, 0), traced) << "stopped at its exec";
    auto refused = signing.guestCode(traced);
    ASSERT_FALSE(refused) << "a traced process may run code slipped into it";
    EXPECT_EQ(refused.error().code, codeSigningSignatureFailed);
    end(traced);

    // With its record removed and content changed, the file is unsigned, and the check should say
    // so without reading it.
    ASSERT_TRUE(fs::remove(exe + ".signature"));
    root.createFile(exe, fs::readHostFile("/bin/sleep").value() + "changed", 0755);
    child = start(false);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(testing::eventually([&] {
        auto code = signing.guestCode(child);
        // Polled until the exec is done and the refusal is codeSigningUnsigned, not a failure from
        // before exec.
        return !code && code.error().code == codeSigningUnsigned;
    }));
    EXPECT_EQ(OnDiskCodeSigning::executableReads(), reads) << "unsigned code is not read at all";
    end(child);
}

using CodeSigningDeathTest = CodeSigningTest;

// A program may end while a thread of it still checks a peer (a connection given up on in the
// middle of its check): what the check reads, the hashes already read, the anchor and the library
// that checks signatures, stays until the very end.
TEST_F(CodeSigningDeathTest, AProgramEndsCleanlyWhileAThreadStillChecksAPeer) {
    GTEST_FLAG_SET(death_test_style, "fast");
    auto path = makeSignedAgent(key);
    auto exe = std::string(agent) + "/Contents/MacOS/PelkoAgent";
    root.createFile(exe, fs::readHostFile("/bin/sleep").value(), 0755);
    ASSERT_TRUE(signCode(path, "io.munvo.pelko.agent", team, key));
    // The peer runs for 60 seconds, longer than the check and the exit below take.
    const pid_t peer = ::fork();
    ASSERT_GE(peer, 0);
    if (peer == 0) {
        auto host = root.hostPath(exe);
        ::execl(host.c_str(), host.c_str(), "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The first check reads the executable; those of the ending program find its hash kept.
    ASSERT_TRUE(testing::eventually([&] { return signing.guestCode(peer).ok(); }));
    // Three threads check the peer while the program exits; any failure aborts, so the exit code
    // is no longer 0.
    EXPECT_EXIT(testing::exitWhileThreadsRun(3,
                                             [&] {
                                                 if (!signing.guestCode(peer)) std::abort();
                                             }),
                ::testing::ExitedWithCode(0), "");
    ::kill(peer, SIGKILL);
    ::waitpid(peer, nullptr, 0);
}

TEST_F(CodeSigningTest, ASignedProcessRunningALibraryItsSignatureDoesNotCoverIsRefused) {
    auto path = makeSignedAgent(key);
    const std::string exe = std::string(agent) + "/Contents/MacOS/PelkoAgent";
    root.createFile(exe, fs::readHostFile("/bin/sleep").value(), 0755);
    ASSERT_TRUE(signCode(path, "io.munvo.pelko.agent", team, key));
    // A real library, copied to a folder any user may write to.
    const std::string system = testing::loadedLibuuid();
    ASSERT_FALSE(system.empty()) << "this program loads libuuid";
    const std::string library = "/tmp/injected/libuuid.so.1";
    const auto other = SigningKey::generate();

    struct Case {
        const char* name;
        std::function<void()> prepare;  ///< the library's record, if any
        bool preload;
        bool valid;
    };
    // Only a preloaded library signed by the same key and for the same team is admitted; an
    // unsigned copy, another key or another team is refused.
    const Case cases[] = {
        {"nothing preloaded", [] {}, false, true},
        {"a library from a temporary folder", [] {}, true, false},
        {"the library signed by the same signer and team",
         [&] { ASSERT_TRUE(signCode(library, "libuuid", team, key)); }, true, true},
        {"the library signed by another signer", [&] { ASSERT_TRUE(signCode(library, "libuuid", team, other)); },
         true, false},
        {"the library signed for another team", [&] { ASSERT_TRUE(signCode(library, "libuuid", "OTHERTEAM1", key)); },
         true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewritten and its record removed for every case, so a record from an earlier case never
        // carries over.
        root.createFile(library, fs::readHostFile(system).value(), 0755);
        (void)fs::remove(library + ".signature");
        c.prepare();
        const std::string preload = "LD_PRELOAD=" + root.hostPath(library);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const auto host = root.hostPath(exe);
            // The environment holds only the LD_PRELOAD entry, or nothing when the entry is null.
            const char* environment[] = {c.preload ? preload.c_str() : nullptr, nullptr};
            ::execle(host.c_str(), host.c_str(), "30", static_cast<char*>(nullptr), environment);
            ::_exit(127);
        }
        // Checked once the loader has done its work.
        ASSERT_TRUE(testing::eventually([&] {
            const auto files = testing::executableFilesOf(child);
            const bool loaded = std::find(files.begin(), files.end(), root.hostPath(library)) != files.end();
            // Waits until the executable is mapped and the library is mapped exactly when
            // preloaded, so the check sees the loader's finished work.
            return std::find(files.begin(), files.end(), root.hostPath(exe)) != files.end() && loaded == c.preload;
        }));
        auto code = signing.guestCode(child);
        EXPECT_EQ(code.ok(), c.valid) << (code ? "valid" : code.error().description);
        if (!c.valid && !code) {
            EXPECT_EQ(code.error().code, codeSigningSignatureFailed);
            // The refusal names the library by its host path.
            EXPECT_NE(code.error().description.find(root.hostPath(library)), std::string::npos)
                << code.error().description;
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

// Code copied into memory of no file runs as well as code mapped from one: a signed process with
// such code is refused, even when the library it came from is signed by the same signer.
TEST_F(CodeSigningTest, ASignedProcessRunningCodeFromAnonymousMemoryIsRefused) {
    auto path = makeSignedAgent(key);
    const std::string exe = std::string(agent) + "/Contents/MacOS/PelkoAgent";
    root.createFile(exe, fs::readHostFile("/bin/sleep").value(), 0755);
    ASSERT_TRUE(signCode(path, "io.munvo.pelko.agent", team, key));
    // The test library moves its code into anonymous memory as it is loaded.
    const std::string library = "/tmp/injected/libinjected.so";
    // The test library's built file, read with a limit of one gibibyte, copied to a temporary
    // folder and signed with the anchor's key and team.
    root.createFile(library, fs::readHostFile(PELKO_HELPER_TEST_INJECTED, 1ull << 30).value(), 0755);
    ASSERT_TRUE(signCode(library, "libinjected", team, key));
    const std::string preload = "LD_PRELOAD=" + root.hostPath(library);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto host = root.hostPath(exe);
        const char* environment[] = {preload.c_str(), nullptr};
        ::execle(host.c_str(), host.c_str(), "30", static_cast<char*>(nullptr), environment);
        ::_exit(127);
    }
    // Checked once the library has moved its code: its file is mapped, but no longer executable.
    ASSERT_TRUE(testing::eventually([&] {
        const auto maps = fs::readHostFile("/proc/" + std::to_string(child) + "/maps", 1 << 20);
        const auto files = testing::executableFilesOf(child);
        // Still in the maps but no longer among the executable files: its code now runs from
        // anonymous memory.
        return maps && maps->find(root.hostPath(library)) != std::string::npos &&
               std::find(files.begin(), files.end(), root.hostPath(library)) == files.end();
    }));
    auto code = signing.guestCode(child);
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error().code, codeSigningSignatureFailed);
    // The refusal names anonymous memory as its reason, though the library itself is validly
    // signed.
    EXPECT_NE(code.error().description.find("anonymous memory"), std::string::npos) << code.error().description;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// A peer may make itself costly to check: a large executable with a record of its own key, or
// with a record of the anchor's that belongs to other content. The first is refused before any of
// its content is read; the second is read only until the check's deadline, or until the check is
// given up (its task cancelled, as a connection that ends does).
TEST_F(CodeSigningTest, APeerCheckReadsNothingItWillNotAdmitAndStopsAtItsDeadline) {
    auto requirement = Requirement::parse(clientRequirement(team));
    ASSERT_TRUE(requirement);
    const std::string exe = std::string(agent) + "/Contents/MacOS/PelkoAgent";
    const auto other = SigningKey::generate();
    const auto admits = [&](const SigningInformation& code) { return requirement->isSatisfiedBy(code); };
    struct Case {
        const char* name;
        const SigningKey& signer;
        std::chrono::milliseconds limit;
        bool cancelled;
        long error;
    };
    // The first case's own key fails the requirement before any hashing; the other two carry the
    // anchor's record for content no longer there, so hashing starts and is stopped by the 50 ms
    // deadline or by a token cancelled beforehand, with ETIMEDOUT or ECANCELED.
    const Case cases[] = {
        {"signed by a key of its own", other, std::chrono::milliseconds(60'000), false, codeSigningRequirementFailed},
        {"an anchor's record for other content", key, std::chrono::milliseconds(50), false, ETIMEDOUT},
        {"an anchor's record for other content, the check given up", key, std::chrono::milliseconds(600'000), true,
         ECANCELED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = makeSignedAgent(c.signer);
        root.createFile(exe, fs::readHostFile("/bin/sleep").value(), 0755);
        ASSERT_TRUE(signCode(path, "io.munvo.pelko.agent", team, c.signer));
        // Padded after signing, sparsely: it still runs, and would take long to hash.
        ASSERT_EQ(::truncate(root.hostPath(exe).c_str(), 900ll << 20), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const auto host = root.hostPath(exe);
            ::execl(host.c_str(), host.c_str(), "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_TRUE(testing::eventually([&] {
            const auto files = testing::executableFilesOf(child);
            return std::find(files.begin(), files.end(), root.hostPath(exe)) != files.end();
        }));
        const auto reads = OnDiskCodeSigning::executableReads();
        const auto token = CancellationToken::make();
        if (c.cancelled) token.cancel();
        // Makes token the current task's, which the hashing loop checks before each read.
        const ScopedCurrentCancellation current(token);
        auto code = signing.checkGuestCode(child, -1,
                                           {.admits = admits, .deadline = std::chrono::steady_clock::now() + c.limit});
        ASSERT_FALSE(code);
        EXPECT_EQ(code.error().code, c.error) << code.error().description;
        // The count is unchanged, so no executable was read through to its end.
        EXPECT_EQ(OnDiskCodeSigning::executableReads(), reads) << "no executable was read to its end";
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

TEST(RecordingCodeSigningTest, AnswersWhatWasSetAndRecordsEachQuestion) {
    // The fake answers only from what was set and logs each call as "static <path>" or "guest
    // <pid>", in order.
    RecordingCodeSigning fake;
    SigningInformation info;
    info.identifier = "pelkoctl";
    fake.setStaticCode("/Applications/Pelko.app", info);
    fake.setGuestCode(42, info);
    EXPECT_EQ(fake.staticCode("/Applications/Pelko.app")->identifier, "pelkoctl");
    // A path never set gives an error, and that question is logged all the same.
    EXPECT_FALSE(fake.staticCode("/Applications/Other.app"));
    EXPECT_TRUE(fake.guestCode(42));
    EXPECT_EQ(fake.calls(),
              (std::vector<std::string>{"static /Applications/Pelko.app", "static /Applications/Other.app", "guest 42"}));
}

}  // namespace
}  // namespace pelko::platform
