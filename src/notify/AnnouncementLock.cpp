/*
 * Locks a file named after the record with ".lock" added.
 */
#include "notify/AnnouncementLock.h"

#include <fcntl.h>

#include "notify/StateRecord.h"

Status AnnouncementLock::tryAcquire(const std::filesystem::path& recordFile) {
    release();
    // The lock file is created inside this folder, so the folder comes first.
    if (Status made = makeStateRecordFolder(recordFile.parent_path()); !made)
        return made;
    return lock_.tryAcquire(recordFile.string() + ".lock", O_RDWR | O_CREAT | O_NOFOLLOW,
                            "another check of this bot folder is announcing");
}
