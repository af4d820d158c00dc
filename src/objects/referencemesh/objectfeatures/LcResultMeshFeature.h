#pragma once

#include "framework/LcObjectFeature.h"

#include <QColor>
#include <QString>

#include <functional>

class LcEigenMesh;
class LcReferenceMesh;

// What sets one result-mesh feature apart from the others: names, buttons
// and the few behaviours in which the decimate feature differs from extract
// and glue.
struct LcResultMeshTable
{
    QString typeId;
    QString displayName;
    QString panelId;
    QString title;
    QString formPath;
    // Option prefix: every property of the feature is prefix + suffix.
    QString prefix;
    QString processButton;
    QString resetButton;
    QString saveButton;
    bool resetBeforeProcess = false;
    // Extract and glue: vertex colours from the reference meshes, the
    // display-property set-up at construction, radios acting on every
    // notification with a repaint, flags re-read in onPropertyChanged, and
    // drawing only while the owner is visible.
    bool matrixStyle = true;
    QString exportTitle;
    // Second line of the statistics text.
    QString faceLine;
};

// Base of the features of a reference mesh that compute a new mesh from the
// reference geometry (extract, glue, decimate, remesh): the result mesh and
// its display (radios, busy flag, shading and wire flags, colours), the
// statistics text, export (optionally loaded back as a reference mesh),
// reset, and the colour transfer from the reference meshes.
//
// Every hook runs under LcFeatureRun::guarded: while the feature's own run
// lets the event loop turn, its hooks are ignored and its panel is disabled,
// and an exception of a run ends as an alert and a reset.
class LcResultMeshFeature : public LcObjectFeature
{
    Q_OBJECT
public:
    LcResultMeshFeature(const LcResultMeshTable& table, const QString& name,
                        LcConnection* connection, LcObject* object);
    ~LcResultMeshFeature() override;

    const LcResultMeshTable table;
    // The result; its `visible` flag says whether one exists.
    LcEigenMesh* result = nullptr;
    // 0 result, 1 original, 2 both.
    int displayMode = 0;
    bool smoothShade = true;
    bool wireframe = false;
    bool keepVertexColors = false;
    bool loadAsReference = false;
    QColor wireColor;
    QColor meshColor;
    QColor specularColor;
    const QColor white = QColor(255, 255, 255);

    void onButtonClicked(const QString& name) override;
    void onBoolChanged(const QString& name, bool value) override;
    void onIntChanged(const QString& name, int value) override;
    void onFloatChanged(const QString& name, float value) override;
    void onPropertyChanged(const QString& name) override;
    void onDropPanel(const QString& panelName, bool expanded) override;
    void onAttached() override;
    void draw(int pass) override;
    bool getInfoText(QString& text) override;

    bool hasResult() const;
    // Discards the result and the working data of a run.
    virtual void reset();
    // Writes the result through the export dialog; true when written.
    bool exportResult();
    // A new mesh named after the owner plus `nameSuffix`, filled from the
    // result, as one undo step `undoText`; the result is then discarded.
    // Without a result, or when the fill fails, nothing is pushed (never an
    // empty mesh) and `failure` goes to the log as a warning and an alert.
    bool createMeshFromResult(const QString& undoText, const QString& nameSuffix, const char* failure);
    // Colours the result's vertices from the visible reference meshes along
    // the vertex normals (when the keep-vertex-colours option is on).
    void transferColors();

    // The owner as a reference mesh (null for any other owner).
    LcReferenceMesh* referenceMesh() const;
    QString key(const char* suffix) const { return table.prefix + QLatin1String(suffix); }
    // Whether the widget of that name is one of this feature's (its name
    // starts with the option prefix and an underscore).
    bool ownsWidget(const QString& name) const
    {
        return name.size() > table.prefix.size() && name.startsWith(table.prefix) &&
               name.at(table.prefix.size()) == QLatin1Char('_');
    }

protected:
    // The feature's run (process button).
    virtual void process() = 0;
    // Buttons beyond process, reset and save.
    virtual void onOtherButton(const QString& name) { (void)name; }
    // Guarded hooks of the derived features.
    virtual void handleIntChanged(const QString& name, int value) { (void)name, (void)value; }
    virtual void handleFloatChanged(const QString& name, float value) { (void)name, (void)value; }
    virtual void handleAttached() {}
    // Runs the body as a hook: ignored while the feature runs, exceptions
    // turned into an alert and a reset.
    bool runHook(const std::function<void()>& body);

    // Stores the panel's widget values into the owner's properties.
    void storeWidgetValues();
    void readColors();
    // Extract and glue: shading flags, colours, keep-colours button.
    void initDisplayProperties();
    // A run's end: the result valid, the busy flag set, a repaint.
    void finishRun();
    void repaint();

private:
    void drawResult();
};
