// pelko-vendor-catalog: the build's step that writes the vendor catalog's compact form from its
// JSON files, so that loading the catalog at start-up needs no JSON pass.
//
//   pelko-vendor-catalog <host path of the resource folder> <host path of the compact file>

#include <cstdio>
#include <string>

#include "core/resources/CoreResourceBundle.hpp"
#include "core/vendors/VendorCatalogCompactForm.hpp"
#include "core/vendors/VendorProfileRegistry.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Root.hpp"

using namespace pelko;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pelko-vendor-catalog <resource folder> <compact file>\n");
        return 2;
    }
    // Paths here are the build machine's own.
    fs::ScopedRootOverride hostRoot("/");
    const auto profiles = VendorProfileRegistry::loadCatalogFiles(CoreResourceBundle::atHostPath(argv[1]));
    if (profiles.empty()) {
        std::fprintf(stderr, "pelko-vendor-catalog: no profile could be read from %s\n", argv[1]);
        return 1;
    }
    if (auto written = fs::writeFile(argv[2], encodeCompactVendorCatalog(profiles)); !written) {
        std::fprintf(stderr, "pelko-vendor-catalog: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
