// Linux back end: may use POSIX and Linux system calls (renameat2, statx,
// fstatat, unlinkat, getrandom, faccessat, geteuid, getpid, kill,
// clock_gettime, and open and read of the kernel's boot id) and the C
// library's string helpers.
//
// The checked removal of one directory entry. Testing an entry and then
// unlinking its name leaves a window in which another file can take the
// name, or the file can become read-only, and unlink would remove whatever
// is there. Instead the entry is renamed aside within its directory,
// without replacing anything, to a name that DOS never sees and no one else
// uses: what the name held at that instant is held there alone, is checked,
// and is then unlinked or renamed back.
//
// The file that the program's own standard output or standard error is
// written to is never removed (vosker > C:\LOG.BAK): DOS with file sharing
// refuses to erase a file that is open, and an unlinked log would take every
// line written after it with it.
//
// A removal may run on an erase worker (erasers.h) as well as on the
// program's thread: what it keeps between calls is settled once, by
// PrepareCheckedRemovals before the first worker starts, or at the first
// removal where there are none, and the tags are taken atomically.
//
// A run killed between the two renames leaves the file under its aside
// name, which DOS never sees. A later run puts such a file back under its
// name, where that is free, before it names the directory, but only once
// its maker has ended: the aside name tells which boot of which machine
// made it, and which process. A file that a live run holds aside for the
// moment of its erase, however long that run is stopped, is never taken
// from it: on this machine and boot, a maker that is still running keeps
// its files; a file made elsewhere (another machine on a share, or before
// a reboot, which the name cannot tell apart) or under the older form of
// the name goes back once it has lain there for StaleAsideSeconds. A run
// that changes nothing (a dry run) puts nothing back, and a directory's
// naming looks at no more than AsideLooksPerNaming such names, so that
// names planted by another user cost little and delay nothing. Should a
// file come back all the same while its erase is under way, the unlink
// finds its aside name empty: the erase then counts as done only if the
// file is not back under its own name.
#include "dos/linux/remove.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "dos/erase_rule.h"
#include "dos/linux/capacities.h"
#include "dos/linux/drivetable.h"
#include "dos/linux/entries.h"
#include "dos/linux/errors.h"
#include "dos/linux/safeopen.h"

namespace {

// "plan.bak.dos-erase-5c1e0b7a00003039000000a4": the name the file had, so
// that one left there by a crash is recognised, then eight hex digits each
// for the boot that made it, the process, and a count. Older runs wrote the
// count alone (OldAsideTagLength).
constexpr char AsideMark[] = ".dos-erase-";
constexpr size_t AsideMarkLength = sizeof AsideMark - 1;
constexpr size_t AsideFieldLength = 8;
constexpr size_t AsideTagLength = 3 * AsideFieldLength;
constexpr size_t OldAsideTagLength = AsideFieldLength;
constexpr size_t AsideSuffixLength = AsideMarkLength + AsideTagLength;
constexpr int64_t StaleAsideSeconds = 600;
constexpr unsigned AsideLooksPerNaming = 64;
// A clash needs someone else's file under exactly such a name; each attempt
// takes another tag.
constexpr unsigned AsideAttempts = 16;

std::atomic<uint32_t> NextTag{0};
bool TagSeeded = false;
uint32_t ThisBoot = 0;  // 0 where the boot cannot be told
bool NothingChanges = false;

// The machine's boot, from the kernel's random boot id, folded into 32 bits.
uint32_t LearnBoot() {
    ScopedFd file(open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC));
    char text[64];
    ssize_t length = file.Fd >= 0 ? read(file.Fd, text, sizeof text) : -1;
    if (length <= 0)
        return 0;
    uint32_t hash = 2166136261u;
    for (ssize_t i = 0; i < length; ++i)
        hash = (hash ^ static_cast<uint8_t>(text[i])) * 16777619u;
    return hash != 0 ? hash : 1;
}

void SeedTags() {
    if (TagSeeded)
        return;
    ThisBoot = LearnBoot();
    // Tags of one process follow each other; the start differs between
    // processes, so that two running at once seldom try the same.
    uint32_t seed = 0;
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != sizeof seed)
        seed = static_cast<uint32_t>(getpid()) * 2654435761u;
    NextTag.store(seed, std::memory_order_relaxed);
    TagSeeded = true;
}

