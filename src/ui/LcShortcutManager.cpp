#include "ui/LcShortcutManager.h"

#include "app/LcInterface.h"
#include "common/LcUtils.h"

#include <QDebug>
#include <QFile>
#include <QWidget>

#include <cstring>
#include <tinyxml.h>

namespace {


QString attribute(const TiXmlElement* element, const char* name)
{
    const char* value = element->Attribute(name);
    return value ? QString::fromUtf8(value) : QString();
}

// The first element at or after the node whose name is exactly the tag.
const TiXmlElement* nextElementNamed(const TiXmlNode* node, const char* tag)
{
    for (; node; node = node->NextSibling()) {
        const TiXmlElement* element = node->ToElement();
        if (element && std::strcmp(element->Value(), tag) == 0)
            return element;
    }
    return nullptr;
}

}  // namespace

LcShortcutManager::LcShortcutManager(LcInterface* interface, QWidget* mainWindow)
    : QObject(mainWindow), interface(interface), mainWindow(mainWindow)
{
}

LcShortcutManager::~LcShortcutManager()
{
    qDeleteAll(shortcuts);
}

void LcShortcutManager::loadShortcuts(const QString& folderName)
{
    clearShortcuts();
    const QString folder = folderName.isEmpty() ? QStringLiteral("shortcuts/") : folderName;
    QStringList fileNames;
    listFileNames(folder, fileNames);
    lcLog(interface, "Init shortcuts from", folder);
    for (const QString& fileName : qAsConst(fileNames)) {
        const QString path = folder + fileName;
        lcLog(interface, "Load shortcuts from", path);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray content = file.readAll();
        TiXmlDocument document;
        document.Parse(content.constData(), nullptr, TIXML_ENCODING_UTF8);
        if (document.Error())
            continue;
        const TiXmlElement* group = nextElementNamed(document.FirstChild(), "group");
        if (!group) {
            lcLog(interface, "Error loading shortcuts!");
            if (interface) {
                interface->alert("Error loading shortcuts!");
                interface->quit(false);
            }
            return;
        }
        for (; group; group = nextElementNamed(group->NextSibling(), "group")) {
            LcShortcutGroup record;
            record.name = attribute(group, "name");
            record.text = attribute(group, "text");
            record.toolName = attribute(group, "toolName");
            record.key = attribute(group, "key");
            record.fileName = fileName;
            groups.append(record);
            if (!record.toolName.isEmpty())
                addToolShortcut(fileName, record.text, record.name, record.text, record.name,
                                record.toolName, record.key);
            for (const TiXmlElement* item = nextElementNamed(group->FirstChild(), "shortcut"); item;
                 item = nextElementNamed(item->NextSibling(), "shortcut")) {
                const QString text = attribute(item, "text");
                const QString name = attribute(item, "name");
                const QString key = attribute(item, "key");
                if (!record.toolName.isEmpty())
                    addToolShortcut(fileName, record.text, record.name, text, name, record.toolName, key);
                else
                    addShortcut(fileName, record.text, record.name, text, name, key);
            }
        }
    }
    lcLog(interface, "Done");
}

LcShortcut* LcShortcutManager::createShortcut(const QString& fileName, const QString& groupText,
                                              const QString& groupName, const QString& text,
                                              const QString& name, const QString& toolName,
                                              const QString& keyText)
{
    auto* shortcut = new LcShortcut(groupText, groupName, text, name, interface, mainWindow);
    shortcut->fileName = fileName;
    shortcut->toolName = toolName;
    shortcut->keySequence = QKeySequence(keyText, QKeySequence::NativeText);
    shortcut->setKey(shortcut->keySequence);
    shortcuts.append(shortcut);
    return shortcut;
}

void LcShortcutManager::addShortcut(const QString& fileName, const QString& groupText,
                                    const QString& groupName, const QString& text,
                                    const QString& name, const QString& keyText)
{
    if (findShortcut(name)) {
        setShortcutKey(name, keyText);
        return;
    }
    createShortcut(fileName, groupText, groupName, text, name, QString(), keyText);
}

void LcShortcutManager::addToolShortcut(const QString& fileName, const QString& groupText,
                                        const QString& groupName, const QString& text,
                                        const QString& name, const QString& toolName,
                                        const QString& keyText)
{
    if (findShortcut(name)) {
        setShortcutKey(name, keyText);
        return;
    }
    createShortcut(fileName, groupText, groupName, text, name, toolName, keyText);
}

void LcShortcutManager::setShortcutKey(const QString& name, const QString& keyText)
{
    if (keyText.isEmpty()) {
        clearShortcutKey(name);
        return;
    }
    LcShortcut* shortcut = findShortcut(name);
    if (!shortcut)
        return;
    shortcut->keySequence = QKeySequence(keyText, QKeySequence::NativeText);
    shortcut->setKey(shortcut->keySequence);
}

void LcShortcutManager::clearShortcutKey(const QString& name)
{
    for (LcShortcut* shortcut : qAsConst(shortcuts)) {
        if (shortcut->name != name)
            continue;
        shortcut->keySequence = QKeySequence();
        shortcut->setKey(QKeySequence());
    }
}

void LcShortcutManager::clearShortcuts()
{
    for (LcShortcut* shortcut : qAsConst(shortcuts))
        clearShortcutKey(shortcut->name);
    qDeleteAll(shortcuts);
    shortcuts.clear();
    groups.clear();
}

LcShortcut* LcShortcutManager::findShortcut(const QString& name) const
{
    for (LcShortcut* shortcut : shortcuts) {
        if (shortcut->name == name)
            return shortcut;
    }
    return nullptr;
}

void LcShortcutManager::getShortcutNamesOfGroup(const QString& groupName,
                                                QVector<QString>& names) const
{
    names.clear();
    for (const LcShortcut* shortcut : shortcuts) {
        if (shortcut->groupName == groupName)
            names.append(shortcut->name);
    }
}

bool LcShortcutManager::findKeyConflict(const QString& name, const QString& keyText,
                                        QString& conflictName) const
{
    const LcShortcut* subject = findShortcut(name);
    if (!subject || keyText.isEmpty())
        return false;
    const bool toolShortcut = !subject->toolName.isEmpty() && subject->name != subject->groupName;
    for (const LcShortcut* other : shortcuts) {
        if (other->name == name)
            continue;
        if (toolShortcut && !other->toolName.isEmpty())
            continue;
        if (other->keySequence.toString(QKeySequence::PortableText) == keyText) {
            conflictName = other->name;
            return true;
        }
    }
    return false;
}
