// vosker as a user runs it: a real drive on disk, real standard input and
// output, byte-exact output, and the files left behind.
#include <gtest/gtest.h>
