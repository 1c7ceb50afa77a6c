/*
 * Joins, compares and formats counted texts through borrowed views, without allocating or adding a
 * terminating zero.
 */
#include "dos/text.h"

bool JoinPath(PathString& to, TextRef first, TextRef second, TextRef third) {
    // Checked before anything is stored, so a refused join leaves `to` unchanged and no append
    // below falls short.
    if (first.Length + second.Length + third.Length > PathCapacity)
        return false;
    to.Length = 0;
    Append(to, first);
    Append(to, second);
    Append(to, third);
    return true;
}

unsigned DecimalDigits(uint32_t number, char (&digits)[10]) {
    char reversed[10];
    unsigned count = 0;
    // Runs at least once, so 0 gives "0"; 407 is gathered as 7, 0, 4 and reversed below.
    do {
        reversed[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0);
    for (unsigned i = 0; i < count; ++i)
        digits[i] = reversed[count - 1 - i];
    return count;
}

bool TextEqual(TextRef a, TextRef b) {
    if (a.Length != b.Length)
        return false;
    for (unsigned i = 0; i < a.Length; ++i)
        if (a.Chars[i] != b.Chars[i])
            return false;
    return true;
}

bool TextStartsWith(TextRef text, TextRef prefix) {
    // The length test comes first, so the cut view never reaches past the text.
    return text.Length >= prefix.Length && TextEqual(TextRef(text.Chars, prefix.Length), prefix);
}
