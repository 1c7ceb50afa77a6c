/*
 * Runs the text file layer on real files of the temporary drive, comparing what it reads with
 * known bytes and what it writes with the host file. Failures do not come back from the calls:
 * they stay in one pending I/O error, shared by all files, until TakeIoError returns and clears
 * it. The tests therefore take the code after each step they check, since a code left behind would
 * stop later reads and writes.
 */
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/textfile.h"
#include "dos_checks.h"
#include "temporary_drive.h"

namespace {

class TextFiles : public TemporaryDrive {
protected:
    // The pending error outlives the TextFile that caused it, so it is dropped here lest a failed
    // test pass it on to the next one.
    void TearDown() override {
        (void)TakeIoError();
        TemporaryDrive::TearDown();
    }

    // Every line of a file as the text layer reads it: ReadText into a
    // 255-character text, then ReadLineEnd, until the end of the text.
    std::vector<std::string> ReadLines(const std::string& bytes) {
        MakeFile("LINES.TXT", bytes);
        TextFile file;
        OpenText(file, "LINES.TXT");
        std::vector<std::string> lines;
        // The limit of 100 lines ends the loop even if a read stops moving forward, so such a
        // failure shows as wrong lines and not as a hang.
        while (!AtEndOfText(file) && lines.size() < 100) {
            LongText line;
            ReadText(file, line);
            ReadLineEnd(file);
            lines.emplace_back(line.Chars, line.Length);
        }
        CloseText(file);
        // Also clears the code, so one failing case does not spoil those after it.
        EXPECT_DOS(TakeIoError(), DosError::None);
        return lines;
    }
};

struct LineCase {
    const char* Shows;
    std::string Bytes;
    std::vector<std::string> Lines;
};

TEST_F(TextFiles, LinesEndAtCrAndTheTextAtCtrlZ) {
    // The literal "\x1A" "ABC" is in two pieces because a hex escape takes in all hex digits that
    // follow, and A, B and C are such digits.
    const LineCase cases[] = {
        {"an empty file has no line", "", {}},
        {"Ctrl-Z first ends the text at once", "\x1A" "ABC\r\n", {}},
        {"a last line needs no line end", "ONE\r\nTWO", {"ONE", "TWO"}},
        {"CR LF at the end gives no extra line", "ONE\r\n", {"ONE"}},
        {"CR LF then Ctrl-Z", "ONE\r\n\x1A", {"ONE"}},
        {"a lone CR ends a line", "ONE\rTWO\r", {"ONE", "TWO"}},
        {"an LF after no CR is a character", "ONE\nTWO\r\n", {"ONE\nTWO"}},
        {"CR LF LF starts a line with an LF", "ONE\r\n\nTWO\r\n", {"ONE", "\nTWO"}},
        {"Ctrl-Z inside a line ends the text", "ONE\r\nTW\x1AO\r\nTHREE\r\n", {"ONE", "TW"}},
        {"empty lines stay", "\r\n\r\nX\r\n", {"", "", "X"}},
        {"bytes above 127, tabs and blanks stay", "\xE9\t x \r\n", {"\xE9\t x "}},
    };
    for (const LineCase& c : cases)
        EXPECT_EQ(ReadLines(c.Bytes), c.Lines) << c.Shows;
}

TEST_F(TextFiles, ReadingALongLineTakesTheCapacityAndLeavesTheRest) {
    MakeFile("LONG.TXT", std::string(300, 'x') + "\r\nNEXT\r\n");
    TextFile file;
    OpenText(file, "LONG.TXT");
    CountedText<255> first;
    ReadText(file, first);
    EXPECT_EQ(first.Length, 255);
    // 45 of the 300 characters are still unread, so the next ReadText goes on in the same line;
    // only ReadLineEnd moves to the next.
    EXPECT_FALSE(AtEndOfLine(file));
    CountedText<255> rest;
    ReadText(file, rest);
    EXPECT_EQ(rest.Length, 45);
    EXPECT_TRUE(AtEndOfLine(file));
    ReadLineEnd(file);
    CountedText<10> next;
    ReadText(file, next);
    EXPECT_EQ(std::string(next.Chars, next.Length), "NEXT");
    CloseText(file);
    EXPECT_DOS(TakeIoError(), DosError::None);
}

TEST_F(TextFiles, WritingGathersBlocksAndEndsEveryLineWithCrLf) {
    TextFile file;
    CreateText(file, "OUT.TXT");
    EXPECT_DOS(TakeIoError(), DosError::None);
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        WriteText(file, "Line ");
        WriteNumber(file, i);
        WriteLineEnd(file);
        expected += "Line " + std::to_string(i) + "\r\n";
    }
    // Not yet closed: only whole 128-byte blocks have reached the file.
    EXPECT_EQ(ReadHostFile("OUT.TXT"), expected.substr(0, expected.size() / 128 * 128));
    CloseText(file);
    EXPECT_DOS(TakeIoError(), DosError::None);
    EXPECT_EQ(ReadHostFile("OUT.TXT"), expected);
}

