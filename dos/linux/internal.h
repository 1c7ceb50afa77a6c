// Linux back end, shared between its files: the drive table, DOS paths taken
// apart, safe resolution of DOS names to host names, and the attributes of a
// host entry as DOS sees them.
//
// Every host name is reached from its drive root's descriptor without
// following a symbolic link and without entering another mount, so no DOS
// name can reach outside its drive. Host types stay inside dos/linux/.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <string.h>

#include "dos/dos.h"

constexpr unsigned DriveCount = 26;
constexpr unsigned HostNameCapacity = 256;
constexpr unsigned HostPathCapacity = 4096;
constexpr unsigned DosPathCapacity = 80;
// DOS function 47h gives at most 63 characters of directory.
constexpr unsigned DosDirectoryLimit = 63;

// Which mount a host entry lies on: the kernel's mount id where statx gives
// it (Linux 5.8 on) or else name_to_handle_at does (any filesystem that
// hands out file handles); without one, its device, so that entries of one
// device count as one mount (and a Btrfs subvolume, a device of its own, as
// another).
struct MountIdentity {
    uint64_t Device;
    bool IdKnown;
    uint64_t Id;
};

// The device of a statx answer, as MountIdentity keeps it.
[[nodiscard]] uint64_t DeviceOf(const struct statx& st);

// The mount of `path` beneath `directoryFd` ("" for the descriptor itself),
// no link followed; false with errno set when it cannot be had.
[[nodiscard]] bool IdentifyMount(int directoryFd, const char* path, MountIdentity& mount);
[[nodiscard]] inline bool SameMount(const MountIdentity& a, const MountIdentity& b) {
    return a.IdKnown && b.IdKnown ? a.Id == b.Id : a.Device == b.Device;
}

struct Drive {
    bool Mapped;
    int RootFd;  // O_PATH descriptor of the root
    MountIdentity Mount;
    bool NoStoredAttributes;  // its filesystem keeps no user extended attributes
    char HostRoot[HostPathCapacity];
};

// Copies the text `from` into the `capacity` bytes at `to`, cut to fit and
// always ended; the searches do this for every entry they return.
inline void CopyCutToFit(char* to, size_t capacity, const char* from) {
    size_t length = strnlen(from, capacity - 1);
    memcpy(to, from, length);
    to[length] = '\0';
}

extern Drive Drives[DriveCount];
extern uint8_t CurrentDriveIndex;
// The current directory without drive and leading backslash ("WORK\PLANS").
extern char CurrentDosDirectory[DosDirectoryLimit + 1];

// A DOS path taken apart. Directory is absolute and upper case: "" for the
// root, else "\WORK\PLANS". Name is the last part, upper case, possibly a
// pattern, empty when the path ends in a separator.
struct DosLocation {
    uint8_t Drive;
    char Directory[DosPathCapacity];
    char Name[DosPathCapacity];
};

[[nodiscard]] DosErrorCode ParseDosPath(const char* path, DosLocation& location);

// An entry as DOS sees it; only regular files and directories on the drive's
// own mount are visible.
struct EntryStatus {
    uint8_t Attributes;
    uint32_t TimeDate;
    uint32_t Size;
    uint64_t Inode;
    // Only the stored bits and the hidden bit of a leading dot are known:
    // time, size and inode are 0 and the permissions were not looked at.
    bool AttributesOnly;
};

// FileNotFound for an entry that is missing or invisible to DOS.
[[nodiscard]] DosErrorCode StatEntry(int directoryFd, const char* hostName, Drive& drive, EntryStatus& status);
// The attributes alone of an entry that its directory lists as a regular
// file, for a search that admits it or not by them (SearchAttributesOnly):
// one read of its stored bits, without the look at the file itself that
// finds its type, mount, permissions, time and size.
void StatEntryAttributes(int directoryFd, const char* hostName, Drive& drive, EntryStatus& status);
[[nodiscard]] uint32_t PackDosTime(int64_t seconds);

