#include "platform/codesign/CodeSigning.hpp"

#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "platform/base/Everlasting.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/codesign/detail/ProcessStatus.hpp"
#include "platform/codesign/detail/SigningError.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/HostFiles.hpp"
#include "platform/fs/Path.hpp"
#include "platform/plist/PropertyList.hpp"
#include "platform/process/ProcessInfo.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "platform/text/UTF8.hpp"

namespace pelko::platform {

namespace {

using codesign_detail::ProcessStatus;
using codesign_detail::signingError;
using codesign_detail::processStatus;

/// Executables are hashed whole; this bounds what a record can make us read.
constexpr std::uint64_t maxExecutableSize = 1ull << 30;

/// A genuine signature record is a short identifier and team, a hash, a key and a signature in a
/// small property list (about 600 bytes); a larger one is refused before anything parses it, so a
/// padded record cannot make a check slow.
constexpr std::uint64_t maxRecordSize = 2048;

std::mutex anchorMutex;

/// The anchor a test put in place of the setting, if any; guarded by anchorMutex.
std::optional<std::optional<PublicKey>>& anchorOverride() {
    static Everlasting<std::optional<std::optional<PublicKey>>> anchor;
    return *anchor;
}

bool isSingleLine(std::string_view text) {
    return text.find('\n') == std::string_view::npos && text.find('\0') == std::string_view::npos;
}

/// What the signer key signs: the identity of the code and its hash.
std::string signedMessage(std::string_view identifier, std::string_view team, std::string_view hashHex) {
    std::string m = "pelko-code-signature 1\n";
    m.append(identifier).append("\n").append(team).append("\n").append(hashHex);
    return m;
}

/// The bundle an executable at "<bundle>.app/Contents/MacOS/<name>" lies in.
std::optional<std::string> enclosingBundle(const std::string& executable) {
    auto macos = executable.rfind("/Contents/MacOS/");
    if (macos == std::string::npos || executable.find('/', macos + 16) != std::string::npos) return std::nullopt;
    auto bundle = executable.substr(0, macos);
    if (bundle.size() < 5) return std::nullopt;
    auto ext = bundle.substr(bundle.find_last_of('/') + 1);
    auto dot = ext.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return bundle;
}

using HashSource = std::function<fs::Result<std::vector<std::uint8_t>>()>;
using Deadline = std::chrono::steady_clock::time_point;

/// A record whose signature holds, with the code's hash it was checked against.
struct VerifiedRecord {
    std::string identifier;
    std::string team;
    PublicKey signer;
    std::vector<std::uint8_t> digest;
};

/// Says, from a record whose signature holds, whether its code is worth reading at all.
using RecordAdmission = std::function<bool(const VerifiedRecord&)>;

/// Checks a record's text against the code's hash, which is asked for only once the record
/// itself holds and is admitted: unsigned code, and code that could never be admitted, cost no
/// read of their content.
fs::Result<VerifiedRecord> verifyRecord(fs::Result<std::string> record, const HashSource& codeHash,
                                        const RecordAdmission& admits = nullptr) {
    if (!record) {
        if (record.errorCode() == ENOENT) return signingError(codeSigningUnsigned, "code object is not signed at all");
        if (record.errorCode() == EFBIG) {
            return signingError(codeSigningSignatureFailed, "the signature record is larger than a genuine one could be");
        }
        return record.error();
    }
    auto value = plist::parse(*record);
    const plist::Value none;
    const auto& v = value ? *value : none;
    auto identifier = v["Identifier"].asString();
    auto team = v["TeamIdentifier"].asString();
    auto hash = v["CodeHash"].asString();
    auto signerRaw = v["SignerKey"].asData();
    auto signature = v["Signature"].asData();
    std::optional<PublicKey> signer;
    if (signerRaw) signer = PublicKey::fromRaw(*signerRaw);
    if (!identifier || identifier->empty() || !team || !hash || !signer || !signature ||
        !signer->verifies(signedMessage(*identifier, *team, *hash), *signature)) {
        return signingError(codeSigningSignatureFailed, "invalid signature (code or signature have been modified)");
    }
    if (admits && !admits(VerifiedRecord{*identifier, *team, *signer, {}})) {
        return signingError(codeSigningRequirementFailed, "the code's signature does not satisfy the requirement");
    }
    auto digest = codeHash();
    if (!digest) return digest.error();
    if (hexString(*digest) != *hash) {
        return signingError(codeSigningSignatureFailed, "invalid signature (code or signature have been modified)");
    }
    return VerifiedRecord{*identifier, *team, *signer, *std::move(digest)};
}

SigningInformation informationOf(const VerifiedRecord& record, const CodeLocation& location) {
    SigningInformation info;
    info.identifier = record.identifier;
    info.teamIdentifier = record.team;
    if (record.digest.size() >= 20) info.unique.assign(record.digest.begin(), record.digest.begin() + 20);
    auto anchor = CodeSigningAnchor::current();
    info.anchorTrusted = anchor && *anchor == record.signer;
    info.executablePath = location.executablePath;
    info.bundlePath = location.bundlePath;
    return info;
}

/// Checks the record at the location against the executable's hash.
fs::Result<SigningInformation> verify(const CodeLocation& location, const HashSource& executableHash) {
    auto record = verifyRecord(fs::readFile(location.recordPath(), maxRecordSize), executableHash);
    if (!record) return record.error();
    return informationOf(*record, location);
}

/// What identifies the content of an executable file without reading it: any change to the file
/// changes its change time, and a replaced file is another inode.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    off_t size;
    std::int64_t changeSeconds;
    long changeNanoseconds;
    auto operator<=>(const FileIdentity&) const = default;
};

/// The hashes of executables already read, so a peer that connects again and again costs one read.
class ExecutableHashCache {
public:
    static ExecutableHashCache& shared() {
        static Everlasting<ExecutableHashCache> cache;
        return *cache;
    }

