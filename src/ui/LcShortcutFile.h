#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// One "shortcut" element of a shortcut file.
struct LcShortcutEntry
{
    QString name;
    QString text;
    QString key;  // portable text form; empty for no key
};

// One "group" element: its attributes and its "shortcut" children in order.
// A group with a tool name belongs to that tool; its own key selects it.
struct LcShortcutFileGroup
{
    QString name;
    QString text;
    QString toolName;
    QString key;
    QVector<LcShortcutEntry> shortcuts;
};

// A shortcut file parsed without building anything. The top level is a
// sequence of "group" elements without a root; other top-level nodes and
// children other than "shortcut" are passed over (names compared exactly).
struct LcShortcutFile
{
    enum Status
    {
        Ok,
        NotXml,   // not well-formed: the file is skipped
        NoGroup,  // well-formed but without any top-level "group"
    };
    Status status = NotXml;
    QVector<LcShortcutFileGroup> groups;
};

LcShortcutFile lcReadShortcutFile(const QByteArray& bytes);

// The writer's text: a header line, then per group an empty line, the group
// line (toolName and key only when not empty), one tab-indented line per
// shortcut (key only when not empty) and "</group>". Values are escaped, so
// the reader gets the same text back.
QByteArray lcWriteShortcutFile(const QVector<LcShortcutFileGroup>& groups);
