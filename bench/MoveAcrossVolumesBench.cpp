// A move across volumes against `mv` followed by `sync -f` of the destination's file system (the
// same work made durable), measured in the same run: a tree of 100,000 small files (1,000 folders
// of 100) moved from a tmpfs to a folder on disk, in interleaved rounds. Prints the real times,
// their ratio (goal: at most 1.5) and the heap the move needs per entry of the tree beside what its
// record of an entry takes.
//
// Then the moves of one small file out of a folder on the tmpfs that everyone may write (1777) and
// that holds 100,000 empty files named like move leftovers and carrying "user.pelko.move" (owned by
// another user where the benchmark runs as root), each against the same move out of a folder
// holding nothing else and against mv + sync -f: the sweep every move makes looks only at what its
// user's own record names, so the look-alikes cost nothing.
//
// The tmpfs is mounted for the run when the benchmark runs as root, else /dev/shm is used; the disk
// folder is PELKO_BENCH_DISK_DIR, or one beside this program, and the home of the moves (where their
// record of leftovers is kept) a folder in it. PELKO_BENCH_FILES picks another tree size (a
// multiple of 100), PELKO_BENCH_ROUNDS the rounds (3), PELKO_BENCH_LOOKALIKES the look-alikes
// (100,000) and PELKO_BENCH_SMALL_MOVES the moves of a small file of each kind (21).
#include "bench/support/HeapCounter.hpp"
#include "bench/support/MeasuredRun.hpp"
#include "platform/fs/FileSystem.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using namespace pelko;

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "bench: %s failed\n", what.c_str());
        std::exit(1);
    }
}

long environmentNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtol(text, nullptr, 10) : fallback;
}

