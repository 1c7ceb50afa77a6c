/*
 * Joins and compares texts by counted length; a join that does not fit leaves its target
 * unchanged.
 */
#include "dos/text.h"

bool JoinPath(PathString& to, TextRef first, TextRef second, TextRef third) {
    if (first.Length + second.Length + third.Length > PathCapacity)
        return false;
    // `second` and `third` must not view `to`, whose characters are overwritten from here on.
    to.Length = 0;
    Append(to, first);
    Append(to, second);
    Append(to, third);
    return true;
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
    // The length test comes first so that the shortened view stays inside `text`.
    return text.Length >= prefix.Length && TextEqual(TextRef(text.Chars, prefix.Length), prefix);
}