TEST_F(TextFiles, NumbersAreSignedDecimalsWithNothingAround) {
    const struct {
        int64_t Number;
        const char* Text;
    } cases[] = {{0, "0"}, {7, "7"}, {-1, "-1"}, {20480, "20480"}, {INT64_MAX, "9223372036854775807"},
                 {INT64_MIN, "-9223372036854775808"}};
    TextFile file;
    CreateText(file, "NUMBERS.TXT");
    std::string expected;
    for (const auto& c : cases) {
        WriteNumber(file, c.Number);
        WriteLineEnd(file);
        expected += std::string(c.Text) + "\r\n";
    }
    CloseText(file);
    EXPECT_EQ(ReadHostFile("NUMBERS.TXT"), expected);
}

TEST_F(TextFiles, APendingErrorStopsReadingAndWritingUntilTaken) {
    MakeFile("IN.TXT", "DATA\r\n");
    TextFile missing;
    OpenText(missing, "NOFILE.TXT");
    EXPECT_TRUE(IoErrorPending());

    TextFile in;
    OpenText(in, "IN.TXT");
    // Opening still ran and did not replace the pending code.
    EXPECT_FALSE(AtEndOfText(in));
    // Filled beforehand to show that a stopped read still empties its text.
    LongText line = MakeText<255>("untouched");
    ReadText(in, line);
    EXPECT_EQ(line.Length, 0);

    TextFile out;
    CreateText(out, "OUT.TXT");
    WriteText(out, "LOST");
    WriteLineEnd(out);
    CloseText(out);
    // The code is still that of NOFILE.TXT, the first failure; the calls on the other files
    // neither replaced nor cleared it.
    EXPECT_DOS(TakeIoError(), DosError::FileNotFound);
    EXPECT_EQ(ReadHostFile("OUT.TXT"), "");

    // With the code taken, reading works again and starts at the first character, so the stopped
    // read used up nothing.
    ReadText(in, line);
    EXPECT_EQ(std::string(line.Chars, line.Length), "DATA");
    CloseText(in);
    EXPECT_DOS(TakeIoError(), DosError::None);
}

TEST_F(TextFiles, MisusedFilesGiveTheTextLayerCodes) {
    TextFile closed = {};
    WriteText(closed, "X");
    // Taken before CloseText, so that the second code is known to come from the close itself.
    EXPECT_DOS(TakeIoError(), DosError::FileNotOpen);
    CloseText(closed);
    EXPECT_DOS(TakeIoError(), DosError::FileNotOpen);

    MakeFile("IN.TXT", "DATA");
    TextFile in;
    OpenText(in, "IN.TXT");
    WriteText(in, "X");
    EXPECT_DOS(TakeIoError(), DosError::FileNotOpenForOutput);
    CloseText(in);

    TextFile out;
    CreateText(out, "OUT.TXT");
    (void)AtEndOfText(out);
    // An error from closing IN.TXT or creating OUT.TXT would show up here, as neither was checked
    // on its own.
    EXPECT_DOS(TakeIoError(), DosError::FileNotOpenForInput);
    CloseText(out);
    EXPECT_DOS(TakeIoError(), DosError::None);
}

}  // namespace
