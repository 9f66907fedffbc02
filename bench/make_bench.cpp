// The window's make, timed from the press to its return: with draw off and
// with draw on, and the time a stop click takes to end it.
#include "bench_support.h"

#include "app/dialogs.h"
#include "app/form.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>

namespace t2000::bench {

namespace {

// Answers the open-file dialog with one path and keeps the error boxes.
class BenchDialogs : public Dialogs {
public:
    explicit BenchDialogs(std::string path) : path_(std::move(path)) {}
    std::optional<std::string> openFile(const std::string &, const std::string &) override
    {
        return path_;
    }
    void information(const std::string &, const std::string &) override {}
    void error(const std::string &, const std::string &text) override
    {
        if (errors.empty())
            errors = text;
    }
    void beep() override {}

    std::string errors;

private:
    std::string path_;
};

// A shown window with the recording opened through its dialog, average
// pressed and draw set: ready for the make press.
struct Window {
    explicit Window(bool draw) : dialogs(benchRecording().path)
    {
        form = std::make_unique<TForm1>(dialogs);
        form->show();
        form->Button1->click();
        form->Button2->click();
        form->cb_kresli->setChecked(draw);
    }
    BenchDialogs dialogs;
    std::unique_ptr<TForm1> form;
};

// Why the window's walk is wrong, or nothing.
std::string walkFault(const Window &w)
{
    if (!w.dialogs.errors.empty())
        return "error box: " + w.dialogs.errors;
    const std::string &expected = benchRecording().expected;
    if (w.form->bits != expected)
        return "symbols differ from the recording's (" + std::to_string(w.form->bits.size()) +
               " of " + std::to_string(expected.size()) + ")";
    return {};
}

void BM_WindowMake(benchmark::State &state)
{
    const bool draw = state.range(0) != 0;
    const size_t symbols = benchRecording().expected.size();
    double elapsed = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto w = std::make_unique<Window>(draw);
        state.ResumeTiming();
        const double t0 = now();
        w->form->Button3->click();
        const double t1 = now();
        state.PauseTiming();
        const std::string fault = walkFault(*w);
        w.reset();
        if (!fault.empty()) {
            state.SkipWithError(fault.c_str());
            break;
        }
        elapsed += t1 - t0;
        ++runs;
        state.ResumeTiming();
    }
    reportSpeed(state, draw ? "window_draw_on" : "window_draw_off", elapsed, runs, symbols);
}
BENCHMARK(BM_WindowMake)
    ->ArgName("draw")
    ->Arg(0)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowMake)
    ->ArgName("draw")
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One make press with a stop click from a timer started before it.
struct StopRun {
    std::string fault;
    double clicked = 0; // when stop was clicked; 0: make ended first
    double done = 0;    // when the make press returned
};

StopRun stoppedMake(benchmark::State &state, bool draw, int delayMs)
{
    StopRun r;
    auto w = std::make_unique<Window>(draw);
    QTimer::singleShot(delayMs, Qt::PreciseTimer, w->form.get(), [&] {
        r.clicked = now();
        w->form->Button6->click();
    });
    state.ResumeTiming();
    w->form->Button3->click();
    r.done = now();
    state.PauseTiming();
    const std::string &expected = benchRecording().expected;
    const std::string &bits = w->form->bits;
    if (!w->dialogs.errors.empty())
        r.fault = "error box: " + w->dialogs.errors;
    else if (r.clicked != 0 && bits == expected)
        r.clicked = 0; // the walk had ended when the click came: it stopped nothing
    else if (r.clicked != 0 &&
             (bits.size() > expected.size() || expected.compare(0, bits.size(), bits) != 0))
        r.fault = "the stopped walk is not a beginning of the recording's symbols";
    return r;
}

// A timer started before the press clicks stop after delay_ms; the time from
// that click to the press's return is the latency. Should the walk end before
// the click (a make faster than the delay), the run is repeated with half the
// delay; the counter delay_ms tells the delay the runs used.
void BM_StopLatency(benchmark::State &state)
{
    const bool draw = state.range(0) != 0;
    int delayMs = static_cast<int>(state.range(1));
    double latency = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        StopRun r = stoppedMake(state, draw, delayMs);
        while (r.fault.empty() && r.clicked == 0 && delayMs > 1) {
            delayMs /= 2;
            r = stoppedMake(state, draw, delayMs);
        }
        if (r.fault.empty() && r.clicked == 0)
            r.fault = "make ended before the stop click";
        if (!r.fault.empty()) {
            state.SkipWithError(r.fault.c_str());
            break;
        }
        latency += r.done - r.clicked;
        ++runs;
        state.ResumeTiming();
    }
    state.counters["delay_ms"] = delayMs;
    reportStop(state, draw ? "stop_draw_on" : "stop_draw_off", latency, runs);
}
BENCHMARK(BM_StopLatency)
    ->ArgNames({"draw", "delay_ms"})
    ->Args({1, 100})
    ->Args({0, 100})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

} // namespace t2000::bench
