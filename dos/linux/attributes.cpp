// Linux back end: may use the extended-attribute system calls (getxattrat,
// fgetxattr), openat and close, and the C library's memory helpers.
#include "dos/linux/attributes.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>

namespace {

constexpr StoredAttributes Unreadable = {false, 0};

// By version: the size of the record's body and where its attribute word
// lies in it. Version 2 ends with a name of at least one byte.
constexpr size_t BodySize[] = {0, 40, 52 + 1, 44, 24, 16};
constexpr size_t AttributeOffset[] = {0, 0, 4, 4, 4, 4};
constexpr unsigned VersionCount = sizeof BodySize / sizeof BodySize[0];
static_assert(sizeof AttributeOffset / sizeof AttributeOffset[0] == VersionCount, "one offset per version");

uint32_t Little16(const uint8_t* at) {
    return static_cast<uint32_t>(at[0] | at[1] << 8);
}

uint32_t Little32(const uint8_t* at) {
    return Little16(at) | Little16(at + 2) << 16;
}

size_t AlignUp(size_t offset, size_t alignment) {
    return (offset + alignment - 1) / alignment * alignment;
}

bool ParseHexText(const uint8_t* text, size_t length, uint32_t& value) {
    if (length < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return false;
    value = 0;
    for (size_t i = 2; i < length; ++i) {
        uint8_t c = text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            return false;
        if (value > 0x0FFFFFFFu)
            return false;
        value = value << 4 | digit;
    }
    return true;
}

// getxattrat, from Linux 6.13 on, under the number that every architecture
// shares; older kernels answer ENOSYS, and a container's system-call filter
// that does not know it EPERM (which a read of a user attribute never meets
// otherwise).
constexpr long GetXattrAtCall = 464;
// Cleared once, by whichever thread meets the refusal first.
std::atomic<bool> HaveGetXattrAt{true};
// Set once no way to read an attribute is left: fgetxattr refused as well.
std::atomic<bool> NoWayToRead{false};

bool IsRefusedCall(int error) {
    return error == ENOSYS || error == EPERM;
}

struct XattrArguments {
    uint64_t Value;
    uint32_t Size;
    uint32_t Flags;
};

// Without getxattrat the entry itself is opened and read: without following
// a link (what is there may have changed since it was looked at), without
// waiting (on a device or on a lease another program holds), and without
// becoming a terminal's controlling process. A user attribute needs read
// permission on the file, as the open does, so the open refuses no one
// whom the attribute would let through.
ssize_t ReadThroughDescriptor(int directoryFd, const char* hostName, uint8_t* value, size_t size) {
    int fd = openat(directoryFd, hostName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t length = fgetxattr(fd, "user.DOSATTRIB", value, size);
    int error = errno;
    close(fd);
    if (length < 0 && IsRefusedCall(error))
        NoWayToRead.store(true, std::memory_order_relaxed);
    errno = error;
    return length;
}

// Reads an entry's attribute beside its directory descriptor: in one call
// where the kernel has getxattrat, else through a descriptor of its own.
ssize_t ReadEntryAttribute(int directoryFd, const char* hostName, uint8_t* value, size_t size) {
    if (HaveGetXattrAt.load(std::memory_order_relaxed)) {
        XattrArguments arguments = {reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(size), 0};
        long length = syscall(GetXattrAtCall, directoryFd, hostName, AT_SYMLINK_NOFOLLOW, "user.DOSATTRIB",
                              &arguments, sizeof arguments);
        if (length >= 0 || !IsRefusedCall(errno))
            return length;
        HaveGetXattrAt.store(false, std::memory_order_relaxed);
    }
    return ReadThroughDescriptor(directoryFd, hostName, value, size);
}

// The files this run created, by device and inode; written by the program's
// thread alone, read by every thread that finds attributes.
constexpr unsigned CreatedCapacity = 32;
struct CreatedFile {
    std::atomic<uint64_t> Device;
    std::atomic<uint64_t> Inode;
};
CreatedFile Created[CreatedCapacity];
std::atomic<unsigned> CreatedCount{0};

bool CreatedByThisRun(uint64_t device, uint64_t inode) {
    unsigned count = CreatedCount.load(std::memory_order_acquire);
    for (unsigned i = 0; i < count && i < CreatedCapacity; ++i)
        if (Created[i].Inode.load(std::memory_order_relaxed) == inode &&
            Created[i].Device.load(std::memory_order_relaxed) == device)
            return true;
    return false;
}

}  // namespace

StoredAttributes ParseStoredAttributes(const uint8_t* value, size_t length) {
    if (length == 0)
        return Unreadable;
    const uint8_t* textEnd = static_cast<const uint8_t*>(memchr(value, 0, length));
    uint32_t word = 0;
    if (textEnd == nullptr || textEnd + 1 == value + length) {
        size_t textLength = textEnd == nullptr ? length : static_cast<size_t>(textEnd - value);
        if (!ParseHexText(value, textLength, word))
            return Unreadable;
        return {true, static_cast<uint8_t>(word)};
    }
    size_t at = AlignUp(static_cast<size_t>(textEnd - value) + 1, 2);
    if (length < at + 4)
        return Unreadable;
    uint32_t version = Little16(value + at);
    if (version == 0 || version >= VersionCount || Little16(value + at + 2) != version)
        return Unreadable;
    at = AlignUp(at + 4, 4);
    if (length < at || length - at < BodySize[version])
        return Unreadable;
    word = Little32(value + at + AttributeOffset[version]);
    return {true, static_cast<uint8_t>(word)};
}

uint8_t StoredAttributeBits(int directoryFd, const char* hostName, Drive& drive, bool directory,
                            const EntryIdentity& identity) {
    uint8_t absent = directory ? 0 : Attribute::Archive;
    // Relaxed atomic access: the search workers classify entries too.
    if (__atomic_load_n(&drive.NoStoredAttributes, __ATOMIC_RELAXED))
        return absent;
    uint8_t value[StoredValueCapacity];
    ssize_t length = ReadEntryAttribute(directoryFd, hostName, value, sizeof value);
    if (length < 0 && errno == ENODATA)
        return absent;
    if (length < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) {
        __atomic_store_n(&drive.NoStoredAttributes, true, __ATOMIC_RELAXED);
        return absent;
    }
    StoredAttributes stored = Unreadable;
    if (length >= 0)
        stored = ParseStoredAttributes(value, static_cast<size_t>(length));
    if (!stored.Readable) {
        // What this run made itself has no attributes but those it gave.
        if (!directory && CreatedByThisRun(identity.Device, identity.Inode))
            return absent;
        return directory ? UnreadableDirectoryBits : UnreadableFileBits;
    }
    return stored.Bits & (Attribute::ReadOnly | Attribute::Hidden | Attribute::System | Attribute::Archive);
}

bool CanReadStoredAttributes(int directoryFd, Drive& drive) {
    EntryIdentity identity = {0, 0};
    (void)StoredAttributeBits(directoryFd, ".", drive, true, identity);
    return !NoWayToRead.load(std::memory_order_relaxed);
}

void NoteCreatedFile(uint64_t device, uint64_t inode) {
    if (CreatedByThisRun(device, inode))
        return;
    unsigned count = CreatedCount.load(std::memory_order_relaxed);
    // Past the table's end the oldest gives way; a run makes few files.
    CreatedFile& slot = Created[count % CreatedCapacity];
    slot.Device.store(device, std::memory_order_relaxed);
    slot.Inode.store(inode, std::memory_order_relaxed);
    CreatedCount.store(count + 1, std::memory_order_release);
}

void ForgetCreatedFile(uint64_t device, uint64_t inode) {
    unsigned count = CreatedCount.load(std::memory_order_relaxed);
    for (unsigned i = 0; i < count && i < CreatedCapacity; ++i)
        if (Created[i].Inode.load(std::memory_order_relaxed) == inode &&
            Created[i].Device.load(std::memory_order_relaxed) == device)
            Created[i].Inode.store(0, std::memory_order_relaxed);
}

void ForgetCreatedFiles() {
    CreatedCount.store(0, std::memory_order_release);
}
