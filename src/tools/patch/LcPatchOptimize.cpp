// Balancing the division counts of the patch lines so that every enabled
// polygon has an even total, the condition for an all-quad patch.
#include "tools/patch/LcPatch.h"

#include "framework/LcInterfaceServices.h"
#include "framework/LcLog.h"
#include "sketch/LcSketch.h"
#include "sketch/LcSketchLine.h"
#include "tools/patch/LcPatchQuadProgram.h"

#include <unordered_map>

void LcPatch::optimizeForQuads()
{
    lcLog(interface, "Optimize for quads...");
    if (sketch->lines.empty()) {
        lcLogStatement(interface) << "Warning:" << "No patch to optimize!";
        if (interface)
            interface->alert("No patch to optimize!");
        return;
    }
    lcLog(interface, "Setup vars 1...");
    std::vector<LcPatchQuadProgram::Line> lines;
    std::unordered_map<uint32_t, int32_t> indexById;
    for (const LcSketchLine* line : sketch->lines) {
        indexById[line->id] = int32_t(lines.size());
        lines.push_back({line->getNumDivisions(), line->divisions.isGeometry});
    }
    lcLog(interface, "Setup vars 2...");
    std::vector<LcPatchQuadProgram::Polygon> polygons;
    for (const LcSketchPolygon& polygon : sketch->polygons) {
        if (!polygon.enabled)
            continue;
        LcPatchQuadProgram::Polygon p;
        for (int32_t id : polygon.lineIds) {
            const auto it = indexById.find(uint32_t(id));
            if (it != indexById.end())
                p.lines.push_back(it->second);
        }
        if (!p.lines.empty())
            polygons.push_back(p);
    }
    lcLog(interface, "Setup constraints...");
    lcLog(interface, "Setup function...");
    lcLog(interface, "Optimize...");
    const LcPatchQuadProgram::Result result = LcPatchQuadProgram::solve(lines, polygons);
    lcLog(interface, "Variables", result.lineVariableCount, result.variableCount - result.lineVariableCount);
    lcLog(interface, "Constraints", result.constraintCount);
    if (result.status == LcPatchQuadProgram::Status::NotOptimal) {
        lcLogStatement(interface) << "Warning:" << "No optimal solution found!";
        if (interface)
            interface->alert("No optimal solution found!");
        return;
    }
    // No enabled polygon has a free line: every division is fixed, so there
    // is nothing to balance and no step.
    if (result.status == LcPatchQuadProgram::Status::NothingToDo) {
        if (interface)
            interface->repaint();
        lcLog(interface, "Done");
        return;
    }
    backup();
    bool changed = false;
    for (size_t l = 0; l < sketch->lines.size(); ++l) {
        const int32_t add = result.added[l];
        if (add <= 0)
            continue;
        LcSketchLine* line = sketch->lines[l];
        line->setNumDivisions(line->getNumDivisions() + add);
        line->updateDivisions();
        sketch->removeLinePolygons(line);
        changed = true;
    }
    // An even network is left as it is: no step without a change.
    if (changed) {
        sketch->updateAllPolygons();
        sketch->rebuildNetwork(nullptr);
        pushStep(QStringLiteral("Patch Optimize"));
    }
    if (interface)
        interface->repaint();
    lcLog(interface, "Done");
}
