// PelkoHelperTestHold: the signed program of the helper's race tests. A process that connected to
// the helper and wrote to it runs this program in its place, keeping the socket; it waits for the
// helper's word, sends the request it was given and says what became of the connection, as
// PelkoHelperTestClient's "remove-raw" does. It speaks the wire form only and is built without the
// sanitizers, so a hundred starts of it cost next to nothing.
// Usage: PelkoHelperTestHold <socket descriptor> <request payload in hex>

#include <cstdlib>
#include <string>

#include "helper/testclient/WireForm.hpp"

int main(int argc, char** argv) {
    if (argc != 3) return 64;
    const std::string hex = argv[2];
    std::string request;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        request.push_back(static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    return pelko::testclient::speak(std::atoi(argv[1]), request);
}
