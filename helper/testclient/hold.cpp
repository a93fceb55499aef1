// PelkoHelperTestHold: the small signed program of the helper's attack tests. A process that
// connected to the helper and wrote to it runs this program in its place, keeping the socket, or
// it connects itself (run with a library injected into it); either way it waits for the helper's
// word, sends the request it was given and says what became of the connection (see WireForm.hpp).
// It speaks the wire form only and is built without the sanitizers, so a hundred starts of it
// cost next to nothing.
// Usage: PelkoHelperTestHold <socket descriptor, or the socket's host path> <request payload in hex>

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
    const std::string socket = argv[1];
    const int sock = socket.front() == '/' ? pelko::testclient::connectTo(socket) : std::atoi(socket.c_str());
    return sock < 0 ? 69 : pelko::testclient::speak(sock, request);
}
