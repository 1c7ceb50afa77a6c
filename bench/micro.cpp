// Micro-benchmarks of the layer's inner loops: DOS wildcard matching, the
// mapping of host names to DOS names, the naming of a whole directory, and
// the text-file writer.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dos/linux/drives.h"
#include "dos/linux/shortnames.h"
#include "dos/names.h"
#include "dos/textfile.h"

namespace {

// Three benchmarks below loop over this list and count one item per name, so their rates are
// averages over this mix. Figures compare only between runs with the same list.
const std::vector<std::string> HostNames = {
    "plan.bak", "PLAN.BAK", "floor3.dwg", "Drawing Final.bak", "report.bakup", "x.bak.old", "acad.pgp", "TQ.LSP",
};

// The pattern and the names are converted before the timed loop, so the figure covers FcbMatches
// alone.
void WildcardMatch(benchmark::State& state) {
    FcbName pattern = PatternToFcb("*.BAK", 5);
    std::vector<FcbName> names;
    for (const char* name : {"PLAN.BAK", "FLOOR3.DWG", "ACAD.PGP", "TQ.LSP", "X.BAK", "README"})
        names.push_back(NameToFcb(name, static_cast<unsigned>(std::string(name).size())));
    for (auto _ : state)
        for (const FcbName& name : names)
            benchmark::DoNotOptimize(FcbMatches(pattern, name));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(WildcardMatch);

void ValidShortNameTest(benchmark::State& state) {
    for (auto _ : state)
        for (const std::string& name : HostNames)
            benchmark::DoNotOptimize(IsValidShortName(name.c_str(), static_cast<unsigned>(name.size())));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(HostNames.size()));
}
BENCHMARK(ValidShortNameTest);

void ShortNameOfLongName(benchmark::State& state) {
    char dosName[DosNameBytes];
    for (auto _ : state)
        for (const std::string& name : HostNames) {
            ShortNameCandidate(name.c_str(), 0, dosName);
            benchmark::DoNotOptimize(dosName);
        }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(HostNames.size()));
}
BENCHMARK(ShortNameOfLongName);

// Unlike WildcardMatch, nothing is converted beforehand: the pattern goes in as text on each call,
// so any work on it is part of the time.
void WholeNameMatch(benchmark::State& state) {
    for (auto _ : state)
        for (const std::string& name : HostNames)
            benchmark::DoNotOptimize(WholeNameMatches("*.BAK", name.c_str()));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(HostNames.size()));
}
BENCHMARK(WholeNameMatch);

// Names a whole directory: a third long names, the rest valid 8.3 names in
// lower case; with the range's second value, every name shares one stem.
void NameADirectory(benchmark::State& state) {
    std::vector<std::string> hosts;
    for (int i = 0; i < state.range(0); ++i) {
        // The shared prefix "backup_file_" is twelve characters long, so the number falls beyond
        // the eight that a DOS stem holds. Otherwise, 30 names give 10 long ones ("Drawing 0.bak",
        // "Drawing 3.bak") and 20 short ones ("f1.dwg", "f2.dwg").
        if (state.range(1) != 0)
            hosts.push_back("backup_file_" + std::to_string(i) + ".bak");
        else
            hosts.push_back(i % 3 == 0 ? "Drawing " + std::to_string(i) + ".bak" : "f" + std::to_string(i) + ".dwg");
    }
    // One object serves every iteration and argument pair, so each pass must start it afresh
    // before adding names.
    static DirectoryNames names;
    for (auto _ : state) {
        StartDirectoryNames(names);
        for (const std::string& host : hosts)
            if (!AddDirectoryName(names, host.c_str()))
                state.SkipWithError("no memory");
        if (!NameDirectory(names, nullptr))
            state.SkipWithError("no memory");
        // None of the generated host names is PLAN.BAK in any case.
        benchmark::DoNotOptimize(FindDosName(names, "PLAN.BAK"));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(NameADirectory)->Args({30, 0})->Args({2000, 0})->Args({100000, 1});

// Writes lines through a 128-byte buffer to a file on a temporary drive.
void TextFileWriter(benchmark::State& state) {
    // A writable array, because mkdtemp puts the real name over the X's in place.
    char directory[] = "/tmp/torqin-bench-XXXXXX";
    if (mkdtemp(directory) == nullptr || chdir(directory) != 0) {
        state.SkipWithError("no temporary directory");
        return;
    }
    // Must come before StartLinuxDrives, which takes the drive's place from the environment.
    setenv("DOS_DRIVE_C", directory, 1);
    char problem[512];
    if (!StartLinuxDrives(problem, sizeof problem)) {
        state.SkipWithError(problem);
        return;
    }
    TextFile file;
    CreateText(file, "BENCH.TXT");
    int64_t bytes = 0;
    for (auto _ : state) {
        WriteText(file, "Erasing C:\\WORK\\PLANS\\FLOOR3.BAK");
        WriteLineEnd(file);
        // 32 characters of text and 2 for the line end. Three lines make 102 bytes, so the fourth
        // crosses the 128-byte buffer's end.
        bytes += 34;
    }
    // An I/O error stays pending until taken, so it is cleared after the close and cannot reach a
    // later run.
    CloseText(file);
    (void)TakeIoError();
    unlink("BENCH.TXT");
    // rmdir takes only an empty directory, so the file goes first.
    rmdir(directory);
    state.SetBytesProcessed(bytes);
}
BENCHMARK(TextFileWriter);

}  // namespace

BENCHMARK_MAIN();
