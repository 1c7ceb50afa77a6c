// Reading user.DOSATTRIB: the values that a real smbd wrote, records of
// every version made by hand and read back through smbd, the text form, and
// values that are cut short or broken.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/linux/attributes.h"

namespace {

using namespace std::string_literals;

// Takes two digits at a time, so "1100" becomes the bytes 0x11 and 0x00. A lone last digit is
// dropped, an empty string gives no bytes, and a pair such as "zz" makes std::stoi throw.
std::string Hex(const char* digits) {
    std::string bytes;
    for (const char* at = digits; at[0] != '\0' && at[1] != '\0'; at += 2)
        bytes += static_cast<char>(std::stoi(std::string(at, 2), nullptr, 16));
    return bytes;
}

// The size goes along with the pointer because the values hold zero bytes: a record as smbd writes
// it starts with two of them, and a length taken up to the first zero would be 0.
StoredAttributes Parse(const std::string& value) {
    return ParseStoredAttributes(reinterpret_cast<const uint8_t*>(value.data()), value.size());
}

// One row of a table; Shows names it in a failure message. Bits is compared only where Readable is
// true, so the 0 in the rows of broken values is a filler and not an expectation.
struct ValueCase {
    const char* Shows;
    std::string Value;
    bool Readable;
    uint8_t Bits;
};

// What smbd 4.17 wrote after smbclient's put, mkdir and setmode.
const ValueCase WrittenBySamba[] = {
    {"setmode +r on a file", Hex("0000050005000000110000000100000073fef9d78292dd01"), true, 0x01},
    {"setmode +h on a file", Hex("00000500050000001100000002000000e9cf457e8b92dd01"), true, 0x02},
    {"setmode +s on a file", Hex("00000500050000001100000004000000e9cf457e8b92dd01"), true, 0x04},
    {"setmode +h on a directory", Hex("00000500050000001100000012000000e9cf457e8b92dd01"), true, 0x12},
    {"setmode +s on a directory", Hex("00000500050000001100000014000000eb5a467e8b92dd01"), true, 0x14},
    {"a file put by a client", Hex("00000500050000001100000020000000a497a6878b92dd01"), true, 0x20},
    {"a directory made by a client", Hex("00000500050000001100000010000000311a9a878b92dd01"), true, 0x10},
    {"setmode -a: no attributes at all", Hex("0000050005000000110000000000000089109a878b92dd01"), true, 0x00},
};

// Made from the record layout; smbd shows each of them with these bits.
const ValueCase OtherVersions[] = {
    {"version 1",
     Hex("0000010001000000210000000000000000000000000000000000000000000000e9cf457e8b92dd010000000000000000"), true,
     0x21},
    {"version 2, with its name",
     Hex("000002000200000000000000230000000000000000000000000000000000000000000000e9cf457e8b92dd01000000000000000000"
         "0000000000000000"),
     true, 0x23},
    {"version 3",
     Hex("000003000300000011000000250000000000000000000000000000000000000000000000e9cf457e8b92dd010000000000000000"),
     true, 0x25},
    {"version 4", Hex("000004000400000011000000270000000000000000000000e9cf457e8b92dd01"), true, 0x27},
    {"version 5", Hex("00000500050000001100000026000000e9cf457e8b92dd01"), true, 0x26},
    {"version 1 after the text of its bits",
     Hex("307832310000010001000000210000000000000000000000000000000000000000000000e9cf457e8b92dd010000000000000000"),
     true, 0x21},
    {"version 3 after a four-byte text: no padding before the version",
     Hex("307836000300030011000000060000000000000000000000000000000000000000000000e9cf457e8b92dd010000000000000000"),
     true, 0x06},
    {"the record, not the text before it, holds the bits",
     Hex("30783230000003000300000011000000010000000000000000000000000000000000000000000000e9cf457e8b92dd01000000000"
         "0000000"),
     true, 0x01},
    {"the attribute word counts even where the flags leave it out",
     Hex("00000500050000001000000001000000e9cf457e8b92dd01"), true, 0x01},
    {"bytes after the record are ignored", Hex("00000500050000001100000002000000e9cf457e8b92dd016a756e6b"), true,
     0x02},
    {"version 2 whose name runs to the end",
     Hex("000002000200000000000000230000000000000000000000000000000000000000000000e9cf457e8b92dd01000000000000000000"
         "00000000000000616263"),
     true, 0x23},
};

// The s suffix keeps a written \0 as part of the value: "0x23\0"s is five bytes long, while a
// plain literal would end at the zero. Of "0x122" only the low byte counts: 0x122 & 0xFF = 0x22.
const ValueCase TextForms[] = {
    {"text with a terminating zero", "0x23\0"s, true, 0x23},
    {"text without one", "0x22"s, true, 0x22},
    {"upper-case X", "0X21\0"s, true, 0x21},
    {"upper-case digits", "0x2A"s, true, 0x2A},
    {"lower-case digits", "0x2a"s, true, 0x2A},
    {"leading zeros", "0x00000021\0"s, true, 0x21},
    {"bits above the DOS byte", "0x122\0"s, true, 0x22},
    {"no attributes", "0x0"s, true, 0x00},
};

// Several rows lie one step beyond a readable one and so fix the limit: one terminating zero is
// accepted but not two, 0x100000000 is the first number past 32 bits, and the single byte 0x22 is
// not the text "0x22".
const ValueCase Unreadable[] = {
    {"an empty value", ""s, false, 0},
    {"a zero byte alone", "\0"s, false, 0},
    {"0x without digits", "0x"s, false, 0},
    {"0x without digits, terminated", "0x\0"s, false, 0},
    {"digits without 0x", "23\0"s, false, 0},
    {"a blank before", " 0x21\0"s, false, 0},
    {"a blank after", "0x22 "s, false, 0},
    {"a sign", "-0x1\0"s, false, 0},
    {"a word", "hidden"s, false, 0},
    {"a letter that is no digit", "0x2g"s, false, 0},
    {"more than 32 bits", "0x100000000"s, false, 0},
    {"one byte, as setfattr -v 0x22 stores it", "\x22"s, false, 0},
    {"text, then a stray byte", "0x22\0\0"s, false, 0},
    {"text and a record without its terminating zero", "0x01\x05\0"s, false, 0},
    {"version 0", Hex("00000000000000001100000001000000e9cf457e8b92dd01"), false, 0},
    {"an unknown version", Hex("00000900090000001100000001000000e9cf457e8b92dd01"), false, 0},
    {"the version of the text form", Hex("0000ffffffff000001000000"), false, 0},
    {"two different versions", Hex("00000500040000001100000001000000e9cf457e8b92dd01"), false, 0},
    {"version 5 one byte short", Hex("00000500050000001100000001000000e9cf457e8b92dd"), false, 0},
    {"version 3 cut inside its sizes", Hex("0000030003000000110000000100000000000000"), false, 0},
    {"version 2 without its name",
     Hex("000002000200000000000000230000000000000000000000000000000000000000000000e9cf457e8b92dd01000000000000000000"
         "00000000000000"),
     false, 0},
};

// Goes through the whole table even after a row has failed, as EXPECT records the failure and
// continues. The count is passed separately because the arrays arrive here as bare pointers.
void ExpectReadings(const char* table, const ValueCase* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const ValueCase& c = cases[i];
        StoredAttributes read = Parse(c.Value);
        EXPECT_EQ(read.Readable, c.Readable) << table << ": " << c.Shows;
        if (c.Readable) {
            EXPECT_EQ(read.Bits, c.Bits) << table << ": " << c.Shows;
        }
    }
}

