#pragma once

#include <cstdint>
#include <string>

/** The browser data of a second Kelo process of the same user.

    One web engine at a time may write the shared data folder (its lock is
    held). A second process instead gets a copy of it, made when it starts:
    it sees the stored logins, storage and the pages' offline copies as they
    were then, and what it writes goes into its copy, which is removed when
    it ends. The engine's own HTTP cache is not copied. A copy left behind by
    a process that was killed is removed by the next process that makes one.
    No copy is made of a profile past largestSnapshotBytes, nor where it would
    leave less than 1 GiB free on its volume.

    Returns the copy's folder, or an empty text when none could be made.
*/
constexpr std::uintmax_t largestSnapshotBytes = std::uintmax_t (512) << 20;

std::string makeProfileSnapshot (const std::string& dataFolder, const std::string& snapshotsFolder);

/** Removes a folder made by makeProfileSnapshot. */
void removeProfileSnapshot (const std::string& snapshot);
