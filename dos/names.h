// DOS name rules that a back end without DOS underneath needs: which names
// are valid 8.3 names, their DOS spelling, and DOS wildcard matching.
//
// Matching follows DOS: a pattern is laid out in the 11 characters of an FCB
// name (8 for the name, 3 for the extension, blank-filled); "*" fills the
// rest of its field with "?", and "?" matches any character or the blank
// after the end of a field. So "*.*" matches every name, names without an
// extension included, and "*" only names without one. Case is ignored for
// the letters a to z; other bytes compare as they stand.
#pragma once

#include <stdint.h>

[[nodiscard]] char DosUpper(char c);
[[nodiscard]] bool IsDosNameChar(char c);
// 1 to 8 name characters, optionally a dot and 1 to 3 extension characters.
[[nodiscard]] bool IsValidShortName(const char* name, unsigned length);

struct FcbName {
    char Chars[11];
};

[[nodiscard]] FcbName PatternToFcb(const char* pattern, unsigned length);
// A name as DOS keeps it in a directory; "." and ".." stand in the name field.
[[nodiscard]] FcbName NameToFcb(const char* name, unsigned length);
[[nodiscard]] bool FcbMatches(const FcbName& pattern, const FcbName& name);
// Whether the name matches the pattern, as FcbMatches of its NameToFcb says;
// where the pattern takes any name field (as "*.BAK"), the extension alone
// is laid out and compared, as a search of every entry of a directory needs.
[[nodiscard]] bool NameMatches(const FcbName& pattern, const char* name, unsigned length);
[[nodiscard]] bool WildcardMatches(const char* pattern, unsigned patternLength, const char* name, unsigned nameLength);
