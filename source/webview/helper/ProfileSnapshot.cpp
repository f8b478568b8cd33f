/*
 * Copies a profile's data folder into a folder named after the calling process's pid, and deletes
 * such copies again. Making a snapshot first sweeps out copies whose process has ended, then
 * rebuilds its own from scratch. The returned path is what the caller later passes to the removal;
 * an empty one means no snapshot was made.
 */
#include "ProfileSnapshot.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
    constexpr const char* prefix = "snapshot-";

    // Copies of processes that are gone: "snapshot-<pid>" whose process is not running.
    void removeAbandonedSnapshots (const fs::path& snapshots)
    {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator (snapshots, error))
        {
            const auto name = entry.path().filename().string();
            if (name.rfind (prefix, 0) != 0)
                continue;

            const auto pid = std::atoi (name.c_str() + std::char_traits<char>::length (prefix));
            // Signal 0 only probes. EPERM means the process runs under another user, so its copy
            // stays. A name without a number parses to 0, which kill would take as the caller's
            // process group.
            if (pid > 0 && ::kill (pid, 0) != 0 && errno == ESRCH)
                fs::remove_all (entry.path(), error);
        }
    }
}

namespace
{
    void copyExcept (const fs::path& from, const fs::path& to, std::initializer_list<std::string> left)
    {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator (from, error))
        {
            const auto name = entry.path().filename().string();
            // Names are matched at this level only; a nested "cache" is still copied.
            if (std::find (left.begin(), left.end(), name) != left.end())
                continue;

            std::error_code copyError;
            fs::copy (entry.path(), to / name, fs::copy_options::recursive | fs::copy_options::skip_symlinks, copyError);
        }
    }
}

std::string makeProfileSnapshot (const std::string& dataFolder, const std::string& snapshotsFolder)
{
    std::error_code error;
    const fs::path snapshots (snapshotsFolder);
    fs::create_directories (snapshots, error);
    removeAbandonedSnapshots (snapshots);

    const auto snapshot = snapshots / (prefix + std::to_string (::getpid()));
    // The sweep spares our own running pid, and create_directory returns false for a folder that
    // already exists.
    fs::remove_all (snapshot, error);

    if (! fs::create_directory (snapshot, error))
        return {};

    // Closed to other users before any profile data arrives.
    fs::permissions (snapshot, fs::perms::owner_all, error);

    // Everything but the lock and the engine's HTTP cache (the pages' own
    // caches live beside it, in the cache folder); links are not followed.
    copyExcept (dataFolder, snapshot, { ".lock", "cache" });
    fs::create_directory (snapshot / "cache", error);
    copyExcept (fs::path (dataFolder) / "cache", snapshot / "cache", { "WebKitCache" });
    return snapshot.string();
}

void removeProfileSnapshot (const std::string& snapshot)
{
    std::error_code error;
    if (! snapshot.empty())
        fs::remove_all (snapshot, error);
}
