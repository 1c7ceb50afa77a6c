// Texts for comparing what the programs print and write: lines ended by
// CR LF as DOS ends them, lines split and sorted for outputs whose order
// may differ, and the small tests and trims that reading a log needs.
#pragma once

#include <stdio.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

// Each line followed by CR LF.
inline std::string Crlf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// The lines of a text, split at LF (a CR before it stays).
inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The lines of a text (split at LF), sorted, for outputs whose order may differ.
inline std::vector<std::string> SortedLines(const std::string& text) {
    return Sorted(SplitLines(text));
}

inline bool StartsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

inline bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Without the white space at its end, as a batch file's echo leaves it.
inline std::string Trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

// A number put into a printf format: "F%05u.BAK".
inline std::string Numbered(const char* format, unsigned number) {
    char name[64];
    snprintf(name, sizeof name, format, number);
    return name;
}
