// The console table of Google Benchmark, and one figure per benchmark kept for a summary after
// it: the median of the repetitions when the benchmark was repeated, else its single run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class TMedianReporter : public benchmark::ConsoleReporter {
public:
    struct TFigure {
        double Seconds = 0;
        std::string Label;
        std::map<std::string, double> Counters;
    };

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) {
                continue;
            }
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            const std::string key = Key(r);
            if (!median && (r.run_type != Run::RT_Iteration || medians_.count(key) != 0)) {
                continue;
            }
            const double unit = r.time_unit == benchmark::kMillisecond   ? 1e-3
                                : r.time_unit == benchmark::kMicrosecond ? 1e-6
                                                                         : 1e-9;
            TFigure& f = figures_[key];
            f.Seconds = r.GetAdjustedRealTime() * unit;
            f.Label = r.report_label;
            for (const auto& [name, counter] : r.counters) {
                f.Counters[name] = counter.value;
            }
            if (median) {
                medians_[key] = true;
            }
        }
    }

protected:
    // The name a run's figure is kept under.
    virtual std::string Key(const Run& run) const { return run.run_name.str(); }

    // The figure kept under `key`, or nullptr.
    const TFigure* Find(const std::string& key) const {
        const auto it = figures_.find(key);
        return it == figures_.end() ? nullptr : &it->second;
    }
    bool Repeated() const { return !medians_.empty(); }

private:
    std::map<std::string, TFigure> figures_;
    std::map<std::string, bool> medians_;
};