bool isTmpfs(const std::string& path) {
    struct statfs fs {};
    return ::statfs(path.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

/// root/dNNN/fNN: folders of 100 files of 10 to 400 bytes.
void generateTree(const std::string& root, long files) {
    const std::string data(400, 'x');
    check(::mkdir(root.c_str(), 0755) == 0, "create " + root);
    for (long folder = 0; folder < files / 100; ++folder) {
        const std::string path = root + "/d" + std::to_string(folder);
        check(::mkdir(path.c_str(), 0755) == 0, "create " + path);
        for (int file = 0; file < 100; ++file) {
            const std::string name = path + "/f" + std::to_string(file);
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            check(fd >= 0, "create " + name);
            const auto size = static_cast<std::size_t>(10 + (folder * 37 + file * 101) % 391);
            check(::write(fd, data.data(), size) == static_cast<ssize_t>(size), "write " + name);
            ::close(fd);
        }
    }
}

/// Everything written so far reaches the disks, so that no round pays for another's writes (or for
/// the writes of anything else running, as far as that goes).
void settle() { bench::measureRun({"/bin/sync"}); }

/// `count` empty files in `folder` named like a move's leftover and marked as one, owned by
/// `owner` where that is not this process's user.
void generateLookAlikes(const std::string& folder, long count, uid_t owner) {
    for (long i = 0; i < count; ++i) {
        const std::string name = folder + "/.look-alike" + std::to_string(i) + ".pelko-move-Ab345678";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        check(fd >= 0, "create " + name);
        check(::fsetxattr(fd, "user.pelko.move", "leftover", 8, 0) == 0, "mark " + name);
        check(owner == ::geteuid() || ::fchown(fd, owner, owner) == 0, "give away " + name);
        ::close(fd);
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/// Moves of one small file out of a folder crowded with look-alikes of leftovers, out of an empty
/// one, and by mv + sync -f, interleaved; prints the median real time of each.
void moveOutOfACrowdedFolder(const std::string& memory, const std::string& disk) {
    const long lookAlikes = environmentNumber("PELKO_BENCH_LOOKALIKES", 100000);
    const long moves = std::max(1L, environmentNumber("PELKO_BENCH_SMALL_MOVES", 21));
    const std::string crowded = memory + "/crowded", empty = memory + "/empty";
    for (const auto& folder : {crowded, empty}) {
        check(::mkdir(folder.c_str(), 0777) == 0 && ::chmod(folder.c_str(), 01777) == 0, "create " + folder);
    }
    generateLookAlikes(crowded, lookAlikes, ::geteuid() == 0 ? 65534 : ::geteuid());
    settle();
    std::vector<double> fromCrowded, fromEmpty, mvSync;
    const auto timedMove = [&](const std::string& folder) {
        check(fs::writeFile(folder + "/note", "a small file", {.atomic = false, .mode = 0644}).ok(), "write the note");
        const auto start = std::chrono::steady_clock::now();
        check(fs::move(folder + "/note", disk + "/note").ok(), "fs::move of the note");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        check(fs::remove(disk + "/note").ok(), "remove the note");
        return seconds;
    };
    for (long round = 0; round < moves; ++round) {
        fromCrowded.push_back(timedMove(crowded));
        fromEmpty.push_back(timedMove(empty));
        check(fs::writeFile(empty + "/note", "a small file", {.atomic = false, .mode = 0644}).ok(), "write the note");
        const auto mvRun = bench::measureRun({"/bin/mv", empty + "/note", disk + "/note"});
        const auto syncRun = bench::measureRun({"/bin/sync", "-f", disk});
        mvSync.push_back(mvRun.wallSeconds + syncRun.wallSeconds);
        check(fs::remove(disk + "/note").ok(), "remove mv's note");
    }
    std::printf("\none small file moved %ld times out of a 1777 folder holding %ld marked look-alikes of leftovers%s\n", moves,
                lookAlikes, ::geteuid() == 0 ? " of another user's" : "");
    std::printf("median real time per move: from that folder %.3f s, from an empty one %.3f s, mv + sync -f %.3f s\n",
                median(fromCrowded), median(fromEmpty), median(mvSync));
    check(fs::removeAll(crowded).ok() && fs::removeAll(empty).ok(), "remove the small moves' folders");
}

double loadAverage() {
    double load = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = -1;
        std::fclose(f);
    }
    return load;
}

}  // namespace

int main() {
    const long files = environmentNumber("PELKO_BENCH_FILES", 100000) / 100 * 100;
    const long rounds = environmentNumber("PELKO_BENCH_ROUNDS", 3);
    check(files > 0 && rounds > 0, "PELKO_BENCH_FILES and PELKO_BENCH_ROUNDS");

    // The source: a tmpfs of our own, or /dev/shm.
    std::string memory;
    bool mounted = false;
    if (::geteuid() == 0) {
        char folder[] = "/tmp/pelko-move-bench-XXXXXX";
        check(::mkdtemp(folder) != nullptr, "temporary folder");
        memory = folder;
        mounted = ::mount("pelko-bench", folder, "tmpfs", MS_NOSUID | MS_NODEV, "size=2g,mode=0755") == 0;
        if (!mounted) ::rmdir(folder);
    }
    if (!mounted) {
        memory = "/dev/shm/pelko-move-bench-" + std::to_string(::getpid());
        check(::mkdir(memory.c_str(), 0755) == 0 && isTmpfs(memory), "a tmpfs (/dev/shm)");
    }
    // The destination: a folder on disk.
    const char* given = std::getenv("PELKO_BENCH_DISK_DIR");
    const std::string diskParent = given && *given ? given : bench::programFolder();
    const std::string disk = diskParent + "/pelko-move-bench-" + std::to_string(::getpid());
    check(::mkdir(disk.c_str(), 0755) == 0, "create " + disk);
    check(!isTmpfs(disk), "a folder on disk (" + disk + " is a tmpfs)");
    // The moves' home, where they keep their record of leftovers: never the real one.
    const std::string home = disk + "/home";
    check(::mkdir(home.c_str(), 0700) == 0 && ::setenv("HOME", home.c_str(), 1) == 0, "create " + home);

    const std::string source = memory + "/tree";
    std::printf("%ld files in %ld folders, from %s (tmpfs) to %s, %ld rounds; load average at the start %.2f\n", files,
                files / 100, memory.c_str(), disk.c_str(), rounds, loadAverage());

    std::vector<double> mvSync, moves;
    std::vector<bench::Measured> mvRuns;
    bench::HeapUse heap;
    for (long round = 0; round < rounds; ++round) {
        // mv, then sync of the disk's file system: the same work made durable.
        generateTree(source, files);
        settle();
        const auto mvRun = bench::measureRun({"/bin/mv", source, disk + "/mv"});
        const auto syncRun = bench::measureRun({"/bin/sync", "-f", disk});
        mvRuns.push_back(mvRun);
        mvSync.push_back(mvRun.wallSeconds + syncRun.wallSeconds);
        check(fs::removeAll(disk + "/mv").ok(), "remove mv's tree");

        generateTree(source, files);
        settle();
        const auto start = std::chrono::steady_clock::now();
        heap = bench::heapUse([&] { check(fs::move(source, disk + "/moved").ok(), "fs::move"); });
        moves.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        check(!fs::exists(source, false), "the source went");
        check(fs::removeAll(disk + "/moved").ok(), "remove the moved tree");
        settle();
        std::printf("round %ld: mv %.2f s + sync %.2f s, fs::move %.2f s\n", round + 1, mvRun.wallSeconds, syncRun.wallSeconds,
                    moves.back());
    }
    const double baseline = median(mvSync), ours = median(moves);
    const long entries = files + files / 100 + 1;
    // What the move keeps of each entry to check the source against: identity, type, size, two dates.
    constexpr long recordBytes = 2 * 8 + 8 + 8 + 2 * 8;
    std::printf("\nmedian real time: mv + sync %.2f s, fs::move %.2f s\n", baseline, ours);
    std::printf("time ratio fs::move / (mv + sync):   %.2f (goal: at most 1.50)\n", ours / baseline);
    std::printf("fs::move peak heap: %.1f MiB, %.0f bytes per entry (%ld entries; a record is %ld bytes), %lld allocations\n",
                static_cast<double>(heap.peakGrowth) / (1 << 20), static_cast<double>(heap.peakGrowth) / static_cast<double>(entries),
                entries, recordBytes, static_cast<long long>(heap.allocations));
    std::printf("mv peak resident memory: %.1f MiB\n", bench::medianOf(mvRuns).peakMiB);
    moveOutOfACrowdedFolder(memory, disk);
    std::printf("load average at the end %.2f\n", loadAverage());

    check(fs::removeAll(disk).ok(), "remove " + disk);
    if (mounted) {
        ::umount2(memory.c_str(), MNT_DETACH);
        ::rmdir(memory.c_str());
    } else {
        check(fs::removeAll(memory).ok(), "remove " + memory);
    }
    return 0;
}