    fs::Result<std::vector<std::uint8_t>> hash(int fd, Deadline deadline = Deadline::max()) {
        struct stat st{};
        if (::fstat(fd, &st) != 0) return Error::posix(errno);
        if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > maxExecutableSize) {
            return Error::posix(EFBIG, "The executable is too large to check.");
        }
        const FileIdentity key{st.st_dev, st.st_ino, st.st_size, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
        {
            std::lock_guard lock(mutex_);
            if (auto it = hashes_.find(key); it != hashes_.end()) return it->second;
        }
        auto digest = sha256OfDescriptor(fd, maxExecutableSize, deadline);
        if (!digest && std::chrono::steady_clock::now() >= deadline) {
            return Error::posix(ETIMEDOUT, "The code could not be checked in time.");
        }
        if (!digest && isCurrentTaskCancelled()) return Error::posix(ECANCELED, "The code check was given up.");
        if (!digest) return Error::posix(EIO, "The executable could not be read.");
        std::lock_guard lock(mutex_);
        // Bounded: old entries go first when many different executables have come by.
        if (hashes_.size() >= 256) hashes_.clear();
        hashes_.emplace(key, *digest);
        ++reads_;
        return *digest;
    }

    std::uint64_t reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }

private:
    mutable std::mutex mutex_;
    std::map<FileIdentity, std::vector<std::uint8_t>> hashes_;
    std::uint64_t reads_ = 0;
};

std::int64_t nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

