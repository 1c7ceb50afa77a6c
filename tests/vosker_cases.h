// The cases that every build of vosker must run alike: a drive tree, the
// directory a run starts in and what is typed at its prompt, and what the
// run must then erase, say and leave. Shared by the Linux end-to-end tests,
// which hold the Linux program to it, and by the DOS (DOSBox) and Windows
// (Wine) ones, which hold their programs to it and to the Linux program on
// a copy of the same tree.
//
// What a host makes different is data here, not a copy of the table: the
// drive letter the paths are shown under is the suite's, and a tree whose
// names a FAT drive of DOSBox cannot hold as they are (bytes above 127,
// names alike but for case) says so, and the DOS suite leaves it out.
#pragma once

#include <string>
#include <vector>

#include "host_files.h"
#include "vosker_dialogue.h"

struct VoskerCase {
    const char* Shows;
    TreeSpec Tree;
    std::string Directory;  // where the run starts, below the root
    std::string Input;
    // Whether the order of the erased files is the walk's alone: false
    // where a directory holds more than one match, which each host lists
    // in an order of its own.
    bool ExactOrder;
    bool OnFat;  // whether a FAT drive of DOSBox holds its names as they are
    // The DOS paths erased, below the root of the drive, in the order of
    // the walk where ExactOrder says that it is the only one.
    std::vector<std::string> Erased;
    std::string Totals;
    std::vector<std::string> Left;  // the tree left, as TreeOf lists it
};

// Thirty-two levels of one-letter directories, each with an X.BAK of as
// many bytes as the level is deep: as deep as a DOS path reaches.
inline VoskerCase DeepestTreeCase() {
    VoskerCase deep = {"a tree as deep as a DOS path goes", {}, "", "\r\n", true, true, {}, "", {}};
    std::string path, dosPath;
    size_t bytes = 0;
    for (int level = 0; level < 32; ++level) {
        char letter = static_cast<char>('a' + level % 26);
        path += std::string(level == 0 ? "" : "/") + letter;
        dosPath += static_cast<char>(letter - 'a' + 'A') + std::string("\\");
        deep.Tree.push_back({path + "/", ""});
        deep.Tree.push_back({path + "/x.bak", std::string(static_cast<size_t>(level), 'x')});
        deep.Erased.push_back(dosPath + "X.BAK");
        deep.Left.push_back(path + "/");
        bytes += static_cast<size_t>(level);
    }
    deep.Totals = "Erased 32 *.BAK files using " + std::to_string(bytes) + " bytes of disk drive space";
    return deep;
}

inline std::vector<VoskerCase> VoskerCases() {
    return {
        DeepestTreeCase(),
        {"no backup file at all",
         {{"plan.dwg", "x"}, {"work/", ""}, {"work/notes.txt", "y"}},
         "work", "\r\n", true, true, {}, "Erased 0 *.BAK files using 0 bytes of disk drive space",
         {"plan.dwg", "work/", "work/notes.txt"}},
        {"one match a directory, started deep below the root",
         {{"a.bak", "1234567890"}, {"work/", ""}, {"work/b.bak", "12345"}, {"work/sub/", ""},
          {"work/sub/c.bak", ""}, {"work/sub/keep.dwg", "keep"}},
         "work/sub", "n\r\n", true, true, {"A.BAK", "WORK\\B.BAK", "WORK\\SUB\\C.BAK"},
         "Erased 3 *.BAK files using 15 bytes of disk drive space", {"work/", "work/sub/", "work/sub/keep.dwg"}},
        {"a branching tree with a directory named like a backup",
         {{"sub1/", ""}, {"sub1/x.bak", "1"}, {"sub1/y.bak", "22"}, {"sub1/deep/", ""}, {"sub1/deep/z.bak", "333"},
          {"sub2/", ""}, {"sub2/w.bak", "4444"}, {"plans.bak/", ""}, {"plans.bak/v.bak", "55555"}},
         "", "\r\n", false, true,
         {"SUB1\\X.BAK", "SUB1\\Y.BAK", "SUB1\\DEEP\\Z.BAK", "SUB2\\W.BAK", "PLANS.BAK\\V.BAK"},
         "Erased 5 *.BAK files using 15 bytes of disk drive space", {"plans.bak/", "sub1/", "sub1/deep/", "sub2/"}},
        {"names of bytes above 127 that are valid 8.3 names",
         {{"caf\xC3\xA9.bak", "5"}, {"d\xC3\xA9j\xC3\xA0/", ""}, {"d\xC3\xA9j\xC3\xA0/\xC3\xA9t\xC3\xA9.bak", "66"}},
         "", "\r\n", true, false, {"CAF\xC3\xA9.BAK", "D\xC3\xA9J\xC3\xA0\\\xC3\xA9T\xC3\xA9.BAK"},
         "Erased 2 *.BAK files using 3 bytes of disk drive space", {"d\xC3\xA9j\xC3\xA0/"}},
        {"look-alikes that differ only in case",
         {{"PLAN.BAK", "1"}, {"plan.bak", "22"}, {"Plan.bak", "333"}, {"work/", ""}, {"work/Work.BAK", "4"},
          {"WORK/", ""}, {"WORK/a.bak", "55"}},
         "", "\r\n", false, false, {"PLAN.BAK", "PLAN~69F.BAK", "PLAN~NBX.BAK", "WORK\\A.BAK", "WORK~0Y5\\WORK.BAK"},
         "Erased 5 *.BAK files using 9 bytes of disk drive space", {"WORK/", "work/"}},
        {"empty input", {{"only.bak", "abc"}}, "", "", true, true, {"ONLY.BAK"},
         "Erased 1 *.BAK files using 3 bytes of disk drive space", {}},
    };
}

// The whole dialogue the case asks for, its paths under drive `drive`;
// where the order is the host's, in the order `output` lists them.
inline std::string ExpectedDialogue(const VoskerCase& c, char drive, const std::string& output) {
    std::vector<std::string> erased;
    for (const std::string& path : c.Erased)
        erased.push_back(std::string(1, drive) + ":\\" + path);
    return VoskerDialogue(c.ExactOrder ? erased : InOutputOrder(output, erased), c.Totals);
}
