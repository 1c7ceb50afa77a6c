#include "dos/textfile.h"

#include "dos/program.h"

namespace {

constexpr uint8_t CarriageReturn = 0x0D;
constexpr uint8_t LineFeed = 0x0A;
constexpr uint8_t CtrlZ = 0x1A;

// Handles 0 to 4 are the ones DOS opens for every process; closing a text
// file on one of them only hands over its buffer.
constexpr uint16_t LastStandardHandle = 4;

bool ReadyFor(TextFile& file, TextMode mode) {
    if (IoErrorPending())
        return false;
    if (file.Mode == mode)
        return true;
    if (file.Mode == TextMode::Closed)
        RecordIoError(DosError::FileNotOpen);
    else
        RecordIoError(mode == TextMode::Input ? DosError::FileNotOpenForInput : DosError::FileNotOpenForOutput);
    return false;
}

// Looks at the next byte without taking it; false at the end of the data or
// when reading failed.
bool PeekByte(TextFile& file, uint8_t& byte) {
    if (file.Position == file.End) {
        uint16_t done = 0;
        DosErrorCode code = ReadBytes(file.Handle, file.Buffer, TextBufferSize, done);
        file.Position = 0;
        file.End = 0;
        if (code != DosError::None) {
            RecordIoError(code);
            return false;
        }
        file.End = done;
        if (done == 0)
            return false;
    }
    byte = file.Buffer[file.Position];
    return true;
}

bool EndsLine(uint8_t byte) {
    return byte == CarriageReturn || byte == CtrlZ;
}

// The end-of-text and end-of-line tests: the end of the data, a Ctrl-Z, and
// for a line also a CR. False while an error is pending.
bool NextIsAnEnd(TextFile& file, bool orLineEnd) {
    if (!ReadyFor(file, TextMode::Input))
        return false;
    uint8_t byte = 0;
    if (!PeekByte(file, byte))
        return !IoErrorPending();
    return byte == CtrlZ || (orLineEnd && byte == CarriageReturn);
}

// The buffered bytes count as handed over before DOS is called, so that a
// break that ends the program during the write cannot hand them over again
// on the way out.
void Flush(TextFile& file) {
    uint16_t length = file.End;
    file.End = 0;
    if (length == 0)
        return;
    if (file.WriteFailed) {
        RecordIoError(DosError::DiskWriteError);
        return;
    }
    uint16_t done = 0;
    DosErrorCode code = WriteBytes(file.Handle, file.Buffer, length, done);
    if (code == DosError::None && done < length)
        code = DosError::DiskWriteError;
    if (code != DosError::None) {
        // Whatever came next would land behind a gap or a torn line.
        file.WriteFailed = true;
        RecordIoError(code);
    }
}

void WriteChars(TextFile& file, const char* chars, unsigned length) {
    // A line end counts as written even where a pending error drops it:
    // the program wrote the line, and it did not reach DOS.
    if (file.Mode == TextMode::Output)
        for (unsigned i = 0; i < length; ++i)
            file.LineEnds += chars[i] == '\n' ? 1 : 0;
    if (!ReadyFor(file, TextMode::Output))
        return;
    for (unsigned i = 0; i < length; ++i) {
        if (file.End == TextBufferSize)
            Flush(file);
        file.Buffer[file.End++] = static_cast<uint8_t>(chars[i]);
    }
}

using HandleOpener = DosErrorCode (*)(TextRef name, uint16_t& handle);

// Opens or creates a file by name for `file`; a failure leaves it closed and
// its code pending.
void AttachOpened(TextFile& file, TextRef name, HandleOpener open, TextMode mode);

}  // namespace

void AttachText(TextFile& file, uint16_t handle, TextMode mode) {
    file.Handle = handle;
    file.Mode = mode;
    file.IsDevice = IsCharDevice(handle);
    file.WriteFailed = false;
    file.Position = 0;
    file.End = 0;
    file.LineEnds = 0;
}

void OpenText(TextFile& file, TextRef name) {
    AttachOpened(file, name, OpenRead, TextMode::Input);
}

void CreateText(TextFile& file, TextRef name) {
    AttachOpened(file, name, CreateWrite, TextMode::Output);
}

void FlushText(TextFile& file) {
    if (file.Mode == TextMode::Output)
        Flush(file);
}

uint32_t LinesNotTaken(TextFile& file) {
    if (file.Mode != TextMode::Output)
        return 0;
    Flush(file);
    uint32_t taken = LineEndsTaken(file.Handle, file.LineEnds);
    return taken < file.LineEnds ? file.LineEnds - taken : 0;
}

void CloseText(TextFile& file) {
    if (file.Mode == TextMode::Closed) {
        RecordIoError(DosError::FileNotOpen);
        return;
    }
    if (file.Mode == TextMode::Output)
        Flush(file);
    file.Mode = TextMode::Closed;
    if (file.Handle > LastStandardHandle) {
        DosErrorCode code = CloseFile(file.Handle);
        if (code != DosError::None)
            RecordIoError(code);
    }
}

namespace {

void AttachOpened(TextFile& file, TextRef name, HandleOpener open, TextMode mode) {
    file.Mode = TextMode::Closed;
    uint16_t handle = 0;
    DosErrorCode code = open(name, handle);
    if (code != DosError::None)
        RecordIoError(code);
    else
        AttachText(file, handle, mode);
}

}  // namespace

bool AtEndOfText(TextFile& file) {
    return NextIsAnEnd(file, false);
}

bool AtEndOfLine(TextFile& file) {
    return NextIsAnEnd(file, true);
}

void ReadChars(TextFile& file, char* chars, unsigned capacity, uint8_t& length) {
    length = 0;
    if (!ReadyFor(file, TextMode::Input))
        return;
    uint8_t byte = 0;
    while (length < capacity && PeekByte(file, byte) && !EndsLine(byte)) {
        chars[length++] = static_cast<char>(byte);
        ++file.Position;
    }
}

void ReadLineEnd(TextFile& file) {
    if (!ReadyFor(file, TextMode::Input))
        return;
    uint8_t byte = 0;
    while (PeekByte(file, byte) && !EndsLine(byte))
        ++file.Position;
    if (IoErrorPending() || file.Position == file.End || byte != CarriageReturn)
        return;
    ++file.Position;
    if (PeekByte(file, byte) && byte == LineFeed)
        ++file.Position;
}

void WriteText(TextFile& file, TextRef text) {
    WriteChars(file, text.Chars, text.Length);
}

void WriteNumber(TextFile& file, int64_t number) {
    char digits[20];
    unsigned count = 0;
    // Work on the magnitude as unsigned so that the most negative value has one.
    uint64_t magnitude = number < 0 ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
    do {
        digits[sizeof digits - 1 - count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (number < 0)
        WriteChars(file, "-", 1);
    WriteChars(file, digits + sizeof digits - count, count);
}

void WriteLineEnd(TextFile& file) {
    WriteChars(file, "\r\n", 2);
    if (file.IsDevice && file.Mode == TextMode::Output)
        Flush(file);
    // Between lines, so that a line once begun is buffered whole.
    CheckBreak();
}
