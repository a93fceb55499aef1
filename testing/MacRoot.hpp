// testing::MacRoot: a temporary Mac-like root installed as the file-system root for a test.
#pragma once

#include "platform/fs/Root.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pelko::testing {

struct MacRootOptions {
    /// Make the temporary root 0755 so a child run through runUnprivileged can reach its files.
    bool traversable = false;
    /// HOME for the test, as a Mac path (created); TMPDIR becomes "/tmp" (created, 1777).
    std::string home = "/Users/tester";
};

/// Creates a temporary host folder, moves the fs root there and sets HOME and TMPDIR; undoes all
/// of it and removes the folder when destroyed. Builders throw std::runtime_error on failure.
class MacRoot {
public:
    explicit MacRoot(MacRootOptions options = {});
    ~MacRoot();
    MacRoot(const MacRoot&) = delete;
    MacRoot& operator=(const MacRoot&) = delete;

    /// The host folder standing for "/".
    const std::string& hostRoot() const noexcept { return hostRoot_; }
    /// hostRoot() + macPath.
    std::string hostPath(std::string_view macPath) const;
    const std::string& home() const noexcept { return options_.home; }

    /// Folder with its parents; mode applied exactly to the last one.
    void createDirectory(std::string_view macPath, std::uint32_t mode = 0755) const;
    /// File with the given contents (parents created).
    void createFile(std::string_view macPath, std::string_view contents = {}, std::uint32_t mode = 0644) const;
    /// File of exactly `size` bytes of real (not sparse) data.
    void createFileOfSize(std::string_view macPath, std::uint64_t size, std::uint32_t mode = 0644) const;
    void createSymlink(std::string_view macPath, std::string_view target) const;
    void createHardLink(std::string_view macPath, std::string_view existingMacPath) const;
    void setMode(std::string_view macPath, std::uint32_t mode) const;
    void setOwner(std::string_view macPath, std::uint32_t uid, std::uint32_t gid) const;
    void setModificationDate(std::string_view macPath, std::chrono::system_clock::time_point date) const;
    std::string readFile(std::string_view macPath) const;
    /// An executable shell script ("#!/bin/sh" + body) at a Mac tool path such as "/usr/sbin/pkgutil".
    void createTool(std::string_view macPath, std::string_view shellBody) const;
    /// A line for a tool's script that records the tool's process id at `macPath` whole or not at
    /// all (written aside, then renamed): a tool stopped early never leaves half of it.
    std::string recordPidLine(std::string_view macPath) const;
    /// The process id a tool recorded with recordPidLine; none when it was stopped before that.
    std::optional<int> recordedPid(std::string_view macPath) const;

private:
    MacRootOptions options_;
    std::string hostRoot_;
    std::unique_ptr<fs::ScopedRootOverride> override_;
    std::optional<std::string> savedHome_, savedTmp_;
};

}  // namespace pelko::testing
