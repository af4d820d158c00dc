#pragma once

#include <QColor>

#include <QTreeWidgetItem>

class LcObject;
class LcProperties;
class LcSceneViewTreeWidget;
class QCheckBox;
class QColor;
class QPushButton;
class QRadioButton;

// The scene-tree row of one object: column 0 shows the object's icon and
// name; the optional "Set Central" radio button, "Visibility" check box and
// "Change Color" button sit in columns 1, 2 and 3. The object that builds
// the row connects the row widgets and refreshes the row; it clears the
// object pointer before it deletes the row.
class LcObjectTreeWidgetItem : public QTreeWidgetItem
{
public:
    // Places the row at insertIndex among the parent row's children (or
    // among the top-level rows without a parent row); -1, or an index past
    // the end, appends.
    LcObjectTreeWidgetItem(LcSceneViewTreeWidget* tree, LcObject* object, bool hasCenter,
                           bool hasVisible, bool hasColor, int insertIndex = -1,
                           QTreeWidgetItem* parentRow = nullptr);
    ~LcObjectTreeWidgetItem() override;

    // Shows the colour on the colour button: its button brush and the style
    // sheet "color: #313132; background-color: <colour>".
    void setColorButtonStyle(const QColor& color);

    LcSceneViewTreeWidget* tree = nullptr;
    LcObject* object = nullptr;
    // Reference meshes keep "groupIndex" here (0 on the mesh's own row).
    LcProperties* properties = nullptr;
    QTreeWidgetItem* parentRow = nullptr;
    bool hasCenter = false;
    bool hasVisible = false;
    bool hasColor = false;
    // Copied from the object's selected state when it refreshes the row.
    bool selected = false;
    QRadioButton* radioButtonCenter = nullptr;
    QCheckBox* checkBoxVisible = nullptr;
    QPushButton* buttonColor = nullptr;
    int insertIndex = -1;

private:
    // The colour the button's style shows; invalid until first styled.
    QColor styledColor;
};
