#pragma once

#include "framework/LcInterfaceHandler.h"
#include "ui/LcShortcut.h"

#include <QList>
#include <QString>
#include <QVector>

class LcConnection;
class LcInterface;
class LcShortcutManager;
class QKeySequenceEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// The Keyboard Shortcuts dialog's handler: shows the shortcut manager's
// groups and shortcuts in a tree and edits the live shortcuts; the copies
// taken when the dialog opened put everything back on Cancel.
class LcShortcutsHandler : public LcInterfaceHandler
{
    Q_OBJECT
public:
    explicit LcShortcutsHandler(LcConnection* connection, QObject* parent = nullptr);
    // Deletes the copies and forgets the tree rows the shortcuts point to.
    ~LcShortcutsHandler() override;

    QTreeWidget* treeWidget = nullptr;
    QKeySequenceEdit* keyEdit = nullptr;
    QPushButton* assignButton = nullptr;
    QPushButton* clearButton = nullptr;
    QPushButton* restoreButton = nullptr;
    QString currentCommand;
    QTreeWidgetItem* currentRow = nullptr;
    QList<LcShortcut*> backupShortcuts;  // owned
    QVector<LcShortcutGroup> backupGroups;

    void fillShortcutTree();
    void onButtonClicked(const QString& name) override;

public Q_SLOTS:
    void itemClicked(QTreeWidgetItem* row, int column);

public:
    // Before the rows go: no live shortcut may keep pointing at one.
    void forgetRows();

private:
    LcShortcutManager* manager() const;
};

// Runs the modal Keyboard Shortcuts dialog over the connection's shortcut
// manager: Save writes the files, Cancel puts every key back.
void lcShowShortcutsDialog(LcConnection* connection, LcInterface* interface);
