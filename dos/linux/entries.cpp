// Linux back end: may use statx, localtime_r and the stored attributes
// (attributes.h).
//
// A host entry as DOS sees it: only regular files and directories on the
// drive's own mount are visible; their attributes come from the stored
// bits, the permissions and a leading dot, their time is packed as DOS
// packs it, and a size beyond 32 bits is held at the largest DOS shows.
#include "dos/linux/entries.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <string.h>
#include <time.h>

#include "dos/linux/attributes.h"
#include "dos/linux/errors.h"

namespace {

bool OnDriveMount(const struct statx& st, const Drive& drive) {
    MountIdentity mount = {DeviceOf(st), (st.stx_mask & STATX_MNT_ID) != 0, st.stx_mnt_id};
    return SameMount(mount, drive.Mount);
}

uint32_t PackDosTimeAfresh(int64_t hostTime) {
    time_t hostSeconds = static_cast<time_t>(hostTime);
    struct tm local;
    if (localtime_r(&hostSeconds, &local) == nullptr)
        return 0x00210000;  // 1 January 1980, 00:00
    int year = local.tm_year + 1900;
    if (year < 1980)
        return 0x00210000;
    if (year > 2107)
        return 0xFF9FBF7D;  // 31 December 2107, 23:59:58
    uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    // A leap second (60) would not fit DOS's five bits of two-second steps.
    int seconds = local.tm_sec < 59 ? local.tm_sec : 59;
    uint32_t dosTime = static_cast<uint32_t>(local.tm_hour << 11 | local.tm_min << 5 | seconds / 2);
    return date << 16 | dosTime;
}

}  // namespace

uint32_t PackDosTime(int64_t hostTime) {
    // Files come in runs of one second; each thread packs a second once.
    thread_local bool packedOnce = false;
    thread_local int64_t packedSecond;
    thread_local uint32_t packed;
    if (!packedOnce || packedSecond != hostTime) {
        packed = PackDosTimeAfresh(hostTime);
        packedSecond = hostTime;
        packedOnce = true;
    }
    return packed;
}

DosErrorCode StatEntry(int directoryFd, const char* hostName, Drive& drive, EntryStatus& status) {
    struct statx st;
    unsigned mask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_MNT_ID;
    if (statx(directoryFd, hostName, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &st) != 0)
        return DosErrorFromErrno(errno);
    bool directory = S_ISDIR(st.stx_mode);
    if ((!directory && !S_ISREG(st.stx_mode)) || !OnDriveMount(st, drive))
        return DosError::FileNotFound;
    uint8_t attributes = directory ? Attribute::Directory : 0;
    if ((st.stx_mode & S_IWUSR) == 0)
        attributes |= Attribute::ReadOnly;
    if (hostName[0] == '.' && strcmp(hostName, ".") != 0 && strcmp(hostName, "..") != 0)
        attributes |= Attribute::Hidden;
    attributes |= StoredAttributeBits(directoryFd, hostName, drive, directory, {DeviceOf(st), st.stx_ino});
    status.Attributes = attributes;
    status.Inode = st.stx_ino;
    status.TimeDate = PackDosTime(st.stx_mtime.tv_sec);
    status.Size = directory ? 0 : (st.stx_size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(st.stx_size));
    status.AttributesOnly = false;
    status.TypeOnly = false;
    return DosError::None;
}

void StatEntryAttributes(int directoryFd, const char* hostName, Drive& drive, EntryStatus& status) {
    uint8_t attributes = hostName[0] == '.' ? Attribute::Hidden : 0;
    attributes |= StoredAttributeBits(directoryFd, hostName, drive, false, {0, 0});
    status = {static_cast<uint8_t>(attributes & ~Attribute::ReadOnly), 0, 0, 0, true, false};
}
