// How many threads the Linux back end's pools start (dos/linux/pool.h): the
// rule for each count of cores and each setting given by hand, and the
// cores that a cgroup's quota leaves, read from cgroup files that the test
// lays out as the kernel does.
#include <gtest/gtest.h>
#include <pthread.h>

#include <sched.h>
#include <string.h>

#include <string>
#include <vector>

#include "dos/linux/pool.h"
#include "host_files.h"

namespace {

constexpr GivenCounts NoneGiven = {false, 0, false, 0};

GivenCounts Search(unsigned count) {
    return {true, count, false, 0};
}

GivenCounts Erase(unsigned count) {
    return {false, 0, true, count};
}

GivenCounts Both(unsigned search, unsigned erase) {
    return {true, search, true, erase};
}

// The threads of a run: the program's own, the workers, and the writer of
// standard output.
unsigned Threads(const ThreadCounts& counts, unsigned search) {
    return 1 + search + counts.Erase + (counts.Writer ? 1 : 0);
}

}  // namespace

TEST(PoolSizes, TheMachinesOwnChoiceNeverStartsMoreThreadsThanCores) {
    for (unsigned cores = 1; cores <= 64; ++cores) {
        ThreadCounts counts = ThreadsFor(cores, NoneGiven);
        EXPECT_LE(Threads(counts, counts.Search), cores) << cores << " cores";
        EXPECT_LE(counts.SearchGrown, cores) << cores << " cores: more search workers than cores";
        EXPECT_GE(counts.SearchGrown, counts.Search) << cores << " cores";
        EXPECT_LE(counts.Search, SearchWorkers.Default) << cores << " cores";
        EXPECT_LE(counts.SearchGrown, SearchWorkers.Grown) << cores << " cores";
        EXPECT_LE(counts.Erase, EraseWorkers.Default) << cores << " cores";
        EXPECT_TRUE(!counts.Writer || counts.Erase > 0) << cores << " cores: a writer without erase workers";
        if (cores > 1) {
            EXPECT_GT(counts.Search + counts.Erase, 0u) << cores << " cores: no worker at all";
        }
    }
}

TEST(PoolSizes, EachCountOfCoresAndSettingStartsWhatTheRuleSays) {
    const struct {
        unsigned Cores;
        GivenCounts Given;
        ThreadCounts Wanted;
    } cases[] = {
        // The machine's own choice: two erase workers first, then a search
        // worker, the writer, and so on up to five search and four erase
        // workers; the search pool grows up to one worker a core.
        {1, NoneGiven, {0, 0, 0, false}},
        {2, NoneGiven, {0, 0, 1, false}},
        {3, NoneGiven, {0, 0, 2, false}},
        {4, NoneGiven, {1, 4, 2, false}},
        {5, NoneGiven, {1, 5, 2, true}},
        {6, NoneGiven, {1, 6, 3, true}},
        {8, NoneGiven, {3, 8, 3, true}},
        {10, NoneGiven, {4, 10, 4, true}},
        {11, NoneGiven, {5, 11, 4, true}},
        {15, NoneGiven, {5, 12, 4, true}},
        {64, NoneGiven, {5, 12, 4, true}},
        // A quota of two cores on a machine of many: as two cores.
        {CoresOfQuota("200000 100000", 13), NoneGiven, {0, 0, 1, false}},
        // Counts set by hand are kept, however many the cores, and the
        // writer starts beside erase workers set so; on one core no erase
        // worker starts.
        {1, Search(3), {3, 3, 0, false}},
        {1, Erase(3), {0, 0, 0, false}},
        {1, Both(3, 3), {3, 3, 0, false}},
        {2, Both(8, 8), {8, 8, 8, true}},
        {4, Both(16, 0), {16, 16, 0, false}},
        {15, Both(1, 1), {1, 1, 1, true}},
        {15, Both(0, 0), {0, 0, 0, false}},
        // One set by hand takes its cores first; the other pool of the
        // machine's own choice has the rest, and does without where none
        // is left.
        {4, Search(2), {2, 2, 1, false}},
        {4, Search(3), {3, 3, 0, false}},
        {4, Search(16), {16, 16, 0, false}},
        {8, Search(0), {0, 0, 4, true}},
        {8, Erase(0), {5, 8, 0, false}},
        {8, Erase(2), {4, 8, 2, true}},
        {15, Erase(8), {5, 12, 8, true}},
        {4, Erase(4), {0, 0, 4, true}},
        {2, Erase(1), {0, 0, 1, true}},
    };
    for (const auto& c : cases) {
        ThreadCounts counts = ThreadsFor(c.Cores, c.Given);
        std::string shows = std::to_string(c.Cores) + " cores, search " +
                            (c.Given.SearchGiven ? std::to_string(c.Given.Search) : "unset") + ", erase " +
                            (c.Given.EraseGiven ? std::to_string(c.Given.Erase) : "unset");
        EXPECT_EQ(counts.Search, c.Wanted.Search) << shows;
        EXPECT_EQ(counts.SearchGrown, c.Wanted.SearchGrown) << shows;
        EXPECT_EQ(counts.Erase, c.Wanted.Erase) << shows;
        EXPECT_EQ(counts.Writer, c.Wanted.Writer) << shows;
    }
}

