// Two programs measured side by side, each run a whole process under GNU time, in turn,
// pair by pair, so that a machine whose speed drifts moves both alike: each one's median
// time and peak memory, and the median of the pairs' time ratios.
#pragma once

#include "process.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace bench {

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Measured {
    Ran ran;
    double peakMiB = 0;
};

// Runs the program under GNU time for its peak memory: the kernel's figure for a child
// started straight from this process would count this process's own memory. GNU time
// writes the peak to `peakFile`; the program's output goes to `output`, its input is the
// file `input`.
inline Measured measureUnderTime(const std::string& program, const std::vector<std::string>& args,
                                 const std::vector<std::string>& env, const std::string& output,
                                 const std::string& peakFile, const std::string& input = "/dev/null")
{
    std::vector<std::string> timed{"-f", "%M", "-o", peakFile, program};
    timed.insert(timed.end(), args.begin(), args.end());
    Measured measured{runProcess("/usr/bin/time", timed, env, output, input)};
    double peakKiB = 0;
    if (std::ifstream(peakFile) >> peakKiB)
        measured.peakMiB = peakKiB / 1024;
    return measured;
}

// The program's time from a run of its own, and its peak from a second run under GNU
// time: GNU time's own start, counted on both sides of a pair, would bring the ratio of
// two short runs toward 1. `prepare` (untimed) comes before each run, for runs that
// change files.
inline Measured measureApart(const std::function<void()>& prepare, const std::string& program,
                             const std::vector<std::string>& args, const std::vector<std::string>& env,
                             const std::string& output, const std::string& peakFile,
                             const std::string& input = "/dev/null")
{
    prepare();
    Measured measured{runProcess(program, args, env, output, input)};
    prepare();
    measured.peakMiB = measureUnderTime(program, args, env, output, peakFile, input).peakMiB;
    return measured;
}

// The figures of a benchmark's pairs, reported as its counters.
struct PairFigures {
    std::vector<double> oursSeconds, theirSeconds, ratios, oursCpu, theirCpu, cpuRatios, oursPeak, theirPeak;

    void add(benchmark::State& state, const Measured& ours, const Measured& theirs)
    {
        state.SetIterationTime(ours.ran.seconds);
        oursSeconds.push_back(ours.ran.seconds);
        theirSeconds.push_back(theirs.ran.seconds);
        ratios.push_back(ours.ran.seconds / theirs.ran.seconds);
        oursCpu.push_back(ours.ran.cpuSeconds);
        theirCpu.push_back(theirs.ran.cpuSeconds);
        cpuRatios.push_back(ours.ran.cpuSeconds / std::max(theirs.ran.cpuSeconds, 1e-6));
        oursPeak.push_back(ours.peakMiB);
        theirPeak.push_back(theirs.peakMiB);
    }

    void report(benchmark::State& state) const
    {
        state.counters["ours_ms"] = median(oursSeconds) * 1000;
        state.counters["theirs_ms"] = median(theirSeconds) * 1000;
        state.counters["ratio"] = median(ratios);
        state.counters["ours_cpu_ms"] = median(oursCpu) * 1000;
        state.counters["theirs_cpu_ms"] = median(theirCpu) * 1000;
        state.counters["cpu_ratio"] = median(cpuRatios);
        state.counters["ours_MiB"] = median(oursPeak);
        state.counters["theirs_MiB"] = median(theirPeak);
    }
};

} // namespace bench
