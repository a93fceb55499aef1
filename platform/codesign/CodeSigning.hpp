// CodeSigning: signature records beside executables, checked for code on disk and for the code a
// running process runs; the anchor key they must chain to is a setting.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codesign/Requirement.hpp"
#include "platform/codesign/SigningInformation.hpp"
#include "platform/codesign/SigningKey.hpp"
#include "platform/fs/Result.hpp"

namespace pelko::platform {

/// Error codes of the domain "PelkoCodeSigningErrorDomain", as the system's code signing numbers them.
inline constexpr const char* codeSigningErrorDomain = "PelkoCodeSigningErrorDomain";
inline constexpr long codeSigningUnsigned = -67062;         ///< no signature record
inline constexpr long codeSigningSignatureFailed = -67061;  ///< record broken, forged, or code changed
inline constexpr long codeSigningNoSuchCode = -67065;       ///< no code at the path or no such process
inline constexpr long codeSigningRequirementFailed = -67050;  ///< valid code that the asker does not admit

/// The public key that "anchor apple generic" stands for. Read on every use from the host file
/// named by PELKO_CODE_SIGNING_ANCHOR, else defaultAnchorPath; the file must be owned by root (or
/// this user) and writable by nobody else. ScopedCodeSigningAnchor replaces it in a test.
struct CodeSigningAnchor {
    static constexpr const char* defaultAnchorPath = "/etc/pelko/code-signing-anchor.pem";
    static constexpr const char* environmentVariable = "PELKO_CODE_SIGNING_ANCHOR";
    static std::optional<PublicKey> current();
};

class ScopedCodeSigningAnchor {
public:
    explicit ScopedCodeSigningAnchor(std::optional<PublicKey> key);
    ~ScopedCodeSigningAnchor();
    ScopedCodeSigningAnchor(const ScopedCodeSigningAnchor&) = delete;
    ScopedCodeSigningAnchor& operator=(const ScopedCodeSigningAnchor&) = delete;

private:
    std::optional<std::optional<PublicKey>> previous_;
};

/// Where the signature of the code at a path lives: the executable (a bundle's
/// "Contents/MacOS/<CFBundleExecutable>", or the file itself) and the record beside it.
struct CodeLocation {
    std::string executablePath;
    std::optional<std::string> bundlePath;
    std::string recordPath() const { return executablePath + ".signature"; }
    /// None when the bundle has no executable or nothing is at the path.
    static fs::Result<CodeLocation> of(std::string_view macPath);
};

/// Signs the code at a bundle folder or executable: writes the record beside the executable.
/// Identifier and team are single-line texts in valid UTF-8 (others are refused, never mended);
/// the identifier must not be empty.
fs::Result<void> signCode(std::string_view macPath, std::string_view identifier, std::string_view teamIdentifier,
                          const SigningKey& key);

/// How a service checks the code of a peer that must not be able to hold it up.
struct GuestCodeCheck {
    /// Asked once the process's signature record holds, before any of its code is read (its
    /// `unique` is still empty then): false refuses the code at once, so code that could never
    /// be admitted costs no reading. None admits any.
    std::function<bool(const SigningInformation&)> admits = nullptr;
    /// When the whole check gives up and refuses the code; reading stops there.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

/// The code-signing services the system asks; the Linux backend and a recording fake.
class CodeSigning {
public:
    virtual ~CodeSigning() = default;
    /// The signing information of valid code on disk (the record verifies with its signer key and
    /// the executable's hash matches), or why not.
    virtual fs::Result<SigningInformation> staticCode(std::string_view macPath) = 0;
    /// The same for the code a running process runs: the executable it was started from as the
    /// kernel holds it (a file replaced on disk since does not count), checked against the record
    /// beside its path. With a pidfd, a reused pid cannot stand in for the process.
    virtual fs::Result<SigningInformation> guestCode(pid_t pid, int pidfd = -1) = 0;
    /// As guestCode, for asking about a process of this user or of root, whose user the asker
    /// trusts anyway: where the kernel closes the process's executable to a caller that is not root
    /// (any process of root, a non-dumpable one of the user), the program at its start path stands
    /// in if it has not changed since the process started. The process names that path itself:
    /// never for deciding whether to serve a peer.
    virtual fs::Result<SigningInformation> guestCodeOfTrustedUser(pid_t pid, int pidfd = -1) {
        return guestCode(pid, pidfd);
    }
    /// guestCode under a service's check: what it admits, by its deadline.
    virtual fs::Result<SigningInformation> checkGuestCode(pid_t pid, int pidfd, const GuestCodeCheck& check);

    /// The Linux backend.
    static CodeSigning& production();
};

class OnDiskCodeSigning final : public CodeSigning {
public:
    fs::Result<SigningInformation> staticCode(std::string_view macPath) override;
    /// Refuses a traced process, and one that runs code its signature does not cover: every
    /// executable mapping must be of its executable, a library in the system's library folders, or
    /// a library whose own record (beside its host path) is signed by the same signer for the same
    /// team; code in memory of no file (an executable stack included) is foreign, the kernel's
    /// [vdso], [vsyscall] and [uprobes] aside. A file is hashed once per identity (device, inode,
    /// size, change time) and only once its record holds and names the right signer.
    fs::Result<SigningInformation> guestCode(pid_t pid, int pidfd = -1) override;
    fs::Result<SigningInformation> checkGuestCode(pid_t pid, int pidfd, const GuestCodeCheck& check) override;
    fs::Result<SigningInformation> guestCodeOfTrustedUser(pid_t pid, int pidfd = -1) override;

    /// How many running executables this process has read and hashed so far (benchmarks).
    static std::uint64_t executableReads();
};

/// Answers what a test set up, and records every question.
class RecordingCodeSigning final : public CodeSigning {
public:
    void setStaticCode(std::string macPath, fs::Result<SigningInformation> result);
    void setGuestCode(pid_t pid, fs::Result<SigningInformation> result);
    /// "static <path>" and "guest <pid>", in order.
    std::vector<std::string> calls() const;

    fs::Result<SigningInformation> staticCode(std::string_view macPath) override;
    fs::Result<SigningInformation> guestCode(pid_t pid, int pidfd = -1) override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, fs::Result<SigningInformation>, std::less<>> static_;
    std::map<pid_t, fs::Result<SigningInformation>> guests_;
    std::vector<std::string> calls_;
};

}  // namespace pelko::platform
