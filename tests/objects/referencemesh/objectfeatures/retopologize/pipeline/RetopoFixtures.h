#pragma once

// Fakes of the retopology pipeline's seams: a settings store backed by a
// map, a sink that records what it is told, and an input record built from
// a matrix mesh.

#include "objects/referencemesh/objectfeatures/retopologize/RetopoSteps.h"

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