// Opens `hostPath` beneath `directoryFd`, never through a link, into
// another mount or above `directoryFd`: with one openat2 where the kernel has
// it (Linux 5.6 on), else one openat per component, each checked to lie on
// the mount of `directoryFd`. The way is chosen once, at the first call, from
// what the kernel answers. errno as openat2 sets it: ELOOP for a link, EXDEV
// for another mount or a way out.
[[nodiscard]] int SafeOpen(int directoryFd, const char* hostPath, int flags);
// Whether two descriptors are open on one file (device and inode).
[[nodiscard]] bool SameFile(int first, int second);
// The `length` characters at `at`, one component of a host path, as a name;
// false, with errno ENAMETOOLONG, where they do not fit.
[[nodiscard]] bool CopyComponent(const char* at, size_t length, char (&name)[HostNameCapacity]);
// Whether SafeOpen has had to do without openat2.
[[nodiscard]] bool OpensByComponents();

// Opens the directory named by a location's Directory; O_PATH unless
// `forReading`. `hostPath` receives its path below the drive root when the
// caller gives room for it.
[[nodiscard]] DosErrorCode OpenDirectory(uint8_t drive, const char* dosDirectory, bool forReading, int& fd,
                                         char* hostPath = nullptr);

// The host name in the directory open on `directoryFd` (O_PATH will do)
// whose DOS name is `dosName`, as shortnames.h names it: an upper-case valid
// 8.3 host name of that spelling; else the entry that an open search of the
// same directory listed under it; else the directory named afresh. 2 when no
// entry has the name, a retired name included; when the directory cannot
// be read, the code of the host's failure as for a directory on the way
// (errors.h: 4 for descriptors run out, 162 for an I/O error); 8 when its
// names cannot be held. One DOS name never leads to two host names.
[[nodiscard]] DosErrorCode FindHostName(int directoryFd, const char* dosName, char (&hostName)[HostNameCapacity]);

// The DOS name of a host entry of the directory open on `directoryFd`, as
// an open search of it names it, else as the directory named afresh gives
// it; false when it has none.
[[nodiscard]] bool DosNameInDirectory(int directoryFd, const char* hostName, char (&dosName)[13]);

// Every operation that removes a host entry from a directory (an erase, the
// old name of a rename) tells the naming of it once the entry is gone, so
// that its DOS name never passes to another entry during the run.
void NoteEntryRemoved(int directoryFd, const char* hostName);

// The names of its directory that an open search holds: of the search whose
// descriptor is `directoryFd`, else, when `key` is given, of one that
// searches that directory; null when none does.
struct DirectoryNames;
struct DirectoryKey;
[[nodiscard]] DirectoryNames* NamesOfSearchedDirectory(int directoryFd, const DirectoryKey* key);

// An open search remembers the host names it just returned, so that naming
// them again costs no directory scan. Both answer false when nothing fits.
[[nodiscard]] bool LookUpSearchedDirectory(uint8_t drive, const char* dosDirectory, char (&hostPath)[HostPathCapacity]);
[[nodiscard]] bool LookUpSearchedName(uint8_t drive, const char* dosDirectory, const char* dosName,
                                      char (&hostName)[HostNameCapacity]);
// The entry that an open search has just returned, named again by its DOS
// directory and name: the search's own directory descriptor, the host name,
// and the attributes and inode it found. False when no open search fits.
// The descriptor is the directory the entry was found in, wherever it has
// moved since; whether the host name still holds that inode is the caller's
// to check. Search tells the searches apart: no two opened in a run share it.
struct SearchedEntry {
    int DirectoryFd;
    uint64_t Search;
    const char* HostName;
    uint8_t Attributes;
    uint64_t Inode;
};
[[nodiscard]] bool LookUpSearchedEntry(uint8_t drive, const char* dosDirectory, const char* dosName,
                                       SearchedEntry& found);

