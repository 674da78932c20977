/*
 * Keeps two batches out of one output folder with a non-blocking flock on a lock file inside it.
 * The constructor opens the file, locks it and checks that the path still leads to the locked
 * file, starting over when it does not. The destructor unlinks the file before it closes the
 * descriptor, so a run that had opened the old file fails that check and tries again.
 * folder_is_locked probes the same file through a descriptor of its own.
 */
#include "cli/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/batch_report.h"
#include "cli/exit_codes.h"
#include "cli/interrupts.h"

FolderLock::FolderLock(const std::string& folder) : path_(in_folder(folder, LOCK_NAME)) {
    for (int attempt = 0;; ++attempt) {
        fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno == EACCES) {
            // Another user's lock file: a read-only descriptor locks it as well.
            fd_ = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            // The second open may fail with another error, so the first one is put back for the
            // message.
            if (fd_ < 0) errno = EACCES;
        }
        if (fd_ < 0) throw Failure(ex::CANTCREAT, "cannot write", "cannot create " + path_ + ": " + strerror(errno));
        struct stat held {};
        if (fstat(fd_, &held) != 0 || !S_ISREG(held.st_mode)) {
            // The destructor does not run when the constructor throws, so the descriptor is closed
            // here.
            close(fd_);
            throw Failure(ex::CANTCREAT, "cannot write", "cannot lock " + folder + ": " + path_ + " is not a regular file");
        }
        if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            if (err == EWOULDBLOCK) {
                close(fd_);
                throw Failure(ex::CANTCREAT, "busy",
                              "another batch is writing into " + folder + " (it holds " + path_ +
                                  "); wait for it to end or choose another folder with -o");
            }
            fprintf(stderr, "apng-sample: warning: cannot lock %s (%s): a second batch into %s at the same time would not be refused\n",
                    path_.c_str(), strerror(err), folder.c_str());
            return;
        }
        // A run that ended in between removed the file it held: lock the one there now.
        struct stat now {};
        if (lstat(path_.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) return;
        close(fd_);
        // attempt counts from 0, so the 101st mismatch gives up.
        if (attempt == 100)
            throw Failure(ex::CANTCREAT, "cannot write", "cannot lock " + folder + ": " + path_ + " keeps being replaced");
    }
}

void FolderLock::remove_file() {
    // A second unlink could remove a lock file that another run has created and locked since.
    if (!removed_) unlink(path_.c_str());
    removed_ = true;
}

FolderLock::~FolderLock() {
    {
        const auto lock = lock_outputs();
        remove_file();
    }
    close(fd_);
}

bool folder_is_locked(const std::string& folder) {
    const std::string path = in_folder(folder, LOCK_NAME);
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // A shared lock is refused while a run holds its exclusive one.
    const bool locked = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    // Closing also drops the shared lock if it was granted.
    close(fd);
    return locked;
}
