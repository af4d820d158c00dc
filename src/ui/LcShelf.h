#pragma once

#include <QDockWidget>
#include <QIcon>
#include <QList>
#include <QSpacerItem>
#include <QString>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

class LcInterface;
class QAction;
class QHBoxLayout;

// The grip of a shelf: a thin strip with an open hand. Presses, moves and
// releases are left to the dock widget, so the shelf can be dragged.
class LcShelfTitleBar : public QWidget
{
    Q_OBJECT
public:
    explicit LcShelfTitleBar(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};

// One slim dock of command buttons in a row. Its property "isLcDockWidget"
// is false: that is how shelves are told apart from the dock views.
class LcShelf : public QDockWidget
{
    Q_OBJECT
public:
    // The main window parents the shelf and watches its events.
    LcShelf(const QString& name, const QString& text, LcInterface* interface, QWidget* mainWindow);

    LcInterface* interface = nullptr;
    QHBoxLayout* row = nullptr;

protected:
    // Consumed here, not passed on to the main window.
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// One drop-down element of a shelf button, as read from the toolbar file.
struct LcShelfMenuItem
{
    QString name;
    QString text;
    bool checkable = false;
    bool checked = false;
    bool separator = false;
};

// A square shelf button: runs a command by name or opens a drop-down menu.
// Shown only in the contexts it lists ("all" in every one).
class LcShelfButton : public QToolButton
{
    Q_OBJECT
public:
    // Images "icons/toolbars/<image lower case>.png" and "..._h.png"; the
    // hover effect needs both.
    LcShelfButton(const QString& name, const QString& text, const QString& imageName,
                  QWidget* parent = nullptr);
    ~LcShelfButton() override;

    bool hasHoverImage = false;
    QIcon normalIcon;
    QIcon hoverIcon;
    bool hoverShown = false;
    QStringList contexts;
    QList<LcShelfMenuItem*> items;  // owned
    QList<QAction*> dropDownActions;

    void addMenuItem(const QString& name, const QString& text, bool checkable, bool checked,
                     bool separator);
    // The menu of the items, each entry reporting to the main window's
    // slotShelfButtonMenuItemClicked(); nothing without items.
    void buildDropDownMenu(QObject* mainWindow);
    // Ends a hover whose leave never arrived and repaints.
    void refresh();

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

// A gap in a shelf's row that shrinks to one pixel outside its contexts.
class LcShelfSpacer : public QSpacerItem
{
public:
    LcShelfSpacer(int width, int height);

    QStringList contexts;
    int storedWidth = 20;
};
