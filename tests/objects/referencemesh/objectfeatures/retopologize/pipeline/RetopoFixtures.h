#pragma once

// Fakes of the retopology pipeline's seams: a settings store backed by a
// map, a sink that records what it is told, and an input record built from
// a matrix mesh; and a flap that folds back onto itself.

#include "objects/referencemesh/objectfeatures/retopologize/RetopoSteps.h"
#include "support/AnalyticMeshes.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

class FakeSettings : public RetopoSettings
{
public:
    std::map<std::string, double> values;
    double number(const std::string& key) const override
    {
        const auto it = values.find(key);
        return it == values.end() ? 0.0 : it->second;
    }
};

class RecordingSink : public RetopoSink
{
public:
    std::vector<std::string> lines;
    std::vector<std::string> alerts;
    std::string timerLabel;
    int cancelAfterPolls = -1;   // < 0: never
    int polls = 0;

    void log(const std::string& line) override { lines.push_back(line); }
    void alert(const std::string& message) override { alerts.push_back(message); }
    void startStepTimer(const std::string& label) override
    {
        timerLabel = label;
        lines.push_back(label);
    }
    void logStepTime() override { lines.push_back(timerLabel + " done"); }
    bool cancelRequested() override { return cancelAfterPolls >= 0 && ++polls > cancelAfterPolls; }

    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    int indexOf(const std::string& line) const
    {
        const auto it = std::find(lines.begin(), lines.end(), line);
        return it == lines.end() ? -1 : int(it - lines.begin());
    }
    bool hasPrefix(const std::string& prefix) const
    {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
};

struct RetopoFixture
{
    FakeSettings settings;
    RecordingSink sink;
    RetopoInput input;
    RetopoState state;

    RetopoFixture()
    {
        state.settings = &settings;
        state.sink = &sink;
        state.input = &input;
        settings.values = {{"retopologize_numFaces", 1000}, {"retopologize_numFacesMult", 10},
                           {"retopologize_smoothSteps", 0},  {"retopologize_adaptiveSmoothSteps", 2},
                           {"retopologize_curvatureThresh", 0}, {"retopologize_quality", 0}};
    }

    void setMesh(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F)
    {
        input.vertices = V;
        input.triangles = F;
        input.groups.clear();
    }
};

// A flap of no thickness, as scans have them: two sheets in the plane
// z = 0, one facing +z over [0, 1]², the other facing -z over
// [0, 0.9] × [0, 1], joined along the rim x = 0 (cells × cells each) and
// open everywhere else. The rim's edges fold the surface back on itself;
// no other vertex of one sheet lies on one of the other.
inline AnalyticMesh makeFoldedFlap(int cells)
{
    std::vector<Eigen::Vector3d> v;
    std::vector<Eigen::Vector3i> f;
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i)
            v.push_back({double(i) / cells, double(j) / cells, 0.0});
    auto up = [cells](int i, int j) { return j * (cells + 1) + i; };
    const int first = int(v.size());
    for (int j = 0; j <= cells; ++j)
        for (int i = 1; i <= cells; ++i)
            v.push_back({0.9 * i / cells, double(j) / cells, 0.0});
    auto down = [&](int i, int j) { return i == 0 ? up(0, j) : first + j * cells + (i - 1); };
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i)
        {
            f.push_back({up(i, j), up(i + 1, j), up(i + 1, j + 1)});
            f.push_back({up(i, j), up(i + 1, j + 1), up(i, j + 1)});
            f.push_back({down(i, j), down(i + 1, j + 1), down(i + 1, j)});
            f.push_back({down(i, j), down(i, j + 1), down(i + 1, j + 1)});
        }
    return fromLists(v, f);
}
