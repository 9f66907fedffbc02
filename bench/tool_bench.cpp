// The command-line tool's work: the window-free session's open, average and
// make, and (when the tool's library is linked) the whole decode to an output
// file, run in-process.
#include "bench_support.h"

#include "session/session.h"

#if T2000_BENCH_CLI
#include "cli/cli.h"
#endif

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace t2000::bench {

namespace {

void BM_HeadlessMake(benchmark::State &state)
{
    timeWalks(state, "headless", [] {
        Session session;
        session.open(benchRecording().path);
        session.average();
        session.make();
        return std::move(session.state().bits);
    });
}
BENCHMARK(BM_HeadlessMake)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

#if T2000_BENCH_CLI

std::vector<uint8_t> fileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What is wrong with the decode's results, or nothing: its status, the
// symbol file against the recording's symbols, and the output file's data
// segment against the tape's bytes.
std::string decodeFault(int status, const std::string &err, const std::string &symbolsPath,
                        const std::string &outputPath)
{
    const BenchRecording &rec = benchRecording();
    if (status != exitCode(ExitStatus::Written))
        return "t2000-cli exited with " + std::to_string(status) + ": " + err;
    const std::vector<uint8_t> symbols = fileBytes(symbolsPath);
    if (std::string(symbols.begin(), symbols.end()) != rec.expected)
        return "symbol file differs from the recording's symbols";
    const std::vector<uint8_t> out = fileBytes(outputPath);
    if (out.size() < rec.data.size() ||
        !std::equal(rec.data.begin(), rec.data.end(), out.end() - rec.data.size()))
        return "output file does not end with the tape's data bytes";
    return {};
}

void BM_CliDecode(benchmark::State &state)
{
    const BenchRecording &rec = benchRecording();
    const std::string output = scratchPath("tape.xex");
    const std::string symbols = scratchPath("tape.symbols");
    const std::vector<std::string> args = {"decode",  rec.path,    "-o",   output,
                                           "--force", "--symbols", symbols};
    double elapsed = 0;
    int runs = 0;
    for (auto _ : state) {
        std::ostringstream out, err;
        const double t0 = now();
        const int status = runCli(args, out, err);
        const double t1 = now();
        state.PauseTiming();
        const std::string fault = decodeFault(status, err.str(), symbols, output);
        if (!fault.empty()) {
            state.SkipWithError(fault.c_str());
            break;
        }
        elapsed += t1 - t0;
        ++runs;
        state.ResumeTiming();
    }
    reportSpeed(state, "cli", elapsed, runs, rec.expected.size());
}
BENCHMARK(BM_CliDecode)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

#endif

} // namespace

} // namespace t2000::bench
