#pragma once

#include <QString>
#include <QToolButton>
#include <QWidget>

class QVBoxLayout;

// One checkable button of the tool bar; its object name is the tool id.
class LcToolButton : public QToolButton
{
    Q_OBJECT
public:
    explicit LcToolButton(QWidget* parent = nullptr) : QToolButton(parent) {}
};

// The column of tool buttons. Choosing a button checks it, unchecks the
// others and emits signalToolSelected with the button's name.
class LcToolBar : public QWidget
{
    Q_OBJECT
public:
    explicit LcToolBar(QWidget* parent = nullptr);

    // A new button named after the tool id, with the display name as text
    // and tip; the icon is "tools/<id lower case>/icon.png" when present.
    LcToolButton* addToolButton(const QString& name, const QString& toolTip);
    LcToolButton* findButton(const QString& name) const;
    // Checks the named button (unchecking the others) and emits
    // signalToolSelected; false when no visible button has that name.
    bool selectTool(const QString& name);
    void setToolButtonToolTip(const QString& name, const QString& displayName,
                              const QString& keyText);
    void updateToolBar();

Q_SIGNALS:
    void signalToolSelected(const QString& name);

private:
    void buttonClicked(LcToolButton* button);
    QVBoxLayout* layout = nullptr;
    QList<LcToolButton*> buttons;
};