// `value` as one field of a tag: eight lower-case hex digits at `at`.
void WriteTagField(char* at, uint32_t value) {
    for (size_t i = AsideFieldLength; i-- > 0; value >>= 4)
        at[i] = "0123456789abcdef"[value & 0xf];
}

void MakeAsideName(const char* hostName, char (&aside)[HostNameCapacity]) {
    SeedTags();
    size_t keep = strnlen(hostName, HostNameCapacity - 1 - AsideSuffixLength);
    memcpy(aside, hostName, keep);
    memcpy(aside + keep, AsideMark, AsideMarkLength);
    char* tag = aside + keep + AsideMarkLength;
    uint32_t fields[3] = {ThisBoot, static_cast<uint32_t>(getpid()), NextTag.fetch_add(1, std::memory_order_relaxed)};
    for (unsigned field = 0; field < 3; ++field)
        WriteTagField(tag + field * AsideFieldLength, fields[field]);
    tag[AsideTagLength] = '\0';
}

// The regular files open on descriptors 1 and 2, looked at once: what a
// descriptor refers to stays the same for the life of the process.
struct OwnOutput {
    bool Regular;
    uint64_t Device;
    uint64_t Inode;
};
OwnOutput OwnOutputs[2];
bool OwnOutputsKnown = false;

void LearnOwnOutputs() {
    if (!OwnOutputsKnown) {
        for (int fd = 1; fd <= 2; ++fd) {
            struct statx st;
            OwnOutput& own = OwnOutputs[fd - 1];
            own.Regular = statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO, &st) == 0 && S_ISREG(st.stx_mode);
            own.Device = own.Regular ? DeviceOf(st) : 0;
            own.Inode = own.Regular ? st.stx_ino : 0;
        }
        OwnOutputsKnown = true;
    }
}

bool IsOwnOutput(const Drive& drive, uint64_t inode) {
    LearnOwnOutputs();
    for (const OwnOutput& own : OwnOutputs)
        if (own.Regular && own.Device == drive.Mount.Device && own.Inode == inode)
            return true;
    return false;
}

// 0 when the entry may go: a regular file that the DOS rule (erase_rule.h)
// lets go, not the program's own output and, where one is expected, that
// inode.
DosErrorCode CheckEntry(int directoryFd, const char* name, Drive& drive, uint64_t expectedInode,
                        uint64_t* inode = nullptr) {
    EntryStatus status;
    DosErrorCode code = StatEntry(directoryFd, name, drive, status);
    if (code == DosError::None && inode != nullptr)
        *inode = status.Inode;
    if (code != DosError::None)
        return code;
    if (DosErrorCode refused = EraseRule(status.Attributes))
        return refused;
    if (IsOwnOutput(drive, status.Inode))
        return DosError::AccessDenied;
    if (expectedInode != 0 && status.Inode != expectedInode)
        return DosError::FileNotFound;
    return DosError::None;
}