// The entry that an open search has just returned, for an erase whose
// result comes later (erasers.h): the search's listing of it (NoListing
// where it has none), which use of that listing and the entry's index in
// it, the directory's identity, and the entry's DOS name where that name
// had a rival. Once the erase is done, ForgetErasedPlace tells the searches
// and the naming what Platform::Erase tells them at once: later searches
// that take the listing pass the entry over, the searches of the directory
// still open no longer name it, and a contested name is retired.
struct SearchedPlace {
    int Listing;
    uint32_t ListingGeneration;
    unsigned ListingIndex;
    bool KeyKnown;
    uint64_t Device;
    uint64_t Inode;
    bool Rival;
    char DosName[13];
};
[[nodiscard]] bool PlaceOfSearchedEntry(uint8_t drive, const char* dosDirectory, const char* dosName,
                                        SearchedPlace& place);
void ForgetErasedPlace(const SearchedPlace& place, const char* hostName);

// Within a run a DOS name keeps meaning the host entry that a file operation
// (open, create, rename, or an erase of a name so resolved) first found or
// made for it: the same directory, held open from then on, the same host
// name, and the same inode. Once this run has erased it or renamed it away
// the binding keeps the host name with Inode 0: the name then means whatever
// that host name holds, and never a look-alike that took its DOS name.
struct NameBinding {
    int DirectoryFd;
    const char* HostName;
    uint64_t Inode;
};

// The directory of a location, bound on first use; `fd` stays open until
// the drive table starts afresh (readable where the directory may be read).
[[nodiscard]] DosErrorCode BindDirectory(const DosLocation& location, int& fd);
// Binds the directory that a run is to keep for itself, for ReserveByFile.
[[nodiscard]] DosErrorCode ReserveDirectory(const DosLocation& location);
// Reserves the directory bound by ReserveDirectory by a write lock on the
// file `hostName` of it, just opened as `inode`, which every run opens first
// (bindings.cpp tells how), and which the kernel drops when the process
// ends, however it ends. 32 when another process holds that lock; 2 when
// the name no longer holds that inode, so that the caller opens it again;
// 0, unreserved, where no lock can be had.
[[nodiscard]] DosErrorCode ReserveByFile(const DosLocation& location, const char* hostName, uint64_t inode);
// Where the directory is reserved by a lock on one of its files: locks the
// file `hostName` of it as well, just looked at as `inode`, which is about to
// take that file's name (an exchange of the two), so that the name stays
// guarded; where it cannot be had, the run goes on as it would have.
void ReserveIncomingFile(const DosLocation& location, const char* hostName, uint64_t inode);
// After the exchange (`tookTheName`) or its failure: the lock on the file
// that holds the name now is the one kept.
void SettleIncomingFile(const DosLocation& location, bool tookTheName);
// Whether a reservation of the location's directory was tried and no lock
// of either kind could be had. Another run may then be at work there, and a
// file it is writing looks just like one left behind: CreateWrite replaces
// no file in such a directory.
[[nodiscard]] bool IsUnguarded(const DosLocation& location);
[[nodiscard]] bool LookUpBinding(const DosLocation& location, NameBinding& bound);
// Binds the location's name in its bound directory (a no-op where that
// directory is not bound).
void Bind(const DosLocation& location, const char* hostName, uint64_t inode);
// Closes every bound directory and releases the reservations.
void ForgetBindings();

// Puts /dev/null in the place of a standard descriptor (0 to 2) that the
// process was started without, so that no file this run opens can take its
// number and receive the console's lines; the DOS handle stays closed and
// answers 6, as before.
void HoldClosedStandardHandles();

// What the program changes itself reaches the open searches at once, as if
// each status were found at the moment its entry is returned: the erased
// entry that a search has just returned is passed over by every later
// search of its directory; after any other change (another erase, a rename,
// a new file) the open searches find the statuses of their remaining
// entries afresh.
void ForgetErasedEntry(uint8_t drive, const char* dosDirectory, const char* dosName);
void ForgetListedStatuses();

