// What vosker writes in a whole run, for tests that compare its output byte
// for byte.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "texts.h"

inline const std::vector<std::string>& VoskerBanner() {
    static const std::vector<std::string> banner = {
        std::string(19, ' ') + "VOSKER - BAKup file removal  Version 1.0" + std::string(20, ' '),
        std::string(18, ' ') + "Free to copy, with no warranty of any kind" + std::string(19, ' '),
        "",
        "To be distributed with the TORQIN! package",
        "ALL *.BAK files will be deleted.",
        "Press <ENTER> to proceed, CTRL^Break to stop.",
    };
    return banner;
}

// The whole dialogue of a run that erased `erased`, in that order.
inline std::string VoskerDialogue(const std::vector<std::string>& erased, const std::string& totals) {
    std::vector<std::string> lines = VoskerBanner();
    lines.insert(lines.end(), {"", "Searching for BAK files", ""});
    for (const std::string& path : erased)
        lines.push_back("Erasing " + path);
    lines.insert(lines.end(), {"", totals});
    return Crlf(lines);
}

// `paths` in the order in which `output` lists them; one it does not list
// comes last, so that the whole output no longer matches.
inline std::vector<std::string> InOutputOrder(const std::string& output, std::vector<std::string> paths) {
    auto at = [&](const std::string& path) { return output.find("Erasing " + path + "\r\n"); };
    std::stable_sort(paths.begin(), paths.end(),
                     [&](const std::string& a, const std::string& b) { return at(a) < at(b); });
    return paths;
}
