#include "dos/names.h"

namespace {

constexpr unsigned NameField = 8;
constexpr unsigned ExtensionField = 3;

bool IsDots(const char* name, unsigned length) {
    return (length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.');
}

// Copies one field of a pattern or name, starting at `from`, into `field`;
// answers where the field ended in the text (at its dot or its end).
unsigned FillField(char* field, unsigned width, const char* text, unsigned length, unsigned from) {
    unsigned used = 0;
    unsigned at = from;
    for (; at < length && text[at] != '.'; ++at) {
        if (used == width)
            continue;
        if (text[at] == '*') {
            while (used < width)
                field[used++] = '?';
            continue;
        }
        field[used++] = DosUpper(text[at]);
    }
    while (used < width)
        field[used++] = ' ';
    return at;
}

FcbName ToFcb(const char* text, unsigned length) {
    FcbName fcb;
    // Without this case the first dot would end an empty name field, and both names would come out
    // as 11 blanks.
    if (IsDots(text, length)) {
        for (unsigned i = 0; i < sizeof fcb.Chars; ++i)
            fcb.Chars[i] = i < length ? '.' : ' ';
        return fcb;
    }
    unsigned dot = FillField(fcb.Chars, NameField, text, length, 0);
    unsigned extensionStart = dot < length ? dot + 1 : length;
    FillField(fcb.Chars + NameField, ExtensionField, text, length, extensionStart);
    return fcb;
}

}  // namespace

char DosUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsDosNameChar(char c) {
    unsigned char byte = static_cast<unsigned char>(c);
    // Compared as unsigned, since a plain char may be negative for these bytes.
    if (byte > 127)
        return true;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    for (const char* allowed = "!#$%&'()-@^_`{}~"; *allowed != '\0'; ++allowed)
        if (c == *allowed)
            return true;
    return false;
}

bool IsValidShortName(const char* name, unsigned length) {
    unsigned nameLength = 0;
    while (nameLength < length && name[nameLength] != '.')
        ++nameLength;
    if (nameLength < 1 || nameLength > NameField)
        return false;
    unsigned extensionLength = nameLength < length ? length - nameLength - 1 : 0;
    if (nameLength < length && (extensionLength < 1 || extensionLength > ExtensionField))
        return false;
    // Only the first dot is passed over; a second one fails, since a dot is no name character.
    for (unsigned i = 0; i < length; ++i)
        if (i != nameLength && !IsDosNameChar(name[i]))
            return false;
    return true;
}

FcbName PatternToFcb(const char* pattern, unsigned length) {
    return ToFcb(pattern, length);
}

FcbName NameToFcb(const char* name, unsigned length) {
    return ToFcb(name, length);
}

bool FcbMatches(const FcbName& pattern, const FcbName& name) {
    for (unsigned i = 0; i < sizeof pattern.Chars; ++i)
        if (pattern.Chars[i] != '?' && pattern.Chars[i] != DosUpper(name.Chars[i]))
            return false;
    return true;
}

bool NameMatches(const FcbName& pattern, const char* name, unsigned length) {
    bool anyName = true;
    for (unsigned i = 0; i < NameField && anyName; ++i)
        anyName = pattern.Chars[i] == '?';
    if (!anyName || IsDots(name, length))
        return FcbMatches(pattern, NameToFcb(name, length));
    unsigned dot = 0;
    while (dot < length && name[dot] != '.')
        ++dot;
    FcbName laid;
    FillField(laid.Chars + NameField, ExtensionField, name, length, dot < length ? dot + 1 : length);
    for (unsigned i = NameField; i < sizeof pattern.Chars; ++i)
        if (pattern.Chars[i] != '?' && pattern.Chars[i] != laid.Chars[i])
            return false;
    return true;
}

bool WildcardMatches(const char* pattern, unsigned patternLength, const char* name, unsigned nameLength) {
    return NameMatches(PatternToFcb(pattern, patternLength), name, nameLength);
}