// An unlink that answered ENOENT for an entry just checked: NFS answers a
// request that it retransmitted, and did the first time, so. The file is
// gone when the name no longer holds it (no file, or another inode where
// one was expected).
bool GoneDespiteEnoent(int directoryFd, const char* name, uint64_t expectedInode) {
    struct stat st;
    if (fstatat(directoryFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return expectedInode != 0 && st.st_ino != expectedInode;
    return errno == ENOENT;
}

// Where the entry cannot be renamed aside, the check comes just before the
// unlink, with the window that leaves.
DosErrorCode RemoveInPlace(int directoryFd, const char* hostName, Drive& drive, uint64_t expectedInode) {
    DosErrorCode code = CheckEntry(directoryFd, hostName, drive, expectedInode);
    if (code != DosError::None)
        return code;
    if (unlinkat(directoryFd, hostName, 0) != 0 &&
        !(errno == ENOENT && GoneDespiteEnoent(directoryFd, hostName, expectedInode)))
        return DosErrorFromErrno(errno);
    return DosError::None;
}

// Whether the tag of an aside name has the fields that say who made it.
bool HasMaker(const char* hostName, size_t length) {
    return length > AsideSuffixLength && memcmp(hostName + length - AsideSuffixLength, AsideMark, AsideMarkLength) == 0;
}

// Field `field` (0 boot, 1 process, 2 count) of a tag with a maker.
uint32_t TagField(const char* hostName, size_t length, unsigned field) {
    uint32_t value = 0;
    const char* at = hostName + length - AsideTagLength + field * AsideFieldLength;
    for (size_t i = 0; i < AsideFieldLength; ++i, ++at)
        value = value << 4 | static_cast<uint32_t>(*at <= '9' ? *at - '0' : *at - 'a' + 10);
    return value;
}

// Whether the host keeps an entry whatever anyone asks, root included: an
// immutable or append-only file, or any name of such a directory (EPERM
// to every erase). Where statx does not say, the erase itself will tell.
bool KeptByTheHost(int directoryFd, const char* name, int flags) {
    constexpr uint64_t Kept = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    struct statx st;
    if (statx(directoryFd, name, flags, 0, &st) != 0)
        return false;
    return (st.stx_attributes & st.stx_attributes_mask & Kept) != 0;
}

}  // namespace

DosErrorCode CheckRemovableEntry(int directoryFd, const char* hostName, Drive& drive, uint64_t expectedInode) {
    DosErrorCode code = CheckEntry(directoryFd, hostName, drive, expectedInode);
    if (code != DosError::None)
        return code;
    if (KeptByTheHost(directoryFd, hostName, AT_SYMLINK_NOFOLLOW) ||
        KeptByTheHost(directoryFd, "", AT_EMPTY_PATH))
        return DosError::AccessDenied;
    // Where the kernel cannot test a descriptor this way (before Linux
    // 5.8), the erase itself will tell.
    if (faccessat(directoryFd, "", W_OK | X_OK, AT_EMPTY_PATH | AT_EACCESS) != 0 && errno != EINVAL &&
        errno != ENOSYS)
        return DosErrorFromErrno(errno);
    // In a sticky directory only the owners of the file or the directory,
    // or root, may remove a name.
    struct stat directory, file;
    uid_t user = geteuid();
    if (user != 0 && fstat(directoryFd, &directory) == 0 && (directory.st_mode & S_ISVTX) != 0 &&
        directory.st_uid != user && fstatat(directoryFd, hostName, &file, AT_SYMLINK_NOFOLLOW) == 0 &&
        file.st_uid != user)
        return DosError::AccessDenied;
    return DosError::None;
}

void PrepareCheckedRemovals() {
    SeedTags();
    LearnOwnOutputs();
}

void ChangeNothingOnTheDisk(bool nothing) {
    NothingChanges = nothing;
}

void AsideNameOfProcess(const char* hostName, int process, char (&aside)[HostNameCapacity]) {
    MakeAsideName(hostName, aside);
    WriteTagField(aside + strlen(aside) - 2 * AsideFieldLength, static_cast<uint32_t>(process));
}

bool IsEraseAsideName(const char* hostName) {
    size_t length = strlen(hostName);
    constexpr size_t TagLengths[] = {AsideTagLength, OldAsideTagLength};
    for (size_t tagLength : TagLengths) {
        if (length <= AsideMarkLength + tagLength)
            continue;
        const char* suffix = hostName + length - AsideMarkLength - tagLength;
        if (memcmp(suffix, AsideMark, AsideMarkLength) != 0)
            continue;
        bool hex = true;
        for (const char* tag = suffix + AsideMarkLength; *tag != '\0'; ++tag)
            hex = hex && ((*tag >= '0' && *tag <= '9') || (*tag >= 'a' && *tag <= 'f'));
        if (hex)
            return true;
    }
    return false;
}

DosErrorCode RemoveCheckedEntry(int directoryFd, const char* hostName, Drive& drive, uint64_t expectedInode) {
    // Not even renamed aside for a moment.
    if (expectedInode != 0 && IsOwnOutput(drive, expectedInode))
        return DosError::AccessDenied;
    char aside[HostNameCapacity];
    int moved = -1;
    for (unsigned attempt = 0; attempt < AsideAttempts; ++attempt) {
        MakeAsideName(hostName, aside);
        moved = renameat2(directoryFd, hostName, directoryFd, aside, RENAME_NOREPLACE);
        if (moved == 0 || errno != EEXIST)
            break;
    }
    if (moved != 0) {
        // A filesystem without RENAME_NOREPLACE, or one too full for another
        // name in the directory, still lets the file go as DOS would.
        if (errno == EINVAL || errno == ENOSPC || errno == EDQUOT)
            return RemoveInPlace(directoryFd, hostName, drive, expectedInode);
        return DosErrorFromErrno(errno);
    }
    uint64_t checked = 0;
    DosErrorCode code = CheckEntry(directoryFd, aside, drive, expectedInode, &checked);
    if (code == DosError::None) {
        if (unlinkat(directoryFd, aside, 0) == 0)
            return DosError::None;
        // An ENOENT with nothing left under the aside name means the unlink
        // was done, unless the file is back under its own name: some other
        // program put it back, and it is not erased.
        if (errno == ENOENT && GoneDespiteEnoent(directoryFd, aside, 0))
            return GoneDespiteEnoent(directoryFd, hostName, checked) ? DosError::None : DosError::SharingViolation;
        code = DosErrorFromErrno(errno);
    }
    // Back under its name, unless another file has taken the name meanwhile:
    // that one is never replaced, and this one stays where it is.
    (void)renameat2(directoryFd, aside, directoryFd, hostName, RENAME_NOREPLACE);
    return code;
}

namespace {

const struct dirent64* RecordAt(const char* records, size_t at) {
    return reinterpret_cast<const struct dirent64*>(records + at);
}

bool Listed(const char* records, size_t length, const char* name) {
    for (size_t at = 0; at < length; at += RecordAt(records, at)->d_reclen)
        if (strcmp(RecordAt(records, at)->d_name, name) == 0)
            return true;
    return false;
}

// The name an aside name was made from, the mark and tag taken off.
void NameBeforeAside(const char* aside, size_t length, char (&original)[HostNameCapacity]) {
    size_t suffix = HasMaker(aside, length) ? AsideSuffixLength : AsideMarkLength + OldAsideTagLength;
    memcpy(original, aside, length - suffix);
    original[length - suffix] = '\0';
}

// Whether the run that put `name` aside has ended, as far as can be told:
// on this boot of this machine, by its process; else by the time the file
// has lain there (a rename aside sets its change time).
bool MakerHasEnded(const char* name, size_t length, const struct statx& st) {
    if (HasMaker(name, length) && ThisBoot != 0 && TagField(name, length, 0) == ThisBoot) {
        pid_t maker = static_cast<pid_t>(TagField(name, length, 1));
        if (maker == getpid())
            return false;
        return maker > 0 && kill(maker, 0) != 0 && errno == ESRCH;
    }
    struct timespec now;
    return clock_gettime(CLOCK_REALTIME, &now) == 0 && now.tv_sec - st.stx_ctime.tv_sec >= StaleAsideSeconds;
}

}  // namespace

bool RestoreLeftAside(int directoryFd, const char* records, size_t length) {
    if (NothingChanges)
        return false;
    SeedTags();
    bool outOfDate = false;
    unsigned looks = 0;
    for (size_t at = 0; at < length && looks < AsideLooksPerNaming; at += RecordAt(records, at)->d_reclen) {
        const char* name = RecordAt(records, at)->d_name;
        size_t nameLength = strlen(name);
        // A name of the longest length may hold a name cut to make room for
        // the mark; where it goes back to is not known.
        if (!IsEraseAsideName(name) || nameLength >= HostNameCapacity - 1)
            continue;
        char original[HostNameCapacity];
        NameBeforeAside(name, nameLength, original);
        // A name that the listing holds, even one this run has erased since,
        // is not free: it keeps meaning its own entry for the run.
        if (Listed(records, length, original))
            continue;
        ++looks;
        struct statx st;
        if (statx(directoryFd, name, AT_SYMLINK_NOFOLLOW, STATX_CTIME, &st) != 0) {
            outOfDate = true;
            continue;
        }
        if (MakerHasEnded(name, nameLength, st) &&
            renameat2(directoryFd, name, directoryFd, original, RENAME_NOREPLACE) == 0)
            outOfDate = true;
    }
    return outOfDate;
}
