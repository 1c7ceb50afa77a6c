// The part of vosker's work on Linux that no read-ahead can take off the
// program's thread: for every file it erases, the checked removal (rename
// aside within the directory the search holds open, check, unlink). With
// --unlink, a plain unlink of the same files instead, which is all that find
// does for each.
//
// Walks the current drive as the programs find it (DOS_DRIVE_C), picks the
// files that vosker erases (*.BAK, neither hidden, system nor read-only)
// directory by directory without timing that, times only the calls above,
// file by file, and prints how many files went and the seconds the calls
// took. Run it on a
// copy: it erases what it times.
//
// Usage: erase_floor [--unlink]
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dos/linux/drives.h"
#include "dos/linux/remove.h"
#include "dos/linux/drivetable.h"
#include "dos/linux/entries.h"
#include "dos/linux/safeopen.h"

namespace {

bool PlainUnlink = false;
double Spent = 0;
unsigned long Erased = 0;

bool IsBackupName(const char* name) {
    size_t length = strlen(name);
    return length > 4 && strcasecmp(name + length - 4, ".bak") == 0;
}

std::string JoinHostPath(const std::string& directory, const char* name) {
    return directory == "." ? std::string(name) : directory + "/" + name;
}

double Seconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The calls that vosker's thread makes to erase one file it has found.
bool EraseTimed(Drive& drive, int fd, const char* name) {
    double start = Seconds();
    bool gone;
    if (PlainUnlink) {
        gone = unlinkat(fd, name, 0) == 0;
    } else {
        gone = RemoveCheckedEntry(fd, name, drive, 0) == DosError::None;
    }
    Spent += Seconds() - start;
    return gone;
}

// Lists and classifies one directory, as the read-ahead has done by the
// time the walk reaches it, erases its backups, then goes down into its
// sub-directories in the order they are listed.
void Walk(Drive& drive, const std::string& hostPath) {
    int fd = SafeOpen(drive.RootFd, hostPath.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return;
    std::vector<std::string> backups;
    std::vector<std::string> subdirectories;
    alignas(8) static char records[65536];
    for (;;) {
        ssize_t length = getdents64(fd, records, sizeof records);
        if (length <= 0)
            break;
        for (ssize_t at = 0; at < length;) {
            const struct dirent64* record = reinterpret_cast<const struct dirent64*>(records + at);
            at += record->d_reclen;
            if (strcmp(record->d_name, ".") == 0 || strcmp(record->d_name, "..") == 0)
                continue;
            EntryStatus status;
            if (StatEntry(fd, record->d_name, drive, status) != DosError::None)
                continue;
            // vosker erases hidden and system backups too; only read-only
            // ones stay.
            constexpr uint8_t Kept = Attribute::ReadOnly;
            if (status.Attributes & Attribute::Directory)
                subdirectories.push_back(JoinHostPath(hostPath, record->d_name));
            else if (IsBackupName(record->d_name) && (status.Attributes & Kept) == 0)
                backups.push_back(record->d_name);
        }
    }
    for (const std::string& name : backups)
        Erased += EraseTimed(drive, fd, name.c_str()) ? 1 : 0;
    close(fd);
    for (const std::string& subdirectory : subdirectories)
        Walk(drive, subdirectory);
}

}  // namespace

int main(int argc, char** argv) {
    PlainUnlink = argc > 1 && strcmp(argv[1], "--unlink") == 0;
    char problem[256];
    if (!StartLinuxDrives(problem, sizeof problem)) {
        fprintf(stderr, "erase_floor: %s\n", problem);
        return 3;
    }
    Walk(Drives[CurrentDriveIndex], ".");
    printf("%lu %.6f\n", Erased, Spent);
    return 0;
}
