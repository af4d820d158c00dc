// The Keyboard Shortcuts dialog: a tree of the shortcut groups, a key edit
// and the buttons that assign, clear and restore keys on the live shortcuts.
#include "app/LcConnection.h"
#include "app/LcCoreHandlers.h"
#include "app/LcDialogs.h"
#include "app/LcInterface.h"
#include "common/LcUtils.h"
#include "framework/LcDialog.h"
#include "framework/LcProperties.h"
#include "ui/LcShortcutManager.h"
#include "ui/LcShortcutsDialog.h"

#include <QDebug>
#include <QHeaderView>
#include <QIcon>
#include <QKeySequenceEdit>
#include <QPushButton>
#include <QTreeWidget>

// The copies are taken at once, so the handler has to exist before any key is edited: Cancel and
// the per-key restore both go back to the keys of this moment. Without a manager the backup lists
// stay empty.
LcShortcutsHandler::LcShortcutsHandler(LcConnection* connection, QObject* parent)
    : LcInterfaceHandler(QStringLiteral("name"), connection, parent)
{
    if (LcShortcutManager* shortcuts = manager())
        shortcuts->copyShortcuts(backupShortcuts, backupGroups);
}

LcShortcutsHandler::~LcShortcutsHandler()
{
    // Comes before the copies are deleted, because forgetRows() writes to them too.
    forgetRows();
    qDeleteAll(backupShortcuts);
}

// Asks the connection each time instead of keeping a pointer. The result is null without a
// connection or a manager, so callers test it before use.
LcShortcutManager* LcShortcutsHandler::manager() const
{
    return connection ? connection->shortcutManager : nullptr;
}

void LcShortcutsHandler::forgetRows()
{
    // The rows go with the tree; no live shortcut may keep pointing at one.
    if (LcShortcutManager* shortcuts = manager()) {
        for (LcShortcut* shortcut : qAsConst(shortcuts->shortcuts))
            shortcut->dialogRow = nullptr;
    }
    // The copies have row pointers of their own and are handed to replaceShortcuts() on Cancel, so
    // they must not carry rows either.
    for (LcShortcut* copy : qAsConst(backupShortcuts))
        copy->dialogRow = nullptr;
    currentRow = nullptr;
}

// Builds the tree from the manager's current groups and can be run again, as after Restore
// Defaults. A row that stands for a shortcut keeps the shortcut's name in its UserRole data, which
// itemClicked() reads to find the shortcut again, and the shortcut points back to the row through
// dialogRow. Key edit and buttons stay disabled until such a row is clicked.
void LcShortcutsHandler::fillShortcutTree()
{
    treeWidget = qobject_cast<QTreeWidget*>(findWidget(QStringLiteral("treeWidget")));
    keyEdit = qobject_cast<QKeySequenceEdit*>(findWidget(QStringLiteral("key")));
    assignButton = qobject_cast<QPushButton*>(findWidget(QStringLiteral("assign")));
    clearButton = qobject_cast<QPushButton*>(findWidget(QStringLiteral("clear")));
    restoreButton = qobject_cast<QPushButton*>(findWidget(QStringLiteral("restoreDefault")));
    // Placeholder for no chosen shortcut; itemClicked() puts a real name here once it has found
    // the shortcut.
    currentCommand = QStringLiteral("none");
    // Must come before clear(), which deletes the rows. It also precedes the early return, so a
    // form without the tree or key edit leaves no old row pointers behind.
    forgetRows();
    if (!treeWidget || !keyEdit)
        return;
    treeWidget->clear();
    // Undoes the connection of an earlier fill; otherwise a second fill would connect the slot
    // twice and one click would run it twice.
    disconnect(treeWidget, &QTreeWidget::itemClicked, this, &LcShortcutsHandler::itemClicked);
    keyEdit->setEnabled(false);
    for (QPushButton* button : {assignButton, clearButton, restoreButton}) {
        if (button)
            button->setEnabled(false);
    }
    treeWidget->setIconSize(QSize(20, 20));
    treeWidget->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    treeWidget->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    QFont font = treeWidget->font();
    font.setPixelSize(11);
    treeWidget->setFont(font);
    treeWidget->setAlternatingRowColors(true);
    treeWidget->setIndentation(10);
    treeWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    treeWidget->setAnimated(true);

    LcShortcutManager* shortcuts = manager();
    if (shortcuts) {
        const QIcon toolIcon(QStringLiteral("icons/toolgroup.png"));
        const QIcon menuIcon(QStringLiteral("icons/menugroup.png"));
        for (const LcShortcutGroup& group : qAsConst(shortcuts->groups)) {
            auto* groupRow = new QTreeWidgetItem(treeWidget);
            groupRow->setIcon(0, group.toolName.isEmpty() ? menuIcon : toolIcon);
            groupRow->setText(0, group.text);
            bool ownShortcut = false;
            QVector<QString> names;
            shortcuts->getShortcutNamesOfGroup(group.name, names);
            for (const QString& name : qAsConst(names)) {
                LcShortcut* shortcut = shortcuts->findShortcut(name);
                if (!shortcut)
                    continue;
                // Rows show the platform's own notation, while assigning works with the portable
                // form: a portable Ctrl+S appears with the Command symbol on macOS.
                const QString key = shortcut->keySequence.toString(QKeySequence::NativeText);
                // A shortcut named like its group gets no row of its own: its key goes on the
                // group's row, which can then be edited like any shortcut row. In a group "g" with
                // the names "g" and "h", "g" fills the group row and "h" becomes its child.
                if (name == group.name) {
                    groupRow->setText(1, key);
                    groupRow->setData(0, Qt::UserRole, name);
                    shortcut->dialogRow = groupRow;
                    ownShortcut = true;
                    continue;
                }
                auto* row = new QTreeWidgetItem(groupRow);
                row->setText(0, shortcut->text);
                row->setText(1, key);
                row->setData(0, Qt::UserRole, name);
                shortcut->dialogRow = row;
                // With no shortcut of its own found so far, the group row can be opened but not
                // selected. If none is found at all, it has no UserRole data either, and a click
                // on it turns the key edit and buttons off.
                if (!ownShortcut)
                    groupRow->setFlags(Qt::ItemIsEnabled);
            }
        }
    }
    treeWidget->resizeColumnToContents(1);
    connect(treeWidget, &QTreeWidget::itemClicked, this, &LcShortcutsHandler::itemClicked);
}

