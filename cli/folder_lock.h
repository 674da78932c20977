// The lock of a batch's output folder, DIR/.apng-sample-batch.lock, which batch and
// batch-merge hold while they write into the folder.
#pragma once

#include <string>

// The folder's lock, held for the whole run, so that a second batch into the same folder is
// refused while this one runs. flock's lock belongs to the open file, so the kernel drops it
// when the process ends, however it ends: a lock file left behind by a killed run holds no lock.
class FolderLock {
public:
    // Throws Failure(CANTCREAT): kind "busy" when another run holds the folder.
    explicit FolderLock(const std::string& folder);
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    // Removes the lock file (with the outputs' lock held, so that an interrupt sees it there or
    // gone); the lock itself lasts until the descriptor is closed.
    void remove_file();
    ~FolderLock();

private:
    std::string path_;
    int fd_ = -1;
    bool removed_ = false;
};

// Whether a run holds the folder's lock now (a batch still writing into it). Creates nothing.
bool folder_is_locked(const std::string& folder);
