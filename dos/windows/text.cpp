// Windows back end: may use the Win32 API's error codes; the conversions are
// its own, so that they are the same on every Windows and under Wine.
#include "dos/windows/internal.h"

namespace {

// Converts text between UTF-16 and WTF-8 one code point at a time, and turns Win32 error codes
// into DOS ones. HostToBytes joins surrogate pairs and hands each code point to Encode;
// BytesToHost and BytesToConsole go the other way through Decode and Units. An unpaired surrogate
// is kept in a three-byte form, so a host string that holds one survives the way there and back.
// Those two conversions fail on input that is malformed or does not fit, while the console one
// substitutes or stops early. No state is kept between calls.
unsigned Encode(uint32_t point, char* out) {
    if (point < 0x80) {
        out[0] = static_cast<char>(point);
        return 1;
    }
    if (point < 0x800) {
        out[0] = static_cast<char>(0xC0 | (point >> 6));
        out[1] = static_cast<char>(0x80 | (point & 0x3F));
        return 2;
    }
    if (point < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (point >> 12));
        out[1] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (point & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (point >> 18));
    out[1] = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (point & 0x3F));
    return 4;
}

// One character of WTF-8 from `bytes` (at most `count` of them): its code
// point and length, or 0 where no character begins. Overlong forms are
// refused, so that one character has one spelling.
unsigned Decode(const unsigned char* bytes, unsigned count, uint32_t& point) {
    // Read before count is looked at, so a caller must have at least one byte left.
    unsigned char lead = bytes[0];
    unsigned length;
    uint32_t least;
    if (lead < 0x80) {
        point = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, least = 0x80, point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, least = 0x800, point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, least = 0x10000, point = lead & 0x07;
    } else {
        return 0;
    }
    if (count < length)
        return 0;
    for (unsigned i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80)
            return 0;
        point = point << 6 | (bytes[i] & 0x3F);
    }
    // Refuses C0 80, which yields 0 where two bytes must yield at least 0x80. Surrogates pass
    // here; each caller deals with them itself.
    if (point < least || point > 0x10FFFF)
        return 0;
    return length;
}

unsigned Units(uint32_t point, wchar_t* out) {
    if (point < 0x10000) {
        out[0] = static_cast<wchar_t>(point);
        return 1;
    }
    // The 20 bits left are split in halves: 0x1F600 becomes 0xF600, giving D83D and DE00.
    point -= 0x10000;
    out[0] = static_cast<wchar_t>(0xD800 | (point >> 10));
    out[1] = static_cast<wchar_t>(0xDC00 | (point & 0x3FF));
    return 2;
}

}  // namespace

// On false the bytes written so far have no terminator. Even an empty host string needs room for
// one byte.
bool HostToBytes(const wchar_t* host, unsigned length, char* bytes, unsigned capacity) {
    unsigned used = 0;
    for (unsigned i = 0; i < length; ++i) {
        uint32_t point = static_cast<uint16_t>(host[i]);
        if (point >= 0xD800 && point < 0xDC00 && i + 1 < length) {
            uint32_t low = static_cast<uint16_t>(host[i + 1]);
            if (low >= 0xDC00 && low < 0xE000) {
                // The inverse of Units: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A
                // surrogate without its partner skips this and is encoded alone.
                point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        // Reserves the longest form and the terminator whatever the character needs, so even one
        // ASCII letter takes a capacity of 5.
        if (used + 4 >= capacity)
            return false;
        used += Encode(point, bytes + used);
    }
    bytes[used] = '\0';
    return true;
}

bool BytesToHost(const char* bytes, wchar_t* host, unsigned capacity) {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(bytes);
    unsigned count = 0;
    while (at[count] != 0)
        ++count;
    unsigned used = 0;
    for (unsigned i = 0; i < count;) {
        uint32_t point;
        unsigned length = Decode(at + i, count - i, point);
        // Room for a surrogate pair and the terminator is required before Units writes, since it
        // checks no bounds.
        if (length == 0 || used + 2 >= capacity)
            return false;
        // A surrogate pair spelt as two characters is not the spelling this
        // layer makes of it.
        if (point >= 0xDC00 && point < 0xE000 && used > 0 && host[used - 1] >= 0xD800 && host[used - 1] < 0xDC00)
            return false;
        used += Units(point, host + used);
        i += length;
    }
    host[used] = L'\0';
    return true;
}

// Returns the units written, without a terminator, and sets consumed to the bytes used up. That
// can be less than count when host is full or a character is cut, so the caller must offer the
// rest again.
unsigned BytesToConsole(const char* bytes, unsigned count, wchar_t* host, unsigned capacity, unsigned& consumed) {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(bytes);
    unsigned used = 0;
    unsigned i = 0;
    while (i < count && used + 2 <= capacity) {
        uint32_t point;
        unsigned length = Decode(at + i, count - i, point);
        if (length == 0) {
            // A character that the end of these bytes cuts waits for the
            // next write.
            unsigned needed = at[i] >= 0xF0 ? 4 : at[i] >= 0xE0 ? 3 : at[i] >= 0xC0 ? 2 : 0;
            // E2 82 at the end is cut, as three bytes are needed and two are there; E2 41 is
            // malformed and gives a question mark for E2 alone.
            bool cut = needed > count - i && at[i] < 0xF8;
            for (unsigned k = i + 1; cut && k < count; ++k)
                cut = (at[k] & 0xC0) == 0x80;
            if (cut)
                break;
            host[used++] = L'?';
            ++i;
            continue;
        }
        // A surrogate encoded by itself is well formed to Decode but no printable character, so
        // its three bytes become one question mark.
        if (point >= 0xD800 && point < 0xE000)
            host[used++] = L'?';
        else
            used += Units(point, host + used);
        i += length;
    }
    consumed = i;
    return used;
}

// Several Win32 codes share one DOS code, so the result cannot be mapped back.
DosErrorCode DosErrorFromWin32(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
        return DosError::FileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
        return DosError::PathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES:
        return DosError::TooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_CANNOT_MAKE:
    case ERROR_DIR_NOT_EMPTY:
        return DosError::AccessDenied;
    case ERROR_INVALID_HANDLE:
        return DosError::InvalidHandle;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return 8;
    case ERROR_NOT_SAME_DEVICE:
        return DosError::NotSameDevice;
    case ERROR_NO_MORE_FILES:
        return DosError::NoMoreFiles;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return DosError::SharingViolation;
    case ERROR_WRITE_PROTECT:
        return DosError::WriteProtected;
    case ERROR_NOT_READY:
        return DosError::DriveNotReady;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return DosError::DiskWriteError;
    case ERROR_WRITE_FAULT:
        return DosError::WriteFault;
    // ERROR_SUCCESS lands here too, so call this only after a failure.
    default:
        return DosError::GeneralFailure;
    }
}
