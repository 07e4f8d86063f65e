#pragma once

// A benchmark's figure beside its goal, with the verdict: "goal under 30 ms:
// met" (or "MISSED") for times, "goal at most 10x: met" for ratios.

#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <cstdio>
#include <string>

namespace benchgoal {

inline std::string underMs(double ms, double goalMs)
{
    char text[96];
    std::snprintf(text, sizeof text, "goal under %.0f ms: %s", goalMs, ms < goalMs ? "met" : "MISSED");
    return text;
}

inline std::string atMost(double ratio, double goalRatio)
{
    char text[96];
    std::snprintf(text, sizeof text, "goal at most %gx: %s", goalRatio, ratio <= goalRatio ? "met" : "MISSED");
    return text;
}

// Times the parts of the loop body between start() and stop() and writes the
// mean per iteration, the goal and the verdict into the label.
class GoalTimer
{
public:
    GoalTimer(benchmark::State &state, double goalMs) : m_state(state), m_goalMs(goalMs) {}
    void start() { m_timer.start(); }
    void stop() { m_elapsedNs += m_timer.nsecsElapsed(); }
    double meanMs() const
    {
        const qint64 n = qint64(m_state.iterations());
        return n > 0 ? double(m_elapsedNs) / 1e6 / double(n) : 0.0;
    }
    // extra, when given, follows the verdict in the label.
    void report(const std::string &extra = std::string())
    {
        const double ms = meanMs();
        char mean[64];
        std::snprintf(mean, sizeof mean, "mean %.2f ms, ", ms);
        m_state.SetLabel(mean + underMs(ms, m_goalMs) + (extra.empty() ? std::string() : "; " + extra));
        m_state.counters["ms"] = ms;
    }

private:
    benchmark::State &m_state;
    double m_goalMs;
    QElapsedTimer m_timer;
    qint64 m_elapsedNs = 0;
};

} // namespace benchgoal