/// How long one tick of the clock that times processes lasts, in nanoseconds.
std::int64_t processClockTick() { return 1'000'000'000 / std::max(1L, ::sysconf(_SC_CLK_TCK)); }

/// When the process started, in real-time nanoseconds, cut down to its clock tick; none once it is gone.
std::optional<std::int64_t> startedAt(pid_t pid) {
    auto stat = fs::readHostFile("/proc/" + std::to_string(pid) + "/stat", 64 * 1024);
    // "<pid> (<name>) <state> …": the name may hold anything, so fields are counted after the last
    // ")"; the start time, in ticks since boot, is field 22.
    const auto close = stat ? stat->rfind(')') : std::string::npos;
    if (close == std::string::npos) return std::nullopt;
    const char* at = stat->c_str() + close + 1;
    for (int field = 3; field < 22; ++field) {
        while (*at == ' ') ++at;
        while (*at != ' ' && *at != '\0') ++at;
    }
    char* end = nullptr;
    const auto ticks = std::strtoull(at, &end, 10);
    timespec real{}, boot{};
    if (end == at || ::clock_gettime(CLOCK_REALTIME, &real) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0) {
        return std::nullopt;
    }
    return nanoseconds(real) - (nanoseconds(boot) - static_cast<std::int64_t>(ticks) * processClockTick());
}

/// A file mapped executable into a process, as its maps list shows it.
struct ExecutableMapping {
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;  ///< host path as the kernel names it (never a link; " (deleted)" when gone)
};

/// The executable mappings of a maps listing: the files, each once, and the first mapping of no
/// file (anonymous memory, an executable stack or heap), if any. The kernel's own code pages are
/// neither.
struct ExecutableMappings {
    std::vector<ExecutableMapping> files;
    std::optional<std::string> memory;
};

ExecutableMappings executableMappings(std::string_view maps) {
    ExecutableMappings found;
    while (!maps.empty()) {
        const auto end = maps.find('\n');
        const std::string line(maps.substr(0, end));
        maps.remove_prefix(end == std::string_view::npos ? maps.size() : end + 1);
        char permissions[8] = {};
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        int pathAt = 0;
        if (std::sscanf(line.c_str(), "%*x-%*x %7s %*x %x:%x %llu %n", permissions, &major, &minor, &inode,
                        &pathAt) < 4 ||
            std::strlen(permissions) < 3 || permissions[2] != 'x') {
            continue;
        }
        const std::string name = pathAt > 0 && line.size() > static_cast<std::size_t>(pathAt)
                                     ? line.substr(static_cast<std::size_t>(pathAt))
                                     : std::string();
        if (name == "[vdso]" || name == "[vsyscall]" || name == "[uprobes]") continue;
        if (inode == 0 || name.empty() || name.front() != '/') {
            if (!found.memory) found.memory = name.empty() ? "anonymous memory" : name;
            continue;
        }
        ExecutableMapping mapping{makedev(major, minor), static_cast<ino_t>(inode), name};
        const bool seen = std::any_of(found.files.begin(), found.files.end(), [&](const ExecutableMapping& m) {
            return m.device == mapping.device && m.inode == mapping.inode && m.path == mapping.path;
        });
        if (!seen) found.files.push_back(std::move(mapping));
    }
    return found;
}

/// Whether the file at the host path is the mapped one (not another file put there since, nor one
/// seen through another mount).
bool isMappedFile(const struct stat& st, const ExecutableMapping& mapping) {
    return S_ISREG(st.st_mode) && st.st_dev == mapping.device && st.st_ino == mapping.inode;
}

/// Folders of the system's own libraries: only the system's administrator puts files there.
bool isInSystemLibraryFolder(std::string_view path) {
    for (std::string_view folder : {"/usr/lib/", "/usr/lib32/", "/usr/lib64/", "/usr/libx32/", "/lib/", "/lib32/",
                                    "/lib64/", "/libx32/"}) {
        if (path.substr(0, folder.size()) == folder) return true;
    }
    return false;
}

/// Whether a library mapped into a signed process may run there: a system library, or one whose
/// own record is signed by the executable's signer for the same team and holds its content (read
/// only once the signer and team are seen to match, and by the deadline).
fs::Result<bool> isCoveredLibrary(const ExecutableMapping& mapping, const VerifiedRecord& executable, Deadline deadline) {
    const int fd = ::open(mapping.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !isMappedFile(st, mapping)) return false;
    if (isInSystemLibraryFolder(mapping.path)) return true;
    auto record = verifyRecord(
        fs::readHostFile(mapping.path + ".signature", maxRecordSize),
        [fd, deadline] { return ExecutableHashCache::shared().hash(fd, deadline); },
        [&](const VerifiedRecord& r) { return r.signer == executable.signer && r.team == executable.team; });
    if (!record && record.errorCode() == ETIMEDOUT) return record.error();
    return record.ok();
}

/// The first executable mapping of the process that is neither its executable nor a covered
/// library, or none.
fs::Result<std::optional<std::string>> foreignCode(std::string_view maps, int image, const VerifiedRecord& executable,
                                                   Deadline deadline) {
    struct stat exe{};
    if (::fstat(image, &exe) != 0) return std::optional<std::string>("its executable");
    const auto mappings = executableMappings(maps);
    if (mappings.memory) return mappings.memory;
    for (const auto& mapping : mappings.files) {
        if (mapping.device == exe.st_dev && mapping.inode == exe.st_ino) continue;
        auto covered = isCoveredLibrary(mapping, executable, deadline);
        if (!covered) return covered.error();
        if (!*covered) return std::optional<std::string>(mapping.path);
    }
    return std::optional<std::string>();
}

/// The program at the start path of a process of this user whose executable link is closed to
/// us. It counts as what the process runs only if no file was put or changed there since the
/// process started: an update that replaced it must not vouch for the code still running.
fs::Result<SigningInformation> startPathCode(pid_t pid, int pidfd, const ProcessStatus& status) {
    const auto started = startedAt(pid);
    const auto program = processStartPath(pid);
    if (!started || !program) return signingError(codeSigningNoSuchCode, "no such process");
    if (status.traced()) return signingError(codeSigningSignatureFailed, "the process is being traced");
    auto mac = fs::macPathFromHost(*program);
    if (!mac) return signingError(codeSigningUnsigned, "code object is not signed at all");
    const int fd = ::open(program->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return signingError(codeSigningNoSuchCode, "no code at “" + *mac + "”");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0) return Error::posix(errno);
    // Everything above was read before this check: it belonged to the process the pidfd names.
    if (pidfd >= 0 && !isProcessRunning(pidfd)) return signingError(codeSigningNoSuchCode, "no such process");
    // The start time is cut down to its tick: a file older than the process is older than the end
    // of that tick.
    if (nanoseconds(st.st_ctim) >= *started + processClockTick()) {
        return signingError(codeSigningSignatureFailed, "the program at “" + *mac + "” changed after the process started");
    }
    const CodeLocation location{*mac, enclosingBundle(*mac)};
    auto record = verifyRecord(fs::readFile(location.recordPath(), maxRecordSize),
                               [fd] { return ExecutableHashCache::shared().hash(fd); });
    if (!record) return record.error();
    return informationOf(*record, location);
}

}  // namespace

