// Host files for the tests: temporary directories, files written and read
// whole, trees made from a listing and listed back. Every procedure works
// on host paths, never through the DOS layer, so a test can set up and
// judge a drive without trusting the code it tests. A failure to make
// something is a test failure (ADD_FAILURE), not an exception; reading
// what is missing gives "" or an empty list.
#pragma once

#include <string>
#include <utility>
#include <vector>

// A fresh directory below $TMPDIR (or /tmp), with its real path; the caller
// removes it.
[[nodiscard]] std::string MakeTemporaryDirectory();
// Removes `path` and all below it, opening unreadable directories first;
// links are removed, never followed, and no other filesystem is entered.
void RemoveTree(const std::string& path);
void WriteHostFile(const std::string& path, const std::string& bytes);
[[nodiscard]] std::string ReadWholeFile(const std::string& path);
// Every path below `root`, sorted, directories with a trailing "/".
[[nodiscard]] std::vector<std::string> TreeOf(const std::string& root);
// The same paths, each regular file's followed by ": " and its bytes.
[[nodiscard]] std::vector<std::string> TreeWithContents(const std::string& root);

// A tree as host paths below a root, in the order they are made: a
// trailing "/" makes a directory, anything else a file with the given
// bytes.
using TreeSpec = std::vector<std::pair<std::string, std::string>>;

void MakeTree(const std::string& root, const TreeSpec& spec);
