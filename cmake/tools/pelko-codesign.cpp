// pelko-codesign: the build's signing step. Makes the development key pair (once) and signs
// staged code with it. The key lives in the build folder only, never in the repository.
//
//   pelko-codesign keygen <private.pem> <public.pem>
//   pelko-codesign sign <private.pem> <host path of a bundle or executable> <identifier> <team>

#include <cstdio>
#include <string>

#include "platform/codesign/CodeSigning.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/HostFiles.hpp"
#include "platform/fs/Root.hpp"

using namespace pelko;

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "pelko-codesign: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Paths here are the build machine's own.
    fs::ScopedRootOverride hostRoot("/");
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "keygen" && argc == 4) {
        if (fs::exists(argv[2]) && fs::exists(argv[3])) return 0;
        auto key = platform::SigningKey::generate();
        if (auto w = fs::writeFile(argv[2], key.pem(), {.mode = 0600}); !w) return fail(w.error().description);
        if (auto w = fs::writeFile(argv[3], key.publicKey().pem()); !w) return fail(w.error().description);
        return 0;
    }
    if (command == "sign" && argc == 6) {
        auto pem = fs::readHostFile(argv[2]);
        if (!pem) return fail(std::string("cannot read the key: ") + pem.error().description);
        auto key = platform::SigningKey::fromPEM(*pem);
        if (!key) return fail("not an Ed25519 private key");
        if (auto s = platform::signCode(argv[3], argv[4], argv[5], *key); !s) return fail(s.error().description);
        return 0;
    }
    return fail("usage: keygen <private.pem> <public.pem> | sign <private.pem> <path> <identifier> <team>");
}
