#pragma once

#include "framework/LcTool.h"

#include <QPointer>
#include <QWidget>
class QVBoxLayout;

// The tool-options dock's content: the options panel of the active tool.
class LcToolOptionsView : public QWidget
{
    Q_OBJECT
public:
    explicit LcToolOptionsView(QWidget* parent = nullptr);
    // Shows the tool's options panel; null shows nothing.
    void setTool(LcTool* tool);
    LcTool* getTool() const { return tool; }

private:
    QVBoxLayout* layout = nullptr;
    QPointer<LcTool> tool;
    QPointer<QWidget> shown;
};
