#pragma once

#include "framework/LcProperties.h"

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

class LcInterfaceServices;

// A property store read from and written to property files: small XML files
// with one <property name=".." type=".." ... /> element per line and no root
// element. The store remembers the file each value came from (propertyFiles)
// so that saveAll writes every value back to its own file. Getters log
// "Error getting <name> property" for a name that no file defined.
//
// File type names: int, float, bool, string, color, vec3, falloff; any other
// variant type is written with its own type name and no value attributes.
class LcPreferences : public LcProperties
{
    Q_OBJECT
public:
    // An empty store; when `loadNow` is set, loads `filePath` at once.
    LcPreferences(const QString& filePath, LcInterfaceServices* interface, bool loadNow, QObject* parent);
    // An empty store with no source files.
    LcPreferences(LcInterfaceServices* interface, QObject* parent);
    // An empty store without a hub: the main window creates the global
    // preferences before the hub and sets `interface` once the hub exists.
    // Until then nothing is logged.
    explicit LcPreferences(QObject* parent = nullptr);
    ~LcPreferences() override;

    // Adds the properties of one file. Loading a file again replaces the
    // values that file defines without recording its names twice. Returns
    // false (and logs) for a missing, empty or malformed file, or one
    // without top-level property elements; the store keeps what it had.
    bool load(const QString& filePath);
    // Writes every property, with an XML declaration line first, to one
    // file. False when the file cannot be opened for writing.
    bool save(const QString& filePath);
    // Writes every property back to each file that defined it (each name at
    // most once per file). Properties without a source file are not written.
    // False when any file could not be written; the others are still written.
    bool saveAll();

    // The text of one property line, without line end; names and string
    // values are XML-escaped.
    static QString writePropertyLine(const QString& name, const QVariant& value);
    // Maps a variant type name to its file type name ("QString" -> "string", ...).
    static QString fileTypeName(const QString& variantTypeName);

    // Records (name, filePath) unless already recorded and stores the value
    // without emitting signalChanged.
    void addTypedProperty(const QString& name, const QString& filePath, const QVariant& value);
    // Stores the value (an invalid variant removes the name) and emits
    // signalChanged unless silent.
    void setValue(const QString& name, const QVariant& value);
    // The distinct source files of the stored properties, in order of first
    // appearance (the file that first defined each property).
    QStringList getFileNames() const;

    int getInt(const char* name) const override;
    float getFloat(const char* name) const override;
    bool getBool(const char* name) const override;
    QString getString(const char* name) const override;
    QColor getColor(const char* name) const override;
    QVector3D getVector3D(const char* name) const override;

    LcInterfaceServices* interface = nullptr;
    // (property name, file path) pairs in load order.
    QVector<QPair<QString, QString>> propertyFiles;

private:
    // Logs "Error getting <name> property" when the name is not stored.
    void logIfMissing(const char* name) const;
};

// The target's properties and propertyFiles become exact copies of the
// source's; emits no signals.
void copyPreferences(LcPreferences* target, const LcPreferences* source);