// Forget every remembered host name and retired DOS name and close every
// open search, for a fresh start of the drive table.
void CloseAllSearches();
void ForgetResolvedDirectories();
// Where the current directory ("WORK\PLANS") lies below the drive root on
// the host, and the directory itself, open on `fd` (O_PATH), which this
// takes over: its DOS name always leads back to that very directory, even
// should its host path come to name another one.
void RememberCurrentDirectory(const char* dosDirectory, const char* hostPath, int fd);

// Waits until `fd` is ready for `events` (poll's bits) or a break arrives,
// or, where `milliseconds` is not -1, that time has passed, without the race
// of a break that lands just before the wait; after a break it does not
// wait at all. False only when a break came and the descriptor is not ready
// at once.
[[nodiscard]] bool WaitUntilReady(int fd, short events, int milliseconds = -1);
// After a break, what is still to be written to standard output (and the
// lines on standard error that follow it) gets a short while to be taken,
// so that a reader that is only slow still gets every line, and one that
// stalled holds the end for no longer than that; what it has not taken
// then is given up. The milliseconds left of that while, which begins at
// the first ask after the break; 0 once it has passed. Any thread may ask.
constexpr int OutputGraceAfterBreak = 1000;
[[nodiscard]] int OutputGraceLeft();
// After a break: waits, within that while, until `fd` has room; false when
// the while passed first.
[[nodiscard]] bool AwaitRoomAfterBreak(int fd);
// The LF bytes in `count` bytes.
[[nodiscard]] uint32_t CountLineEnds(const char* bytes, size_t count);
// Whether the program holds the break hooks (TakeOverHooks has run, and
// GiveBackHooks not yet).
[[nodiscard]] bool BreakHooksTaken();

// Removes the entry `hostName` of the directory open on `directoryFd` only
// if, at the moment of removal, it is a regular file that DOS does not see
// as read-only and, where `expectedInode` is not 0, is that inode; else
// leaves it under its name: 5 for a read-only file or a directory, 2 when
// the name no longer holds the file expected (or any file DOS can see).
// The entry is first renamed aside within its directory, to a name that
// IsEraseAsideName recognises, checked there, then unlinked or renamed back.
[[nodiscard]] DosErrorCode RemoveCheckedEntry(int directoryFd, const char* hostName, Drive& drive,
                                              uint64_t expectedInode);
// What RemoveCheckedEntry would answer now, changing nothing: the checks of
// the entry itself, whether the host keeps it (an immutable or append-only
// file or directory: 5), and whether this process may remove a name of the
// directory (write and search permission, a sticky directory's owners, a
// read-only mount).
[[nodiscard]] DosErrorCode CheckRemovableEntry(int directoryFd, const char* hostName, Drive& drive,
                                               uint64_t expectedInode);
// Settles what RemoveCheckedEntry keeps between calls, so that it may then
// run on several threads at once; called before they start.
void PrepareCheckedRemovals();
// While `nothing`, RestoreLeftAside puts nothing back: the run changes
// nothing on the disk (a dry run). A new start of the drive table clears it.
void ChangeNothingOnTheDisk(bool nothing);
// The aside name under which the process `process` of this boot of this
// machine would hold `hostName` for its erase.
void AsideNameOfProcess(const char* hostName, int process, char (&aside)[HostNameCapacity]);
// Whether a host name is one that RemoveCheckedEntry holds a file under for
// a moment (or was left under by a crash); DOS never sees such a name.
[[nodiscard]] bool IsEraseAsideName(const char* hostName);
// Puts each entry of a directory's listing (getdents records) that a killed
// run left under an aside name back under the name it had, where that name
// is free, never replacing anything, and only once the run that made it has
// ended (remove.cpp tells how that is judged); it never waits. True when any
// came back or went meanwhile, so that the listing is out of date.
[[nodiscard]] bool RestoreLeftAside(int directoryFd, const char* records, size_t length);

