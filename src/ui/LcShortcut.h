#pragma once

#include <QKeySequence>
#include <QShortcut>
#include <QString>

class LcInterfaceServices;
class QTreeWidgetItem;

// One keyboard shortcut, named after the command it runs (the name is also
// its object name). A tool shortcut carries the id of its tool and is live
// only while that tool is active; the tool then gives it back its stored key
// sequence. Auto-repeat is off.
class LcShortcut : public QShortcut
{
    Q_OBJECT
public:
    // The parent window is where the key works (the main window).
    LcShortcut(const QString& groupText, const QString& groupName, const QString& text,
               const QString& name, LcInterfaceServices* interface, QWidget* parentWindow);
    // A record for the shortcuts dialog: every field, the stored key sequence
    // and the dialog row, under the same parent window, but no key of its
    // own and no connection.
    LcShortcut(const LcShortcut& other);
    ~LcShortcut() override;

    LcShortcut& operator=(const LcShortcut&) = delete;

    LcInterfaceServices* interface = nullptr;
    QString text;
    QString name;
    QString groupName;
    QString groupText;
    // The shortcut file it came from, without folder.
    QString fileName;
    // Empty except for tool and tool-select shortcuts.
    QString toolName;
    // The current key, kept also while the key itself is taken away.
    QKeySequence keySequence;
    // The row of the shortcuts dialog that shows it, or null.
    QTreeWidgetItem* dialogRow = nullptr;
};

// One group of a shortcut file.
struct LcShortcutGroup
{
    QString name;
    QString text;
    QString toolName;
    QString key;
    QString fileName;
};
