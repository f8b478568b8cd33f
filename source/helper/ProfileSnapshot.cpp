#include "ProfileSnapshot.h"

#include <algorithm>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
    constexpr const char* prefix = "snapshot-";

    // The process of a copy named "snapshot-<its id>" as we name them; 0 for any other name.
    pid_t processOfSnapshot (const std::string& name)
    {
        const auto length = std::char_traits<char>::length (prefix);
        if (name.rfind (prefix, 0) != 0 || name.size() == length || name[length] == '0'
            || name.find_first_not_of ("0123456789", length) != std::string::npos)
            return 0;

        pid_t pid = 0;
        const auto parsed = std::from_chars (name.data() + length, name.data() + name.size(), pid);
        return parsed.ec == std::errc() ? pid : 0;
    }

    // Copies of processes that are gone: "snapshot-<pid>" whose process is not running.
    void removeAbandonedSnapshots (const fs::path& snapshots)
    {
        std::error_code error;
        for (fs::directory_iterator entry (snapshots, error), end; ! error && entry != end; entry.increment (error))
        {
            const auto pid = processOfSnapshot (entry->path().filename().string());
            std::error_code removeError;
            if (pid > 0 && ::kill (pid, 0) != 0 && errno == ESRCH)
                fs::remove_all (entry->path(), removeError);
        }
    }

    // Folders and regular files, without following links. What cannot be
    // copied (a FIFO or device, a file gone or unreadable meanwhile) is left
    // out alone, not the rest of its folder.
    void copyTree (const fs::path& from, const fs::path& to, std::initializer_list<std::string> left = {})
    {
        std::error_code error;
        for (fs::directory_iterator entry (from, error), end; ! error && entry != end; entry.increment (error))
        {
            const auto name = entry->path().filename().string();
            if (std::find (left.begin(), left.end(), name) != left.end())
                continue;

            std::error_code copyError;
            const auto status = entry->symlink_status (copyError);
            if (fs::is_directory (status))
            {
                if (fs::create_directory (to / name, copyError))
                    copyTree (entry->path(), to / name);
            }
            else if (fs::is_regular_file (status))
                fs::copy_file (entry->path(), to / name, copyError);
        }
    }

    // Bytes of the regular files below a folder, links not followed.
    std::uintmax_t bytesBelow (const fs::path& folder, std::initializer_list<std::string> left = {})
    {
        std::uintmax_t total = 0;
        std::error_code error;
        for (fs::directory_iterator entry (folder, error), end; ! error && entry != end; entry.increment (error))
        {
            if (std::find (left.begin(), left.end(), entry->path().filename().string()) != left.end())
                continue;

            std::error_code statusError;
            const auto status = entry->symlink_status (statusError);
            if (fs::is_directory (status))
                total += bytesBelow (entry->path());
            else if (fs::is_regular_file (status))
                total += entry->file_size (statusError);
        }
        return total;
    }
}

std::string makeProfileSnapshot (const std::string& dataFolder, const std::string& snapshotsFolder)
{
    std::error_code error;
    const fs::path snapshots (snapshotsFolder);
    fs::create_directories (snapshots, error);
    removeAbandonedSnapshots (snapshots);

    // A copy costs its size in time before the page shows, and in disk: none
    // of a profile past 512 MiB, nor where it would leave less than 1 GiB free.
    const auto bytes = bytesBelow (dataFolder, { ".lock", "cache" }) + bytesBelow (fs::path (dataFolder) / "cache", { "WebKitCache" });
    const auto space = fs::space (snapshots, error);
    if (error || bytes > largestSnapshotBytes || space.available < bytes + (std::uintmax_t (1) << 30))
        return {};

    const auto snapshot = snapshots / (prefix + std::to_string (::getpid()));
    fs::remove_all (snapshot, error);

    if (! fs::create_directory (snapshot, error))
        return {};

    fs::permissions (snapshot, fs::perms::owner_all, error);

    // Everything but the lock and the engine's HTTP cache (the pages' own
    // caches live beside it, in the cache folder); links are not followed.
    copyTree (dataFolder, snapshot, { ".lock", "cache" });
    fs::create_directory (snapshot / "cache", error);
    copyTree (fs::path (dataFolder) / "cache", snapshot / "cache", { "WebKitCache" });
    return snapshot.string();
}

void removeProfileSnapshot (const std::string& snapshot)
{
    std::error_code error;
    if (! snapshot.empty())
        fs::remove_all (snapshot, error);
}