// The name the program was started under, for the lines it writes on
// standard error.
extern const char* HostProgramName;
// Clears the progress line where one is shown (progress.cpp), before other
// output reaches the terminal.
void ClearProgress();
// `text`, a host name or path, as it may stand in a line of the program's
// own: a backslash and each control character written as ls -b writes them
// (\\, \n, \t, \x1b), so that no name can end a line or start a false
// one. Cut to fit `capacity`, always ended.
void EscapeForALine(const char* text, char* escaped, size_t capacity);
// Writes one line of the program's own on standard error, after clearing
// the progress line: the parts in turn, then a line feed, in one write
// where it fits in a thousand bytes or so.
void TellOnStandardError(const char* first, const char* second, const char* third);

// Closes a descriptor when it leaves scope.
struct ScopedFd {
    int Fd = -1;
    ScopedFd() = default;
    explicit ScopedFd(int fd) : Fd(fd) {}
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    ~ScopedFd();
    void Reset(int fd);
};

// How many workers a pool of this back end starts: the one-digit setting in
// the environment variable named `variable` (at most `most`), else one a core
// up to `byDefault`, and none on one core, where a worker would only take
// turns with the program's own thread.
unsigned WorkersWanted(const char* variable, unsigned most, unsigned byDefault);

// The cores the process may run on; 1 where the system does not say.
[[nodiscard]] unsigned CoresToRunOn();

// How many descriptors a pool may hold open: of those the process may open
// above `keptBack` (left for the walk and the program's files), one part in
// `parts`, at most `most`; none where no more than `keptBack` may be open,
// and `most` where there is no limit.
unsigned DescriptorShare(unsigned keptBack, unsigned parts, unsigned most);

// Each worker of a pool runs on a stack of the pool's own memory. Sanitizers
// need far more stack than the workers' own calls, the thread sanitizer more
// again.
#ifdef __SANITIZE_THREAD__
constexpr size_t PoolWorkerStackSize = 2048 * 1024;
#else
constexpr size_t PoolWorkerStackSize = 512 * 1024;
#endif

// A wait for another thread that is about to finish (a status being found,
// a listing being read, an erase being carried out, or, for an erase
// worker, the next job) looks first for a little while, about 70 us here,
// where the machine has cores to spare (each pool says which): a sleep and
// its wake cost about as much again, and the walk waits for each one,
// hundreds of times a run (hot, 15 cores, the small tree took a quarter less
// time with the looks). `ready` is polled with atomic loads alone; true as
// soon as it answers true.
constexpr unsigned SpinPauses = 2000;
template <typename Ready>
[[nodiscard]] bool SpinUntil(Ready ready) {
    for (unsigned i = 0; i < SpinPauses; ++i) {
        if (ready())
            return true;
        __builtin_ia32_pause();
    }
    return ready();
}

using PoolStack = char[PoolWorkerStackSize];

// The memory of a pool, its tables and its workers' stacks, is mapped where
// the pool starts, zero-filled, and never given back but by the end of the
// process: a program that starts no pool (install, a run with no workers)
// carries none of it, and one that runs under a limit of its address space
// goes on without the pool where the memory cannot be had. This is the one
// memory the back end takes at run time; the programs and the walker take
// none. Null where it cannot be had.
[[nodiscard]] void* MapPoolMemory(size_t bytes);
// Gives back memory that a pool mapped and could not use (null does nothing).
void UnmapPoolMemory(void* memory, size_t bytes);

// Starts up to `wanted` threads running `work`, thread i on stacks[i], with
// every signal blocked in them, so that a break always reaches the program's
// own thread. Answers how many started: the first that fails to start ends
// the count, and the pool then runs with those it has.
unsigned StartPoolThreads(pthread_t* threads, PoolStack* stacks, unsigned wanted, void* (*work)(void*));