TEST(StoredAttributes, WhatSambaWritesReadsAsSambaShowsIt) {
    ExpectReadings("written by smbd", WrittenBySamba, std::size(WrittenBySamba));
}

TEST(StoredAttributes, EveryVersionOfTheRecordIsRead) {
    ExpectReadings("versions", OtherVersions, std::size(OtherVersions));
}

TEST(StoredAttributes, TheTextFormIsRead) {
    ExpectReadings("text", TextForms, std::size(TextForms));
}

TEST(StoredAttributes, BrokenValuesAreUnreadable) {
    ExpectReadings("broken", Unreadable, std::size(Unreadable));
}

// Cuts each record to every length from 0 to one byte less than its own, so a 24-byte record from
// smbd gives 24 values. The full length is left out, since that one is readable. No prefix may
// pass as a shorter record or as text.
TEST(StoredAttributes, EveryRecordCutShortIsUnreadable) {
    std::vector<std::string> records;
    for (const ValueCase& c : WrittenBySamba)
        records.push_back(c.Value);
    // The first five rows, versions 1 to 5, are records with nothing around them, so their place
    // in the table matters here. Some later rows stay readable when cut: the one with bytes after
    // its record loses only those, and the first five bytes of the one with text before version 1
    // are "0x21" and its zero, a whole text value.
    for (size_t i = 0; i < 5; ++i)
        records.push_back(OtherVersions[i].Value);
    for (const std::string& record : records)
        for (size_t length = 0; length < record.size(); ++length)
            EXPECT_FALSE(Parse(record.substr(0, length)).Readable) << length << " bytes of " << record.size();
}

}  // namespace
