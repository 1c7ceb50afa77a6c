// The byte cases of the installer: an ACAD.PGP as bytes, and the exact
// bytes it must hold afterwards, or Unchanged for a refusal that leaves it
// as it was. Shared by the Linux and the DOS end-to-end tests.
#pragma once

#include <string>
#include <vector>

#include "texts.h"

// Holds the table behind the installer's byte tests: the ten lines it appends, and file contents
// before and after a run. A test writes Before, runs the installer and compares the file with
// After, or with Before again when After equals Unchanged. The expected results are built from
// Entries, so a changed entry changes them all at once. Its first line starts with "TQ,", the
// marker that makes a later run refuse.
inline const std::string Entries = Crlf({
    "TQ,TQ /N,300000,,0",
    "AH,TQ /N /AH,300000,,0",
    "LH,TQ /N /LH,300000,,0",
    "CN,TQ /N /CN,300000,,0",
    "CBP,TQ /N /CBP,300000,,0",
    "EE,TQ /N /EE,300000,,0",
    "EZ,TQ /N /EZ,300000,,0",
    "INSB,TQ /N /INSB,300000,,0",
    "EL,TQ /N /EL,300000,,0",
    "LL,TQ /N /LL,300000,,0",
});

// The same lines ended by LF alone, as a Linux editor writes them.
inline std::string LinuxLines(const std::string& crlfText) {
    std::string text;
    for (char c : crlfText)
        if (c != '\r')
            text += c;
    return text;
}

// The leading 0x01 byte keeps this mark apart from file contents: no expected file in the table
// starts with it.
inline const std::string Unchanged = "\x01unchanged";

struct ByteCase {
    const char* Shows;
    std::string Before;
    std::string After;
};

inline std::vector<ByteCase> InstallByteCases() {
    // 5 + 595 makes 600 characters, so the line spans more than two pieces of 255 bytes.
    const std::string longLine = "LONG," + std::string(595, 'x');
    // A hex escape takes in all hex digits that follow, so "\x1A" and "A,B" must stay separate
    // literals. Near the end, 254 x and an LF fill 255 bytes, which puts "TQ," at the start of the
    // next piece.
    return {
        {"an empty file", "", Entries},
        {"a Ctrl-Z first", "\x1A" "A,B\r\n", Entries},
        {"a last line without line end", "A,B\r\nC,D", "A,B\r\nC,D\r\n" + Entries},
        {"a file ending with CR LF", "A,B\r\n", "A,B\r\n" + Entries},
        {"CR LF then Ctrl-Z", "A,B\r\n\x1A", "A,B\r\n" + Entries},
        {"lines ended by a lone CR", "A\rB\r", "A\r\nB\r\n" + Entries},
        {"an LF after no CR", "A\nB\r\n", "A\nB\r\n" + Entries},
        {"CR LF followed by an LF", "A\r\n\nB\r\n", "A\r\n\nB\r\n" + Entries},
        {"a Ctrl-Z inside a line", "A\r\nB\x1A" "C\r\nTQ,X\r\n", "A\r\nB\r\n" + Entries},
        {"empty lines", "\r\n\r\n;x\r\n", "\r\n\r\n;x\r\n" + Entries},
        {"short lines are no marker", "T\r\nTQ\r\n", "T\r\nTQ\r\n" + Entries},
        {"the marker in lower case", "tq,TQ /N,300000,,0\r\n", "tq,TQ /N,300000,,0\r\n" + Entries},
        {"a blank before the marker", " TQ,X\r\n", " TQ,X\r\n" + Entries},
        {"bytes above 127, tabs and trailing blanks", "\xE9\x80,\tTAB  \r\n", "\xE9\x80,\tTAB  \r\n" + Entries},
        {"a line of 600 characters", longLine + "\r\nNEXT\r\n", longLine + "\r\nNEXT\r\n" + Entries},
        {"the marker first", "TQ,TQ /N,300000,,0\r\n", Unchanged},
        {"the marker later", "A\r\nB\r\nTQ,X", Unchanged},
        {"the marker on a long line", "TQ," + std::string(600, 'y') + "\r\n", Unchanged},
        {"the marker after an LF inside a line", "A\nTQ,X\r\n", Unchanged},
        {"an installed file with Linux line ends", "A,B\n" + LinuxLines(Entries), Unchanged},
        {"the marker after an LF at the end of a 255-byte piece", std::string(254, 'x') + "\nTQ,\r\n", Unchanged},
        {"the marker after an LF far into a long line", std::string(400, 'x') + "\nTQ,X", Unchanged},
    };
}