TEST(PoolSizes, AQuotaGivesItsCoresRoundedUp) {
    const struct {
        const char* Text;
        unsigned Cores;
    } cases[] = {
        {"max 100000\n", 0},
        {"200000 100000\n", 2},
        {"150000 100000\n", 2},
        {"50000 100000\n", 1},
        {"1 100000", 1},
        {"1500000 100000\n", 15},
        {"400000 100000", 4},
        // Nothing that the kernel would write: no quota.
        {"", 0},
        {"100000\n", 0},
        {"0 100000\n", 0},
        {"100000 0\n", 0},
        {"-1 100000\n", 0},
        {"100000 100000 7\n", 0},
        {"99999999999 100000\n", 0},
        {"100000 1x\n", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CoresOfQuota(c.Text, strlen(c.Text)), c.Cores) << "\"" << c.Text << "\"";
}

// The cgroup files as the kernel lays them out: a cpu.max in each cgroup
// below the root (none in the root itself), the tightest of the cgroup's
// own and those above it holding.
TEST(PoolSizes, TheTightestQuotaOfTheCgroupAndThoseAboveItHolds) {
    std::string hierarchy = MakeTemporaryDirectory();
    MakeTree(hierarchy, {{"a/", ""},
                         {"a/cpu.max", "max 100000\n"},
                         {"a/b/", ""},
                         {"a/b/cpu.max", "300000 100000\n"},
                         {"a/b/c/", ""},
                         {"a/b/c/cpu.max", "800000 100000\n"},
                         {"a/b/c/d/", ""},
                         {"a/b/c/d/cpu.max", "max 100000\n"},
                         {"e/", ""},
                         {"e/cpu.max", "max 100000\n"},
                         {"f/", ""},
                         {"f/g/", ""},
                         {"f/g/cpu.max", "250000 100000\n"},
                         {"h/", ""},
                         {"h/cpu.max", std::string(100, '9') + " 100000\n"}});
    const char* top = hierarchy.c_str();
    EXPECT_EQ(QuotaOfCgroup(top, "/"), 0u) << "the root";
    EXPECT_EQ(QuotaOfCgroup(top, "/a"), 0u);
    EXPECT_EQ(QuotaOfCgroup(top, "/a/b"), 3u);
    EXPECT_EQ(QuotaOfCgroup(top, "/a/b/c"), 3u) << "the quota above holds";
    EXPECT_EQ(QuotaOfCgroup(top, "/a/b/c/d"), 3u) << "the quota above holds";
    EXPECT_EQ(QuotaOfCgroup(top, "/e"), 0u);
    EXPECT_EQ(QuotaOfCgroup(top, "/f"), 0u) << "no cpu.max of its own";
    EXPECT_EQ(QuotaOfCgroup(top, "/f/g"), 3u);
    EXPECT_EQ(QuotaOfCgroup(top, "/h"), 0u) << "a file longer than any the kernel writes";
    EXPECT_EQ(QuotaOfCgroup(top, "/missing/below"), 0u);
    EXPECT_EQ(QuotaOfCgroup((hierarchy + "/none").c_str(), "/a/b"), 0u) << "no hierarchy there";
    std::string deep = "/" + std::string(600, 'x');
    EXPECT_EQ(QuotaOfCgroup(top, deep.c_str()), 0u) << "a path too long to read";
    RemoveTree(hierarchy);
}

// The process's own cores: never more than those it may run on.
TEST(PoolSizes, TheProcessUsesNoMoreCoresThanItMayRunOn) {
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_GE(CoresToRunOn(), 1u);
    EXPECT_LE(CoresToRunOn(), static_cast<unsigned>(CPU_COUNT(&set)));
}

// A spin looks a while only where every thread of the run has a core of
// its own: once the pools have started as many threads as there are cores,
// the program's one more makes a spin ask once and give up.
TEST(PoolSizes, ASpinGivesUpAtOnceWhereNoCoreIsFree) {
    unsigned asked = 0;
    auto never = [&asked] {
        ++asked;
        return false;
    };
    unsigned cores = CoresToRunOn();
    // Pools that other tests of this process started count too.
    if (ThreadsRunning() <= cores) {
        EXPECT_TRUE(CoreFreeToSpin());
        EXPECT_FALSE(SpinUntil(never));
        EXPECT_EQ(asked, SpinPauses + 1) << "a spin given up with a core free";
    }
    unsigned more = ThreadsRunning() <= cores ? cores + 1 - ThreadsRunning() : 0;
    std::vector<pthread_t> threads(more + 1);
    size_t bytes = sizeof(PoolStack) * (more + 1);
    auto* stacks = static_cast<PoolStack*>(MapPoolMemory(bytes));
    ASSERT_NE(stacks, nullptr);
    unsigned before = ThreadsRunning();
    unsigned started = StartPoolThreads(threads.data(), stacks, more, [](void*) -> void* { return nullptr; });
    for (unsigned i = 0; i < started; ++i)
        pthread_join(threads[i], nullptr);
    ASSERT_EQ(started, more);
    EXPECT_EQ(ThreadsRunning(), before + more);
    EXPECT_FALSE(CoreFreeToSpin());
    asked = 0;
    EXPECT_FALSE(SpinUntil(never));
    EXPECT_EQ(asked, 1u) << "spun with more threads than cores";
    unsigned ready = 0;
    EXPECT_TRUE(SpinUntil([&ready] { return ++ready > 0; }));
    UnmapPoolMemory(stacks, bytes);
}