void LcShortcutsHandler::itemClicked(QTreeWidgetItem* row, int)
{
    // Reset first, so that an early return leaves no command or row of the previous click in
    // force.
    currentCommand = QStringLiteral("none");
    currentRow = nullptr;
    if (!row || !keyEdit)
        return;
    const QVariant data = row->data(0, Qt::UserRole);
    const bool named = data.isValid();
    keyEdit->setEnabled(named);
    for (QPushButton* button : {assignButton, clearButton, restoreButton}) {
        if (button)
            button->setEnabled(named);
    }
    if (!named) {
        keyEdit->clear();
        return;
    }
    currentRow = row;
    const QString name = data.toString();
    if (name.isEmpty()) {
        keyEdit->clear();
        keyEdit->setFocus();
        return;
    }
    LcShortcutManager* shortcuts = manager();
    LcShortcut* shortcut = shortcuts ? shortcuts->findShortcut(name) : nullptr;
    if (!shortcut)
        return;
    currentCommand = name;
    keyEdit->setKeySequence(shortcut->keySequence);
    keyEdit->setFocus();
}

// Assign, clear and restoreDefault change the live shortcut named by currentCommand at once, not
// when the dialog closes. The names of Save and Cancel match no branch here;
// lcShowShortcutsDialog() handles them through the dialog's result.
void LcShortcutsHandler::onButtonClicked(const QString& button)
{
    LcShortcutManager* shortcuts = manager();
    if (!shortcuts)
        return;
    if (button == QLatin1String("assign")) {
        const QString keyText =
            keyEdit ? keyEdit->keySequence().toString(QKeySequence::PortableText) : QString();
        lcLog(interface, "Assign shortcut", currentCommand, keyText);
        // An empty key edit assigns nothing; a key is taken away with the clear button.
        if (keyText.isEmpty())
            return;
        QString other;
        bool conflict = shortcuts->findKeyConflict(currentCommand, keyText, other);
        if (conflict) {
            if (const LcShortcut* holder = shortcuts->findShortcut(other)) {
                QWidget* parent = interface ? interface->getDialogParent() : nullptr;
                if (!LcDialogs::current().question(parent, QStringLiteral("Zovidiz"),
                                                   QStringLiteral("Duplicate shortcut found: ") +
                                                       holder->text + QStringLiteral(". Overwrite?")))
                    return;
            }
        }
        lcLog(interface, "Can set shortcut");
        // The old holder gives up the key before the new one gets it, so the two don't share it in
        // between.
        if (conflict) {
            lcLog(interface, "Remove duplicate shortcut");
            shortcuts->clearShortcutKey(other);
        }
        shortcuts->setShortcutKey(currentCommand, keyText);
        if (currentRow)
            currentRow->setText(1, QKeySequence(keyText, QKeySequence::PortableText)
                                       .toString(QKeySequence::NativeText));
    } else if (button == QLatin1String("restoreDefault")) {
        // Goes back to the key the shortcut had when the dialog opened, not to the one in the
        // default files, even after Restore Defaults has been used. The first copy of the name
        // decides, just as setShortcutKey() changes the first shortcut of a name.
        for (const LcShortcut* copy : qAsConst(backupShortcuts)) {
            if (copy->name != currentCommand)
                continue;
            shortcuts->setShortcutKey(currentCommand, LcShortcutManager::keyText(copy->keySequence));
            if (currentRow) {
                currentRow->setText(1, copy->keySequence.toString(QKeySequence::NativeText));
                if (keyEdit)
                    keyEdit->setKeySequence(copy->keySequence);
            }
            break;
        }
    } else if (button == QLatin1String("clear")) {
        if (!currentRow)
            return;
        shortcuts->clearShortcutKey(currentCommand);
        currentRow->setText(1, QString());
        if (keyEdit)
            keyEdit->clear();
    } else if (button == QLatin1String("shortcuts_restoreDefaults")) {
        lcLog(interface, "Restore default shortcuts...");
        // The load deletes the live shortcuts and the refill deletes the rows, so the links
        // between them are cut first. If the load fails, the old shortcuts stay and the refill
        // gives them rows again.
        forgetRows();
        shortcuts->loadShortcuts(QStringLiteral("defaults/shortcuts/"));
        // The tools held the shortcuts just deleted: bind the new ones now,
        // not only when the dialog closes.
        if (interface)
            interface->assignToolShortcuts();
        fillShortcutTree();
        lcLog(interface, "Done");
    }
}

