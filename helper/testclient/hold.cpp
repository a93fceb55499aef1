// PelkoHelperTestHold: the small signed program of the helper's attack tests. A process that
// connected to the helper and wrote to it runs this program in its place, keeping the socket, or
// it connects itself; either way it waits for the helper's word, sends the request it was given
// and says what became of the connection (see WireForm.hpp). It speaks the wire form only and is
// built without the sanitizers, so a hundred starts of it cost next to nothing.
// Usage: PelkoHelperTestHold <socket descriptor, or the socket's host path> <request payload in hex> [first-use]
//   first-use: first opens what a program may open at its first use: a library by name
//   ("libuuid.so.1") and a character-set conversion ("PELKO-TEST").
//        PelkoHelperTestHold <socket's host path> <request payload in hex> again <count>
//   does it `count` times, on a new connection each time, 50 ms apart.
//        PelkoHelperTestHold silent <socket's host path>
//   connects, answers the helper's word and says nothing more, reporting "held"; as soon as the
//   helper closes the connection, does so again 50 ms later, until it is ended.
//        PelkoHelperTestHold storm <socket's host path>
//   connects and closes at once, again and again, as fast as it can, until it is ended.
//        PelkoHelperTestHold hand <socket's host path> <channel descriptor>
//   connects, and once the helper has said it may speak hands the socket over the channel and waits
//   until the channel closes; writes "R" there instead when the helper refuses it.

#include <dlfcn.h>
#include <iconv.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "helper/testclient/WireForm.hpp"

namespace {

int holdSilently(const std::string& socket) {
    for (;;) {
        const int sock = pelko::testclient::connectTo(socket);
        if (sock < 0) return 69;
        if (pelko::testclient::awaitWord(sock)) {
            pelko::testclient::report("held");
            const timeval forever{};
            ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &forever, sizeof forever);
            char byte;
            while (::read(sock, &byte, 1) > 0) {
            }
        }
        ::close(sock);
        ::usleep(50'000);
    }
}

int hand(const std::string& socket, int channel) {
    const int sock = pelko::testclient::connectTo(socket);
    if (sock < 0 || !pelko::testclient::awaitWord(sock)) return ::write(channel, "R", 1) == 1 ? 0 : 1;
    if (!pelko::testclient::sendDescriptor(channel, sock)) return 1;
    char byte;
    while (::read(channel, &byte, 1) > 0) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "hand") return hand(argv[2], std::atoi(argv[3]));
    if (argc == 3 && std::string(argv[1]) == "silent") return holdSilently(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "storm") {
        for (;;) {
            const int sock = pelko::testclient::connectTo(argv[2]);
            if (sock >= 0) ::close(sock);
        }
    }
    if (argc == 5 && std::string(argv[3]) == "again") {
        const std::string request = pelko::testclient::fromHex(argv[2]);
        for (int i = std::atoi(argv[4]); i > 0; --i) {
            const int sock = pelko::testclient::connectTo(argv[1]);
            if (sock < 0) return 69;
            pelko::testclient::speak(sock, request);
            ::close(sock);
            ::usleep(50'000);
        }
        return 0;
    }
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "first-use")) return 64;
    if (argc == 4) {
        // Whatever these find is loaded from the system's folders alone when the loader is in
        // secure-execution mode.
        if (void* library = ::dlopen("libuuid.so.1", RTLD_NOW)) ::dlclose(library);
        if (iconv_t conversion = ::iconv_open("PELKO-TEST//", "UTF-8"); conversion != reinterpret_cast<iconv_t>(-1)) {
            ::iconv_close(conversion);
        }
    }
    const std::string request = pelko::testclient::fromHex(argv[2]);
    const std::string socket = argv[1];
    const int sock = socket.front() == '/' ? pelko::testclient::connectTo(socket) : std::atoi(socket.c_str());
    return sock < 0 ? 69 : pelko::testclient::speak(sock, request);
}
