#include "host/handle_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/retry.h"

EntryKind entryKind(const std::string& path) {
    if (path.empty()) return EntryKind::kNone;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        // stat fails on a dangling link because it follows it; lstat examines the link itself, so
        // the name still counts as taken.
        return lstat(path.c_str(), &st) == 0 ? EntryKind::kOther : EntryKind::kNone;
    }
    if (S_ISREG(st.st_mode)) return EntryKind::kRegularFile;
    if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
    return EntryKind::kOther;
}

bool fileExists(const std::string& path) { return entryKind(path) == EntryKind::kRegularFile; }

int handleOpenRead(const std::string& path) {
    // O_NONBLOCK keeps a FIFO put in place of the file from blocking the open; the
    // check after the open refuses it (and anything else that is not a plain file).
    int fd = retryEintr(
        [&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
    if (fd < 0) return -1;
    struct stat st;
    // Testing the descriptor, not the path, covers the file really opened even if the name was
    // replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

int handleRead(int handle, uint8_t* buffer, int count) {
    int done = 0;
    while (done < count) {
        ssize_t n = retryEintr(
            [&] { return read(handle, buffer + done, static_cast<size_t>(count - done)); });
        // Bytes already read win over a later error; -1 means nothing was read.
        if (n < 0) return done > 0 ? done : -1;
        if (n == 0) break;
        done += static_cast<int>(n);
    }
    return done;
}

int64_t handleSeek(int handle, int64_t offset, SeekFrom from) {
    off_t r =
        lseek(handle, static_cast<off_t>(offset), from == SeekFrom::kEnd ? SEEK_END : SEEK_SET);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

void handleClose(int handle) {
    if (handle >= 0) close(handle);
}

std::string findNameAnyCase(const std::string& dir, const std::string& name) {
    std::string base = dir.empty() ? "." : dir;
    if (fileExists(base + "/" + name)) return name;
    DIR* d = opendir(base.c_str());
    if (!d) return {};
    std::string best;
    while (dirent* e = readdir(d)) {
        std::string entry = e->d_name;
        if (strcasecmp(entry.c_str(), name.c_str()) != 0) continue;
        if (!fileExists(base + "/" + entry)) continue;
        // readdir gives no fixed order, so the smallest name is kept: "READ.ME" beats "Read.me"
        // because 'E' (69) precedes 'e' (101).
        if (best.empty() || entry < best) best = entry;
    }
    closedir(d);
    return best;
}

const char* handleDistrustReason(int handle) {
    struct stat st;
    if (fstat(handle, &st) != 0) return "its owner cannot be read";
    if (st.st_uid != geteuid()) return "it belongs to another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "others may write it";
    return nullptr;
}
