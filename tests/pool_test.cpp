// The one wake primitive of the Linux back end's pools (dos/linux/pool.h),
// under load: threads that hand a token round a ring, each hand-over
// needing a wake of a thread that may be asleep or about to be, and
// sleepers beside a descriptor woken the same way. A wake-up lost shows as
// a sleep that ran out its safety net while the token was already there;
// in the debug and sanitizer builds the primitive itself ends the run on
// one (a wake owed and not come), here the count of them must be 0.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "dos/linux/pool.h"

namespace {

struct Ring {
    static constexpr unsigned Seats = 4;
    std::atomic<uint64_t> Turn{0};  // the seat that holds the token is Turn % Seats
    Event Wakes[Seats];
    std::atomic<unsigned> Lost{0};
};

// Seat `seat` waits for the token `rounds` times and passes it on, waking
// the next seat; a pipe of `beside` (or -1) is what a sleep beside a
// descriptor also polls.
void Sit(Ring& ring, unsigned seat, unsigned rounds, int beside) {
    Event& mine = ring.Wakes[seat];
    for (unsigned round = 0; round < rounds; ++round) {
        uint64_t wanted = static_cast<uint64_t>(round) * Ring::Seats + seat;
        for (;;) {
            uint32_t seen = beside >= 0 ? PrepareToSleepBeside(mine) : PrepareToSleep(mine);
            if (ring.Turn.load() == wanted) {
                if (beside >= 0)
                    CancelSleepBeside(mine);
                else
                    CancelSleep(mine);
                break;
            }
            // Now and then a slow sleeper, which the wake reaches between
            // its look and its sleep.
            for (unsigned pause = 0; pause < (round * 7 + seat) % 3 * 300; ++pause)
                CpuRelax();
            auto stillWaiting = [&ring, wanted] { return ring.Turn.load() != wanted; };
            Slept slept = beside >= 0
                              ? SleepBeside(mine, seen, WaitEnds::Woken, beside, POLLIN, -1, stillWaiting)
                              : Sleep(mine, seen, WaitEnds::Woken, -1, stillWaiting);
            if (slept == Slept::TimedOut && !stillWaiting())
                ring.Lost.fetch_add(1);
            // A ring that lost a wake stops: each seat waits a safety net's
            // time at most before it sees so.
            if (ring.Lost.load() > 0)
                return;
        }
        ring.Turn.store(wanted + 1);
        Wake(ring.Wakes[(seat + 1) % Ring::Seats], 1);
    }
}

void RunRings(unsigned rings, unsigned rounds, bool beside) {
    std::vector<Ring> table(rings);
    int never[2] = {-1, -1};
    if (beside) {
        ASSERT_EQ(pipe(never), 0);
        for (Ring& ring : table)
            for (Event& event : ring.Wakes)
                ASSERT_TRUE(OpenPollFd(event));
    }
    std::vector<std::thread> threads;
    for (Ring& ring : table)
        for (unsigned seat = 0; seat < Ring::Seats; ++seat)
            threads.emplace_back(Sit, std::ref(ring), seat, rounds, beside ? never[0] : -1);
    for (std::thread& thread : threads)
        thread.join();
    for (Ring& ring : table) {
        EXPECT_EQ(ring.Lost.load(), 0u) << "a wake-up was lost";
        EXPECT_EQ(ring.Turn.load(), static_cast<uint64_t>(rounds) * Ring::Seats);
        for (Event& event : ring.Wakes) {
            EXPECT_EQ(event.Sleepers.load(), 0u);
            EXPECT_EQ(event.Pollers.load(), 0u);
            ClosePollFd(event);
        }
    }
    if (beside) {
        close(never[0]);
        close(never[1]);
    }
}

}  // namespace

// More threads than cores, so that a waker often runs while the thread it
// wakes is between its look and its sleep.
TEST(PoolWake, ATokenHandedRoundRingsOfSleepersIsNeverLost) {
    unsigned rings = 2 * std::thread::hardware_concurrency() / Ring::Seats + 2;
    RunRings(rings, 3000, false);
}

