#pragma once

#include "common/Point3.h"
#include "framework/LcObjectUndoCommand.h"
#include "framework/LcTool.h"
#include "tools/common/LcBrushToolControls.h"

#include <QElapsedTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class LcBrush;
class LcReferenceMesh;

// One stroke of the Mask tool: the before and after mask byte of every
// vertex the stroke touched, in increasing vertex order.
class LcReferenceMaskToolUndoCommand : public LcToolUndoCommand
{
public:
    struct Record
    {
        uint8_t after = 0;
        uint8_t before = 0;
        uint32_t vertex = 0;
    };

    LcReferenceMaskToolUndoCommand(const QString& text, LcTool* tool, std::vector<Record> records);

    void undo() override;
    void redo() override;

    std::vector<Record> records;

private:
    void apply(bool after);
};

// The "ReferenceMask" tool ("Mask"); works on objects of class
// "LcReferenceMesh". A screen brush raises the per-vertex mask, lowers it
// with Ctrl and smooths it with Shift; the amount of a dab grows with the
// time since the previous one (at most 10 ms). With symmetry on each dab is
// repeated around the mirrored centre. A stroke is one undo step.
class LcReferenceMask : public LcTool
{
    Q_OBJECT
public:
    LcReferenceMask(const QString& id, const QString& displayName, LcConnection* connection,
                    QObject* parent = nullptr);
    ~LcReferenceMask() override;

    void onButtonClicked(const QString& name) override;
    void onBoolChanged(const QString& name, bool value) override;
    void onIntChanged(const QString& name, int value) override;
    void activated() override;
    void deactivated() override;
    void leftButtonPressed(int x, int y) override;
    void leftButtonReleased(int x, int y) override;
    void middleButtonPressed(int x, int y) override;
    void middleButtonReleased(int x, int y) override;
    void rightButtonPressed(int x, int y) override;
    void rightButtonReleased(int x, int y) override;
    void mouseMoved(int x, int y, bool left, bool right, bool middle) override;
    void draw(int pass) override;

    // The milliseconds since the previous dab; tests replace it to time
    // dabs closer together than a real pointer would.
    std::function<qint64()> clock;

    const LcBrushToolControls& getControls() const { return controls; }
    int getPaintKind() const { return paintKind; }
    LcBrush* getBrush() const { return brush; }

private:
    LcReferenceMesh* currentReference() const;
    void paintAt(const Point3& centre);
    void smoothAt(const Point3& centre);
    void dab(const Point3& centre, bool shift, float pressure);

    LcBrush* brush = nullptr;
    LcBrushToolControls controls;
    LcReferenceMesh* referenceMesh = nullptr;
    std::vector<uint32_t> dabVertices;
    std::unique_ptr<QElapsedTimer> strokeTimer;
    int elapsedMs = 0;
    int paintKind = 1;
    bool changed = false;
    std::vector<uint8_t> touched;
    std::vector<uint8_t> maskBefore;
};
