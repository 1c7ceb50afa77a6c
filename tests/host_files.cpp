#include "host_files.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <ftw.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

int OpenUp(const char* path, const struct stat* st, int type, struct FTW*) {
    if (type == FTW_D || type == FTW_DNR)
        chmod(path, (st->st_mode & 07777) | S_IRWXU);
    return 0;
}

int RemoveOne(const char* path, const struct stat*, int type, struct FTW*) {
    if (type == FTW_DP)
        rmdir(path);
    else
        unlink(path);
    return 0;
}

void CollectTree(const std::string& root, const std::string& relative, std::vector<std::string>& paths) {
    std::string directory = root + (relative.empty() ? "" : "/" + relative);
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr)
        return;
    while (struct dirent* entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = relative.empty() ? name : relative + "/" + name;
        struct stat st;
        if (lstat((root + "/" + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            paths.push_back(path + "/");
            CollectTree(root, path, paths);
        } else {
            paths.push_back(path);
        }
    }
    closedir(listing);
}

}  // namespace

std::string MakeTemporaryDirectory() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/torqin-test-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
    char real[4096];
    return realpath(name.data(), real) != nullptr ? real : name.data();
}

void RemoveTree(const std::string& path) {
    nftw(path.c_str(), OpenUp, 16, FTW_PHYS | FTW_MOUNT);
    nftw(path.c_str(), RemoveOne, 16, FTW_PHYS | FTW_MOUNT | FTW_DEPTH);
}

void WriteHostFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        ADD_FAILURE() << "cannot write " << path;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> TreeOf(const std::string& root) {
    std::vector<std::string> paths;
    CollectTree(root, "", paths);
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> TreeWithContents(const std::string& root) {
    std::vector<std::string> contents;
    for (const std::string& path : TreeOf(root)) {
        struct stat st;
        std::string host = root + "/" + path;
        if (lstat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            contents.push_back(path + ": " + ReadWholeFile(host));
        else
            contents.push_back(path);
    }
    return contents;
}

void MakeTree(const std::string& root, const TreeSpec& spec) {
    for (const auto& [path, bytes] : spec) {
        if (!path.empty() && path.back() == '/')
            mkdir((root + "/" + path).c_str(), 0755);
        else
            WriteHostFile(root + "/" + path, bytes);
    }
}
