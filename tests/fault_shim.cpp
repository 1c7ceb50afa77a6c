// A library for LD_PRELOAD that makes a program under test meet the
// filesystems it cannot be tested on here: one that keeps no locks (NFS
// refuses flock on a directory with EBADF; a lock manager that is down
// answers ENOLCK), one that takes no rename flags (EINVAL, as FUSE daemons
// without rename2 and NFS answer) or no hard links, and one that answers a
// retransmitted request with the error of its second arrival (an unlink
// that was done reports ENOENT).
//
// Each call is set by an environment variable TORQIN_SHIM_<CALL>: "E" fails
// every call with errno E, "E@K" fails only the K-th call, "~E" does the work
// and then reports errno E. Unset, the call is passed on untouched. The calls:
// FLOCK, OFD_LOCK (fcntl's record locks), RENAME_EXCHANGE (renameat2 that
// swaps two names, before it counts as one of RENAMEAT2's), RENAME_FLAGS
// (renameat2 with flags), RENAMEAT2 (every renameat2), LINKAT, UNLINKAT.
//
// TORQIN_SHIM_DISK_READS set to anything makes the calls of a thread look as
// if they had waited on a disk, as on a drive of which nothing is cached:
// getrusage reports one more block read by the thread at every call.
//
// TORQIN_SHIM_UNKNOWN_TYPES set to anything makes getdents64 give every
// record the type DT_UNKNOWN, as filesystems that keep no type in their
// directories answer (XFS without ftype, some FUSE and network ones).
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>

namespace {

struct Fault {
    bool Parsed;
    bool Set;
    bool Lies;
    int Error;
    unsigned At;  // 0: every call
    unsigned Seen;
};

Fault Flock, OfdLock, RenameExchange, RenameFlags, Renameat2, Linkat, Unlinkat;

void Parse(Fault& fault, const char* variable) {
    if (__atomic_load_n(&fault.Parsed, __ATOMIC_ACQUIRE))
        return;
    const char* text = getenv(variable);
    if (text != nullptr && *text != '\0') {
        fault.Lies = *text == '~';
        char* end = nullptr;
        fault.Error = static_cast<int>(strtol(text + (fault.Lies ? 1 : 0), &end, 10));
        fault.At = *end == '@' ? static_cast<unsigned>(strtoul(end + 1, nullptr, 10)) : 0;
        fault.Set = true;
    }
    __atomic_store_n(&fault.Parsed, true, __ATOMIC_RELEASE);
}

// Whether this call is the one to break.
bool Strikes(Fault& fault, const char* variable) {
    Parse(fault, variable);
    if (!fault.Set)
        return false;
    unsigned nth = __atomic_add_fetch(&fault.Seen, 1, __ATOMIC_RELAXED);
    return fault.At == 0 || nth == fault.At;
}

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The result of a call that `fault` breaks: no work and the error, or the
// work done and the error all the same.
int Broken(const Fault& fault, int result) {
    if (fault.Lies && result != 0)
        return result;
    errno = fault.Error;
    return -1;
}

bool IsRecordLock(int command) {
    return command == F_SETLK || command == F_SETLKW || command == F_OFD_SETLK || command == F_OFD_SETLKW;
}

int Fcntl(const char* name, int fd, int command, void* argument) {
    using Real = int (*)(int, int, ...);
    static Real real = Next<Real>(name);
    if (IsRecordLock(command) && Strikes(OfdLock, "TORQIN_SHIM_OFD_LOCK"))
        return Broken(OfdLock, OfdLock.Lies ? real(fd, command, argument) : 0);
    return real(fd, command, argument);
}

}  // namespace

extern "C" {

int flock(int fd, int operation) {
    static auto real = Next<int (*)(int, int)>("flock");
    if (Strikes(Flock, "TORQIN_SHIM_FLOCK"))
        return Broken(Flock, Flock.Lies ? real(fd, operation) : 0);
    return real(fd, operation);
}

int fcntl(int fd, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    return Fcntl("fcntl", fd, command, argument);
}

int fcntl64(int fd, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    return Fcntl("fcntl64", fd, command, argument);
}

int renameat2(int fromFd, const char* from, int toFd, const char* to, unsigned flags) {
    static auto real = Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    if ((flags & RENAME_EXCHANGE) != 0 && Strikes(RenameExchange, "TORQIN_SHIM_RENAME_EXCHANGE"))
        return Broken(RenameExchange, RenameExchange.Lies ? real(fromFd, from, toFd, to, flags) : 0);
    if (flags != 0 && Strikes(RenameFlags, "TORQIN_SHIM_RENAME_FLAGS"))
        return Broken(RenameFlags, RenameFlags.Lies ? real(fromFd, from, toFd, to, flags) : 0);
    if (Strikes(Renameat2, "TORQIN_SHIM_RENAMEAT2"))
        return Broken(Renameat2, Renameat2.Lies ? real(fromFd, from, toFd, to, flags) : 0);
    return real(fromFd, from, toFd, to, flags);
}

int linkat(int fromFd, const char* from, int toFd, const char* to, int flags) {
    static auto real = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
    if (Strikes(Linkat, "TORQIN_SHIM_LINKAT"))
        return Broken(Linkat, Linkat.Lies ? real(fromFd, from, toFd, to, flags) : 0);
    return real(fromFd, from, toFd, to, flags);
}

int unlinkat(int fd, const char* name, int flags) {
    static auto real = Next<int (*)(int, const char*, int)>("unlinkat");
    if (Strikes(Unlinkat, "TORQIN_SHIM_UNLINKAT"))
        return Broken(Unlinkat, Unlinkat.Lies ? real(fd, name, flags) : 0);
    return real(fd, name, flags);
}

int getrusage(int who, struct rusage* usage) {
    static auto real = Next<int (*)(int, struct rusage*)>("getrusage");
    static thread_local long extraBlocks = 0;
    int result = real(who, usage);
    if (result == 0 && who == RUSAGE_THREAD && getenv("TORQIN_SHIM_DISK_READS") != nullptr)
        usage->ru_inblock += ++extraBlocks;
    return result;
}

ssize_t getdents64(int fd, void* records, size_t size) {
    static auto real = Next<ssize_t (*)(int, void*, size_t)>("getdents64");
    ssize_t length = real(fd, records, size);
    if (length > 0 && getenv("TORQIN_SHIM_UNKNOWN_TYPES") != nullptr)
        for (ssize_t at = 0; at < length;) {
            struct dirent64* record = reinterpret_cast<struct dirent64*>(static_cast<char*>(records) + at);
            record->d_type = DT_UNKNOWN;
            at += record->d_reclen;
        }
    return length;
}

}  // extern "C"
