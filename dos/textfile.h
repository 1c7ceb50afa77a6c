// Text files: a DOS handle with a 128-byte buffer, read and written line by
// line.
//
// Lines end with CR LF on output. On input a line ends at a CR, which is
// passed together with one LF directly after it; any other LF is an ordinary
// character. A Ctrl-Z or the end of the data ends the text: nothing behind a
// Ctrl-Z is read. Output to a character device is handed to DOS at each line
// end, or earlier whenever 128 bytes have gathered; output to a disk file in
// 128-byte blocks and when the file is closed.
//
// Every failure becomes the pending I/O error (dos.h). While one is pending,
// reading and writing do nothing and AtEndOfText answers false; opening,
// creating and closing still run. The caller owns the TextFile record and
// takes the pending error where it needs to know.
//
// A block is handed to DOS once, however a break falls. Once a write of a
// file has failed (a DOS error, or 101 for a write that DOS completed only
// in part), nothing more of that file is handed to DOS: what it buffers
// later, up to its close, is dropped with 101. A break seen during a write
// ends the program at the next line end (or the next DOS service), so that
// a line once begun is buffered whole.
#pragma once

#include <stdint.h>

#include "dos/dos.h"
#include "dos/text.h"

constexpr unsigned TextBufferSize = 128;

enum class TextMode : uint8_t { Closed, Input, Output };

struct TextFile {
    uint16_t Handle;
    TextMode Mode;
    bool IsDevice;
    bool WriteFailed;  // nothing more is handed to DOS
    // Input: bytes Buffer[Position, End) are still to be read.
    // Output: bytes Buffer[0, End) are still to be handed to DOS.
    uint16_t Position;
    uint16_t End;
    // Output: the line ends (LF bytes) written to the file, whether or not
    // they reached DOS.
    uint32_t LineEnds;
    uint8_t Buffer[TextBufferSize];
};

// Binds an open handle (standard input or output) to `file`.
void AttachText(TextFile& file, uint16_t handle, TextMode mode);
void OpenText(TextFile& file, TextRef name);
void CreateText(TextFile& file, TextRef name);
void CloseText(TextFile& file);

[[nodiscard]] bool AtEndOfText(TextFile& file);
// True in front of a CR, a Ctrl-Z or the end of the data.
[[nodiscard]] bool AtEndOfLine(TextFile& file);

// Reads characters up to, not including, the line end, at most `capacity`;
// the rest of the line stays for the next read.
void ReadChars(TextFile& file, char* chars, unsigned capacity, uint8_t& length);
template <unsigned Capacity>
void ReadText(TextFile& file, CountedText<Capacity>& text) {
    ReadChars(file, text.Chars, Capacity, text.Length);
}
// Passes the rest of the line and its line end.
void ReadLineEnd(TextFile& file);

void WriteText(TextFile& file, TextRef text);
void WriteNumber(TextFile& file, int64_t number);
void WriteLineEnd(TextFile& file);
// Hands what an output file has buffered to DOS now, as its close would.
void FlushText(TextFile& file);
// Hands what standard output has buffered to DOS and answers how many of
// the lines written to it never reached the output: those behind a write
// that failed or came up short, and, on a host, those that a reader that
// stalled did not take in the short while it gets after a break. A line
// torn at its end counts as not written.
[[nodiscard]] uint32_t LinesNotTaken(TextFile& file);