std::optional<PublicKey> CodeSigningAnchor::current() {
    {
        std::lock_guard lock(anchorMutex);
        if (anchorOverride()) return *anchorOverride();
    }
    const char* path = std::getenv(environmentVariable);
    auto pem = fs::readProtectedHostFile(path && *path ? path : defaultAnchorPath, 64 * 1024);
    if (!pem) return std::nullopt;
    return PublicKey::fromPEM(*pem);
}

ScopedCodeSigningAnchor::ScopedCodeSigningAnchor(std::optional<PublicKey> key) {
    std::lock_guard lock(anchorMutex);
    previous_ = anchorOverride();
    anchorOverride() = std::move(key);
}

ScopedCodeSigningAnchor::~ScopedCodeSigningAnchor() {
    std::lock_guard lock(anchorMutex);
    anchorOverride() = previous_ ? *previous_ : std::optional<std::optional<PublicKey>>();
}

fs::Result<CodeLocation> CodeLocation::of(std::string_view macPath) {
    auto path = fs::standardizePath(macPath);
    auto status = fs::stat(path);
    if (!status) return signingError(codeSigningNoSuchCode, "no code at “" + path + "”");
    if (status->isDirectory()) {
        auto bundle = Bundle::open(URL::folder(path));
        auto executable = bundle ? bundle->executableURL() : std::nullopt;
        if (!executable) return signingError(codeSigningNoSuchCode, "the bundle “" + path + "” has no executable");
        return CodeLocation{executable->path(), path};
    }
    return CodeLocation{path, enclosingBundle(path)};
}

