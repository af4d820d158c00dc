#pragma once

#include "common/Point3.h"
#include "framework/LcTool.h"
#include "tools/common/LcBrushToolControls.h"

#include <QString>

#include <cstdint>
#include <vector>

class LcBrush;
class LcMesh;

// The "BrushEdit" tool ("Brush"); works on objects of class "LcMesh". Each
// pointer step with the left button held applies the chosen mode to the
// mesh vertices under a screen brush on the reference surface: move, pinch,
// inflate, standard (along the view ray), select, relax, screen project or
// conform; Shift relaxes whatever the mode. With symmetry on the step is
// repeated around the mirrored centre. A stroke is one undo step named
// after the mode of its last step.
class LcBrushEdit : public LcTool
{
    Q_OBJECT
public:
    LcBrushEdit(const QString& id, const QString& displayName, LcConnection* connection,
                QObject* parent = nullptr);
    ~LcBrushEdit() override;

    enum Mode
    {
        Move = 0,
        Pinch,
        Inflate,
        Standard,
        Select,
        Relax,
        ScreenProject,
        Conform
    };

    void onBoolChanged(const QString& name, bool value) override;
    void onIntChanged(const QString& name, int value) override;
    void onFloatChanged(const QString& name, float value) override;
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

    int getMode() const { return mode; }
    const LcBrushToolControls& getControls() const { return controls; }
    const std::vector<int32_t>& getBrushVertices() const { return brushVertices; }
    const std::vector<int32_t>& getMirrorVertices() const { return mirrorVertices; }
    LcBrush* getBrush() const { return brush; }

private:
    LcMesh* currentMesh() const;
    void collectVerticesInBrush(const Point3& centre, float radius, std::vector<int32_t>& list);
    void cullBackFacingVertices();
    void projectBack(std::vector<int32_t>& list, bool mirrored);
    void moveTowards(const std::vector<int32_t>& list, const std::vector<Point3>& targets,
                     const Point3& centre, float factor);
    void brushMove(const Point3& delta, const Point3& mirrorDelta);
    void brushPinch();
    void brushInflate();
    void brushStandard();
    void brushRelax();
    void brushScreenProject();
    void brushConform();

    LcBrush* brush = nullptr;
    LcBrushToolControls controls;
    bool keepBorder = false;
    bool useSelection = false;
    bool backfaces = false;
    float multiplier = 1.0f;
    Point3 previousHit, previousMirrorHit, hit, mirrorHit;
    float stepStrength = 0.0f;
    bool changed = false;
    QString stepName = QStringLiteral("Move");
    int cursorX = 0, cursorY = 0;
    LcMesh* mesh = nullptr;
    std::vector<int32_t> brushVertices;
    std::vector<int32_t> mirrorVertices;
    int mode = Move;
};
