// Counted texts: a length byte and at most 255 single-byte characters.
//
// A CountedText owns its characters and has a fixed capacity chosen by its
// type. Storing a longer text keeps the first characters that fit; joining
// never writes past the capacity. Texts compare byte by byte, with no
// code-page conversion. A TextRef is a borrowed view that lets one procedure
// take texts of any capacity, and string literals, alike; it must not
// outlive the characters it points at.
#pragma once

#include <stdint.h>

constexpr unsigned MaxTextLength = 255;

template <unsigned Capacity>
struct CountedText {
    static_assert(Capacity >= 1 && Capacity <= MaxTextLength,
                  "a counted text holds 1 to 255 characters");
    uint8_t Length;
    char Chars[Capacity];
};

// A DOS path (drive, directories, name); names handed to DOS are cut to this.
constexpr unsigned PathCapacity = 79;
using PathString = CountedText<PathCapacity>;
using LongText = CountedText<MaxTextLength>;

struct TextRef {
    const char* Chars;
    unsigned Length;

    constexpr TextRef() : Chars(""), Length(0) {}
    constexpr TextRef(const char* chars, unsigned length) : Chars(chars), Length(length) {}
    template <unsigned N>
    constexpr TextRef(const char (&literal)[N]) : Chars(literal), Length(N - 1) {}
    template <unsigned Capacity>
    constexpr TextRef(const CountedText<Capacity>& text) : Chars(text.Chars), Length(text.Length) {}
};

template <unsigned Capacity>
constexpr unsigned CapacityOf(const CountedText<Capacity>&) {
    return Capacity;
}

// Appends as much of `from` as fits; answers whether all of it did.
template <unsigned Capacity>
bool Append(CountedText<Capacity>& to, TextRef from) {
    unsigned room = Capacity - to.Length;
    unsigned taken = from.Length < room ? from.Length : room;
    for (unsigned i = 0; i < taken; ++i)
        to.Chars[to.Length + i] = from.Chars[i];
    to.Length = static_cast<uint8_t>(to.Length + taken);
    return taken == from.Length;
}

template <unsigned Capacity>
bool AppendChar(CountedText<Capacity>& to, char c) {
    return Append(to, TextRef(&c, 1));
}

// Stores `from`, keeping its first characters when it is longer than the
// capacity; answers whether it fitted whole.
template <unsigned Capacity>
bool Assign(CountedText<Capacity>& to, TextRef from) {
    to.Length = 0;
    return Append(to, from);
}

template <unsigned Capacity>
CountedText<Capacity> MakeText(TextRef from) {
    CountedText<Capacity> text;
    Assign(text, from);
    return text;
}

// Joins up to three texts into a path; false when the result would not fit,
// so that a caller never goes on with a shortened path.
[[nodiscard]] bool JoinPath(PathString& to, TextRef first, TextRef second, TextRef third = TextRef());

// `number` in decimal, without blanks or leading zeros, as the programs
// write counts: the digits go into `digits`, most significant first, and
// their count is the answer.
[[nodiscard]] unsigned DecimalDigits(uint32_t number, char (&digits)[10]);

[[nodiscard]] bool TextEqual(TextRef a, TextRef b);
[[nodiscard]] bool TextStartsWith(TextRef text, TextRef prefix);