fs::Result<void> signCode(std::string_view macPath, std::string_view identifier, std::string_view teamIdentifier,
                          const SigningKey& key) {
    if (identifier.empty() || !isSingleLine(identifier) || !isSingleLine(teamIdentifier)) {
        return Error::posix(EINVAL, "A signature needs a one-line identifier and team.");
    }
    // The record is text: bytes that are not UTF-8 would be written mended while the signature
    // covers them as given, and the code would never verify.
    if (!text::isValidUTF8(identifier) || !text::isValidUTF8(teamIdentifier)) {
        return Error::posix(EINVAL, "A signature needs an identifier and team in valid UTF-8.");
    }
    auto location = CodeLocation::of(macPath);
    if (!location) return location.error();
    auto content = fs::readFile(location->executablePath, maxExecutableSize);
    if (!content) return content.error();
    auto hash = hexString(sha256(*content));
    auto signature = key.sign(signedMessage(identifier, teamIdentifier, hash));
    plist::Value::Dictionary record{
        {"Identifier", plist::Value(std::string(identifier))},
        {"TeamIdentifier", plist::Value(std::string(teamIdentifier))},
        {"CodeHash", plist::Value(hash)},
        {"SignerKey", plist::Value::data(key.publicKey().raw())},
        {"Signature", plist::Value::data(signature)},
    };
    auto text = plist::writeXML(plist::Value(std::move(record)), maxRecordSize);
    if (!text) {
        // Bounded by the record's own cap: what is longer could never be read back.
        const bool tooLong = text.error().underlying && text.error().underlying->isPosix(EFBIG);
        return Error::posix(EINVAL, tooLong ? "The identifier and team are too long for a signature."
                                            : "Could not write the signature record.");
    }
    return fs::writeFile(location->recordPath(), *text);
}

CodeSigning& CodeSigning::production() {
    static Everlasting<OnDiskCodeSigning> instance;
    return *instance;
}

fs::Result<SigningInformation> OnDiskCodeSigning::staticCode(std::string_view macPath) {
    auto location = CodeLocation::of(macPath);
    if (!location) return location.error();
    return verify(*location, [&]() -> fs::Result<std::vector<std::uint8_t>> {
        auto content = fs::readFile(location->executablePath, maxExecutableSize);
        if (!content) return content.error();
        return sha256(*content);
    });
}

fs::Result<SigningInformation> CodeSigning::checkGuestCode(pid_t pid, int pidfd, const GuestCodeCheck& check) {
    auto code = guestCode(pid, pidfd);
    if (code && check.admits && !check.admits(*code)) {
        return signingError(codeSigningRequirementFailed, "the code's signature does not satisfy the requirement");
    }
    return code;
}

fs::Result<SigningInformation> OnDiskCodeSigning::guestCode(pid_t pid, int pidfd) { return checkGuestCode(pid, pidfd, {}); }