TEST(PoolWake, SleepersBesideADescriptorAreWokenAsSleepersOnTheWordAre) {
    RunRings(4, 2000, true);
}

// Many sleepers on one event and a waker that wakes one at a time: each
// wake ends at least one sleep, and every sleeper sees the last value.
TEST(PoolWake, OneEventOfManySleepersWokenOneByOneLeavesNoneAsleep) {
    Event event;
    std::atomic<unsigned> value{0};
    std::atomic<unsigned> lost{0};
    constexpr unsigned Sleepers = 16;
    constexpr unsigned Steps = 2000;
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < Sleepers; ++i)
        threads.emplace_back([&] {
            unsigned last = 0;
            while (last < Steps) {
                uint32_t seen = PrepareToSleep(event);
                unsigned now = value.load();
                if (now != last) {
                    CancelSleep(event);
                    last = now;
                    continue;
                }
                if (last % 3 == 1)
                    std::this_thread::yield();
                auto stillWaiting = [&value, last] { return value.load() == last; };
                if (Sleep(event, seen, WaitEnds::Woken, -1, stillWaiting) == Slept::TimedOut && !stillWaiting())
                    lost.fetch_add(1);
            }
        });
    for (unsigned step = 1; step <= Steps; ++step) {
        value.store(step);
        // Every sleeper has something new to see, so every one is owed a
        // wake: all of them are woken.
        Wake(event);
        if (step % 64 == 0)
            std::this_thread::yield();
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(lost.load(), 0u) << "a wake-up was lost";
    EXPECT_EQ(event.Sleepers.load(), 0u);
}

// A wake named for another condition leaves a sleeper that names its own
// asleep, and one for its own, or any wake where it names none, ends the
// sleep: the word moves, and a sleep on the word seen before would end.
TEST(PoolWake, ASleeperThatNamesItsConditionIsWokenForItAlone) {
    Event event;
    uint32_t seen = PrepareToSleepFor(event, 7);
    WakeFor(event, 8);
    EXPECT_EQ(event.Word.load(), seen) << "woken for another condition";
    WakeFor(event, AnyCondition);
    EXPECT_EQ(event.Word.load(), seen) << "woken by a wake that only a sleeper for any progress waits for";
    WakeFor(event, 7);
    EXPECT_NE(event.Word.load(), seen) << "not woken for its own condition";
    CancelSleep(event);

    seen = PrepareToSleep(event);
    WakeFor(event, 8);
    EXPECT_NE(event.Word.load(), seen) << "a sleeper for any progress not woken";
    CancelSleep(event);
    EXPECT_EQ(event.Sleepers.load(), 0u);
}

// One sleeper waits for each of many conditions in turn while several
// wakers publish them, each naming the one it published: a wake for the
// awaited one is never lost among the others.
TEST(PoolWake, ANamedConditionAmongManyIsNeverLost) {
    constexpr unsigned Conditions = 20000;
    constexpr unsigned Wakers = 4;
    Event event;
    std::vector<std::atomic<uint8_t>> published(Conditions);
    std::atomic<unsigned> lost{0};
    std::vector<std::thread> threads;
    for (unsigned waker = 0; waker < Wakers; ++waker)
        threads.emplace_back([&, waker] {
            // The wakers race each other: most wakes name a condition
            // that the sleeper does not wait for (yet, or any more).
            for (unsigned i = waker; i < Conditions; i += Wakers) {
                published[i].store(1);
                WakeFor(event, i);
                if (i % 97 == 0)
                    std::this_thread::yield();
            }
        });
    for (unsigned i = 0; i < Conditions && lost.load() == 0; ++i)
        for (;;) {
            uint32_t seen = PrepareToSleepFor(event, i);
            if (published[i].load() != 0) {
                CancelSleep(event);
                break;
            }
            auto stillWaiting = [&published, i] { return published[i].load() == 0; };
            if (Sleep(event, seen, WaitEnds::Woken, -1, stillWaiting) == Slept::TimedOut && !stillWaiting()) {
                lost.fetch_add(1);
                break;
            }
        }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(lost.load(), 0u) << "a wake-up was lost";
    EXPECT_EQ(event.Sleepers.load(), 0u);
}
