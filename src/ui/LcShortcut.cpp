/*
 * Sets up one shortcut as a QShortcut plus descriptive fields; the key itself is assigned
 * elsewhere, through setKey().
 */
#include "ui/LcShortcut.h"

#include <QWidget>

LcShortcut::LcShortcut(const QString& groupText, const QString& groupName, const QString& text,
                       const QString& name, LcInterfaceServices* interface, QWidget* parentWindow)
    : QShortcut(parentWindow), interface(interface), text(text), name(name), groupName(groupName),
      groupText(groupText)
{
    setObjectName(name);
    setAutoRepeat(false);
}

// The copied `keySequence` is plain data here. Two live shortcuts with the same key in one window
// would be ambiguous to Qt.
LcShortcut::LcShortcut(const LcShortcut& other)
    : QShortcut(other.parentWidget()), interface(other.interface), text(other.text),
      name(other.name), groupName(other.groupName), groupText(other.groupText),
      fileName(other.fileName), toolName(other.toolName), keySequence(other.keySequence),
      dialogRow(other.dialogRow)
{
    setObjectName(name);
    setAutoRepeat(false);
}

LcShortcut::~LcShortcut() = default;
