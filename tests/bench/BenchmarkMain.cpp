// main() of tavi_benchmarks. Besides the usual console table it prints, for every benchmark whose
// label is "vs <reference>", how many times the reference's cost per item it takes, e.g.
//   TaviReverb/Hall: 2.31 x JuceReverb per sample

#include <benchmark/benchmark.h>

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace
{
class ComparingReporter : public benchmark::ConsoleReporter
{
public:
    // Colours only on a terminal, so logs stay readable.
    ComparingReporter() : ConsoleReporter (isatty (STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns (const std::vector<Run>& reports) override
    {
        ConsoleReporter::ReportRuns (reports);
        for (const auto& run : reports)
        {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            const double cost = costPerItem (run);
            if (cost <= 0.0)
                continue;
            const std::string name = run.benchmark_name();
            costs[name] = cost;
            const std::string prefix = "vs ";
            if (run.report_label.rfind (prefix, 0) == 0)
                comparisons.emplace_back (name, run.report_label.substr (prefix.size()));
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        auto& out = GetOutputStream();
        for (const auto& [name, reference] : comparisons)
        {
            const auto found = costs.find (reference);
            if (found == costs.end())
                continue;
            out << name << ": " << costs[name] / found->second << " x " << reference << " per item\n";
        }
        out.flush();
    }

private:
    // CPU time per processed item (items_per_second is CPU based), or per iteration without items.
    static double costPerItem (const Run& run)
    {
        const auto items = run.counters.find ("items_per_second");
        if (items != run.counters.end() && items->second.value > 0.0)
            return 1.0 / items->second.value;
        return run.GetAdjustedCPUTime();
    }

    std::map<std::string, double> costs;
    std::vector<std::pair<std::string, std::string>> comparisons;
};
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    ComparingReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