fs::Result<SigningInformation> OnDiskCodeSigning::checkGuestCode(pid_t pid, int pidfd, const GuestCodeCheck& check) {
    if (pid <= 0) return signingError(codeSigningNoSuchCode, "no such process");
    const auto proc = "/proc/" + std::to_string(pid);
    const auto executable = executableHostPath(pid);
    // The content comes from the running image, not from whatever is at its path now.
    const int image = ::open((proc + "/exe").c_str(), O_RDONLY | O_CLOEXEC);
    struct ImageCloser {
        int fd;
        ~ImageCloser() {
            if (fd >= 0) ::close(fd);
        }
    } closer{image};
    const bool traced = processStatus(pid).traced();
    auto maps = fs::readHostFile(proc + "/maps", 64 * 1024 * 1024);
    // Everything above was read before this check: it belonged to the process the pidfd names.
    if (!executable || image < 0 || !maps || (pidfd >= 0 && !isProcessRunning(pidfd))) {
        return signingError(codeSigningNoSuchCode, "no such process");
    }
    if (traced) return signingError(codeSigningSignatureFailed, "the process is being traced");
    auto mac = fs::macPathFromHost(*executable);
    if (!mac) return signingError(codeSigningUnsigned, "code object is not signed at all");
    const CodeLocation location{*mac, enclosingBundle(*mac)};
    RecordAdmission admits;
    if (check.admits) admits = [&](const VerifiedRecord& r) { return check.admits(informationOf(r, location)); };
    const auto deadline = check.deadline;
    auto record = verifyRecord(fs::readFile(location.recordPath(), maxRecordSize),
                               [image, deadline] { return ExecutableHashCache::shared().hash(image, deadline); }, admits);
    if (!record) return record.error();
    // Code loaded beside the signed executable (a preloaded library, code copied into memory)
    // runs with its identity.
    auto foreign = foreignCode(*maps, image, *record, deadline);
    if (!foreign) return foreign.error();
    if (*foreign) {
        return signingError(codeSigningSignatureFailed, "the process runs code its signature does not cover (“" + **foreign + "”)");
    }
    return informationOf(*record, location);
}

fs::Result<SigningInformation> OnDiskCodeSigning::guestCodeOfTrustedUser(pid_t pid, int pidfd) {
    if (pid <= 0) return signingError(codeSigningNoSuchCode, "no such process");
    const int image = ::open(("/proc/" + std::to_string(pid) + "/exe").c_str(), O_RDONLY | O_CLOEXEC);
    if (image >= 0) {
        ::close(image);
        return guestCode(pid, pidfd);
    }
    // The kernel closes the executable of root's processes, and of non-dumpable ones (as all our
    // programs are), to everyone but root.
    if (errno == EACCES) {
        const auto status = processStatus(pid);
        if (status.user == ::getuid() || status.user == 0u) return startPathCode(pid, pidfd, status);
    }
    return guestCode(pid, pidfd);
}

std::uint64_t OnDiskCodeSigning::executableReads() { return ExecutableHashCache::shared().reads(); }

void RecordingCodeSigning::setStaticCode(std::string macPath, fs::Result<SigningInformation> result) {
    std::lock_guard lock(mutex_);
    static_.insert_or_assign(std::move(macPath), std::move(result));
}

void RecordingCodeSigning::setGuestCode(pid_t pid, fs::Result<SigningInformation> result) {
    std::lock_guard lock(mutex_);
    guests_.insert_or_assign(pid, std::move(result));
}

std::vector<std::string> RecordingCodeSigning::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

fs::Result<SigningInformation> RecordingCodeSigning::staticCode(std::string_view macPath) {
    std::lock_guard lock(mutex_);
    calls_.push_back("static " + std::string(macPath));
    auto it = static_.find(macPath);
    if (it == static_.end()) return signingError(codeSigningUnsigned, "code object is not signed at all");
    return it->second;
}

fs::Result<SigningInformation> RecordingCodeSigning::guestCode(pid_t pid, int) {
    std::lock_guard lock(mutex_);
    calls_.push_back("guest " + std::to_string(pid));
    auto it = guests_.find(pid);
    if (it == guests_.end()) return signingError(codeSigningNoSuchCode, "no such process");
    return it->second;
}

}  // namespace pelko::platform