void lcShowShortcutsDialog(LcConnection* connection, LcInterface* interface)
{
    LcShortcutManager* shortcuts = connection ? connection->shortcutManager : nullptr;
    if (!shortcuts) {
        lcLog(interface, "Warning:", "No shortcut manager");
        return;
    }
    QWidget* mainWindow = interface ? interface->getDialogParent() : nullptr;
    auto* dialog = new LcDialog(QStringLiteral("Keyboard Shortcuts"), false, false, mainWindow);
    // Created before the dialog is shown, so its copies hold the unedited keys. It has no parent
    // and is deleted by hand below.
    auto* handler = new LcShortcutsHandler(connection);
    dialog->addBottomButton(QStringLiteral("Restore Defaults"),
                            QStringLiteral("shortcuts_restoreDefaults"), 2, false);
    dialog->addButtonStretch();
    dialog->addBottomButton(QStringLiteral("Save"), QStringLiteral("shortcuts_save"), 1, true);
    dialog->addBottomButton(QStringLiteral("Cancel"), QStringLiteral("shortcuts_cancel"), 0, true);
    dialog->loadForm(QStringLiteral("ui/shortcuts.ui"), interface);
    handler->setupWidgets(dialog);
    handler->fillShortcutTree();
    dialog->setStyleSheet(QStringLiteral("QTreeWidget#treeWidget::item{ height: 24px;};"));

    dialog->open();
    dialog->raise();
    if (interface)
        interface->centerOnScreen(dialog);
    const int result = LcDialogs::current().runDialog(dialog);
    // Cancel was added with 0 and Save with 1, so 0 puts the copies back and other results write
    // the files. The save goes to the default folder "shortcuts/", even if the keys came from
    // "defaults/shortcuts/".
    if (result != 0) {
        shortcuts->saveShortcuts();
    } else {
        QDebug(interface->logDevice) << "Cancel apply shortcuts..." << handler->backupShortcuts.size()
                                     << handler->backupGroups.size();
        // replaceShortcuts() deletes the live shortcuts, so their rows are forgotten first. The
        // copies still belong to the handler, which deletes them in its destructor.
        handler->forgetRows();
        shortcuts->replaceShortcuts(handler->backupShortcuts, handler->backupGroups);
        QDebug(interface->logDevice) << "Applied shortcuts" << shortcuts->shortcuts.size();
        lcLog(interface, "Done");
    }
    if (interface)
        interface->assignToolShortcuts();
    // The handler goes first, so its destructor clears the row pointers while the tree still
    // exists.
    delete handler;
    delete dialog;
}
