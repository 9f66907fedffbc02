// The benchmark program: one run measures every benchmark, then prints the
// speeds side by side with their ratios to the baseline and the targets. The
// window runs on Qt's offscreen platform unless QT_QPA_PLATFORM names another.
#include "bench_support.h"

#include "app/runtime_dir.h"

#include <QApplication>

#include <iostream>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    t2000::providePrivateRuntimeDir();
    QApplication app(argc, argv);
    QApplication::setApplicationName("T2000 tape decoder");
    QApplication::setApplicationVersion("bench");

    benchmark::RunSpecifiedBenchmarks();
    std::cout.flush();
    t2000::bench::printSummary(std::cout);
    benchmark::Shutdown();
    return 0;
}
