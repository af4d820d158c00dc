/*
 * Keeps named variants in two parallel vectors, names and values, with a hash from each name to
 * its position in both. Typed setters pass through storeValue into putValue and then signal the
 * change; typed getters look the name up and convert what they find. Values set through
 * QObject::setProperty arrive as events and are moved into the same table. The free functions read
 * a store's table or, for any other QObject, its dynamic properties. Positions in the hash must
 * match the vectors after every change.
 */
#include "framework/LcProperties.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QList>

namespace {

// A view of a C-string name for look-ups; no copy is made.
QByteArray keyOf(const char* name)
{
    // The view borrows the caller's characters, so it must not outlive them; putValue copies the
    // name before keeping it. A null name has length 0 and acts as the empty name.
    return QByteArray::fromRawData(name, int(qstrlen(name)));
}

const LcProperties* asStore(const QObject* object)
{
    return qobject_cast<const LcProperties*>(object);
}

}  // namespace

int registerFalloffControlParamsType()
{
    // The static is initialised on the first call only, so later calls just return the same id.
    static const int id = qRegisterMetaType<LcFalloffControlParams>("LcFalloffControlParams");
    return id;
}

LcProperties::LcProperties(QObject* parent) : QObject(parent)
{
    registerFalloffControlParamsType();
}

LcProperties::~LcProperties() = default;

// A hash look-up gives the position and the value is returned as a copy, so converting it in a
// getter leaves the stored one unchanged.
QVariant LcProperties::storedValue(const QByteArray& name) const
{
    const auto it = index_.constFind(name);
    return it == index_.constEnd() ? QVariant() : values_[it.value()];
}

// Removes, replaces or appends, keeping hash and vectors in step. Removing an unknown name does
// nothing.
void LcProperties::putValue(const QByteArray& name, const QVariant& value)
{
    const auto it = index_.find(name);
    if (!value.isValid()) {
        if (it == index_.end())
            return;
        // The position is read first because erase invalidates the iterator. Later entries then
        // move down one place and need new positions: with a, b, c at 0, 1, 2, removing b leaves c
        // at 1, and the loop starting at 1 rewrites c's index from 2 to 1.
        const int at = it.value();
        index_.erase(it);
        names_.remove(at);
        values_.remove(at);
        for (int i = at; i < names_.size(); ++i)
            index_[names_[i]] = i;
        return;
    }
    if (it != index_.end()) {
        values_[it.value()] = value;
        return;
    }
    // A deep copy: the caller's name may be a view of a temporary C string.
    const QByteArray key(name.constData(), name.size());
    // The size before the append is the position the new entry will take, so the hash must be
    // filled before names_ grows.
    index_.insert(key, names_.size());
    names_.append(key);
    values_.append(value);
}

// All three containers are emptied together, since a leftover index would point past the end of
// the vectors. No signal is sent.
void LcProperties::clearValues()
{
    names_.clear();
    values_.clear();
    index_.clear();
}

// QObject sends this event after it has stored a dynamic property, so the new value can be read
// back here.
bool LcProperties::event(QEvent* e)
{
    if (e->type() == QEvent::DynamicPropertyChange && !adopting_) {
        const QByteArray name = static_cast<QDynamicPropertyChangeEvent*>(e)->propertyName();
        // The value is copied before the property is cleared below, which would otherwise lose it.
        const QVariant value = QObject::property(name.constData());
        if (value.isValid()) {
            // Out of the toolkit's list (which would grow and be searched
            // linearly) and into the table.
            adopting_ = true;
            // Clearing the property sends the same event again from inside this call; adopting_
            // hands that nested event to QObject::event instead of handling it here.
            QObject::setProperty(name.constData(), QVariant());
            adopting_ = false;
            putValue(name, value);
        }
        return true;
    }
    return QObject::event(e);
}

void LcProperties::storeValue(const char* name, const QVariant& value)
{
    // The value is stored before the signal goes out, so a directly connected slot that reads the
    // name gets the new value.
    putValue(keyOf(name), value);
    if (!silent)
        Q_EMIT signalChanged(QString::fromUtf8(name));
}

void LcProperties::setInt(const char* name, int value)
{
    storeValue(name, QVariant(value));
}

void LcProperties::setFloat(const char* name, float value)
{
    // The variant holds a float, not a double, so its type name is "float".
    storeValue(name, QVariant(value));
}

void LcProperties::setBool(const char* name, bool value)
{
    storeValue(name, QVariant(value));
}

void LcProperties::toggleBool(const char* name)
{
    // A missing name has a null type name, which differs from "bool", so toggling neither creates
    // a name nor changes a value of another type.
    if (qstrcmp(storedValue(keyOf(name)).typeName(), "bool") != 0)
        return;
    setBool(name, !getBool(name));
}

void LcProperties::setString(const char* name, const char* value)
{
    // A null pointer becomes a null QString, which is still a valid variant, so the name stays
    // stored and reads as empty text.
    storeValue(name, QVariant(QString::fromUtf8(value)));
}

void LcProperties::setColor(const char* name, const QColor& value)
{
    storeValue(name, QVariant::fromValue(value));
}

void LcProperties::setVector3D(const char* name, const QVector3D& value)
{
    storeValue(name, QVariant::fromValue(value));
}

void LcProperties::setFalloff(const char* name, const LcFalloffControlParams& value)
{
    storeValue(name, QVariant::fromValue(value));
}

void LcProperties::setIntByQString(const QString& name, int value)
{
    // The temporary UTF-8 array lives until the whole statement ends, which covers the forwarded
    // call and its slots. The same holds for the other ByQString forms; an override must not keep
    // the pointer.
    setInt(name.toUtf8().constData(), value);
}

void LcProperties::setFloatByQString(const QString& name, float value)
{
    setFloat(name.toUtf8().constData(), value);
}

void LcProperties::setBoolByQString(const QString& name, bool value)
{
    setBool(name.toUtf8().constData(), value);
}

void LcProperties::toggleBoolByQString(const QString& name)
{
    toggleBool(name.toUtf8().constData());
}

void LcProperties::setStringByQString(const QString& name, const QString& value)
{
    // The text travels as a zero-terminated string, so it ends at its first null character.
    setString(name.toUtf8().constData(), value.toUtf8().constData());
}

void LcProperties::setColorByQString(const QString& name, const QColor& value)
{
    setColor(name.toUtf8().constData(), value);
}

void LcProperties::setVector3DByQString(const QString& name, const QVector3D& value)
{
    setVector3D(name.toUtf8().constData(), value);
}

void LcProperties::setFalloffByQString(const QString& name, const LcFalloffControlParams& value)
{
    setFalloff(name.toUtf8().constData(), value);
}

int LcProperties::getInt(const char* name) const
{
    const QVariant v = storedValue(keyOf(name));
    // Other types are converted by QVariant: a stored string "12" reads as 12, and one that is no
    // number reads as 0.
    return v.isValid() ? v.toInt() : 0;
}

float LcProperties::getFloat(const char* name) const
{
    const QVariant v = storedValue(keyOf(name));
    return v.isValid() ? v.toFloat() : 0.0f;
}

bool LcProperties::getBool(const char* name) const
{
    const QVariant v = storedValue(keyOf(name));
    // By QVariant's rules the strings "", "0" and "false" read as false and other strings as true.
    return v.isValid() ? v.toBool() : false;
}

QString LcProperties::getString(const char* name) const
{
    const QVariant v = storedValue(keyOf(name));
    return v.isValid() ? v.toString() : QString();
}

QColor LcProperties::getColor(const char* name) const
{
    // Not const, because convert below changes the variant in place; only this copy is affected.
    QVariant v = storedValue(keyOf(name));
    if (!v.isValid())
        return QColor(0, 0, 0, 255);
    if (v.userType() == QMetaType::QColor)
        return v.value<QColor>();
    // A colour name converts; anything else gives an invalid colour, so a
    // caller can tell a wrong kind from black.
    if (v.convert(QMetaType::QColor))
        return v.value<QColor>();
    return QColor();
}

QVector3D LcProperties::getVector3D(const char* name) const
{
    QVariant v = storedValue(keyOf(name));
    if (!v.isValid())
        return QVector3D();
    if (v.userType() == QMetaType::QVector3D)
        return v.value<QVector3D>();
    if (v.convert(QMetaType::QVector3D))
        return v.value<QVector3D>();
    // Unlike getColor, a value that cannot be converted reads the same as a missing one.
    return QVector3D();
}

LcFalloffControlParams LcProperties::getFalloff(const char* name) const
{
    const QVariant v = storedValue(keyOf(name));
    // Nothing is converted here: a value of any other type gives the default curve.
    if (v.isValid() && v.userType() == registerFalloffControlParamsType())
        return v.value<LcFalloffControlParams>();
    return LcFalloffControlParams();
}

int LcProperties::getIntByQString(const QString& name) const
{
    return getInt(name.toUtf8().constData());
}

float LcProperties::getFloatByQString(const QString& name) const
{
    return getFloat(name.toUtf8().constData());
}

bool LcProperties::getBoolByQString(const QString& name) const
{
    return getBool(name.toUtf8().constData());
}

QString LcProperties::getStringByQString(const QString& name) const
{
    return getString(name.toUtf8().constData());
}

QColor LcProperties::getColorByQString(const QString& name) const
{
    return getColor(name.toUtf8().constData());
}

QVector3D LcProperties::getVector3DByQString(const QString& name) const
{
    return getVector3D(name.toUtf8().constData());
}

LcFalloffControlParams LcProperties::getFalloffByQString(const QString& name) const
{
    return getFalloff(name.toUtf8().constData());
}

QStringList getPropertyNames(const QObject* object)
{
    QStringList names;
    if (const LcProperties* store = asStore(object)) {
        names.reserve(store->storedNames().size());
        for (const QByteArray& name : store->storedNames())
            names << QString::fromUtf8(name);
        return names;
    }
    for (const QByteArray& name : object->dynamicPropertyNames())
        names << QString::fromUtf8(name);
    return names;
}

namespace {

// Calls visit(name, value) for every stored value in order.
template <typename Visit>
void forEachValue(const QObject* object, Visit visit)
{
    // The loop walks the store's own name vector by reference, so visit must not add or remove
    // names in that store.
    if (const LcProperties* store = asStore(object)) {
        for (const QByteArray& name : store->storedNames())
            visit(name, store->storedValue(name));
        return;
    }
    for (const QByteArray& name : object->dynamicPropertyNames())
        visit(name, object->property(name.constData()));
}

}  // namespace

// Entries line up by index with those of getPropertyNames and getPropertyValues as long as the
// object is not changed between the calls.
QStringList getPropertyTypeNames(const QObject* object)
{
    QStringList types;
    forEachValue(object, [&](const QByteArray&, const QVariant& value) {
        types << QString::fromLatin1(value.typeName());
    });
    return types;
}

QList<QVariant> getPropertyValues(const QObject* object)
{
    QList<QVariant> values;
    forEachValue(object, [&](const QByteArray&, const QVariant& value) { values << value; });
    return values;
}

QStringList getPropertyNamesOfType(const QObject* object, const QString& typeName)
{
    QStringList names;
    // The comparison uses variant type names, so "QString" finds text values while the file type
    // name "string" finds none.
    const QByteArray type = typeName.toLatin1();
    forEachValue(object, [&](const QByteArray& name, const QVariant& value) {
        if (qstrcmp(value.typeName(), type.constData()) == 0)
            names << QString::fromUtf8(name);
    });
    return names;
}

QVariant getPropertyValue(const QObject* object, const QString& name)
{
    const QByteArray key = name.toUtf8();
    if (const LcProperties* store = asStore(object))
        return store->storedValue(key);
    // Only dynamic properties count: a static property such as objectName is
    // not a stored value.
    if (!object->dynamicPropertyNames().contains(key))
        return QVariant();
    return object->property(key.constData());
}

bool hasProperty(const QObject* object, const QString& name)
{
    if (const LcProperties* store = asStore(object))
        return store->containsValue(name.toUtf8());
    return object->dynamicPropertyNames().contains(name.toUtf8());
}

bool isBoolProperty(const QObject* object, const QString& name)
{
    const QVariant v = getPropertyValue(object, name);
    // The stored type decides, not convertibility: a string "true" is no bool property although
    // getBool reads it as true.
    return v.isValid() && qstrcmp(v.typeName(), "bool") == 0;
}

void copyProperties(QObject* target, const QObject* source)
{
    // Without this check, copying an object onto itself would clear the values before they were
    // read.
    if (target == source)
        return;
    if (auto* store = qobject_cast<LcProperties*>(target)) {
        // Clearing first drops names the source lacks and makes the order follow the source, since
        // putValue leaves a replaced name at its old place.
        store->clearValues();
        forEachValue(source, [&](const QByteArray& name, const QVariant& value) {
            store->putValue(name, value);
        });
        return;
    }
    // An invalid variant removes a dynamic property. The loop runs over a returned list of names,
    // so removing while looping is fine.
    for (const QByteArray& name : target->dynamicPropertyNames())
        target->setProperty(name.constData(), QVariant());
    forEachValue(source, [&](const QByteArray& name, const QVariant& value) {
        target->setProperty(name.constData(), value);
    });
}

bool appendUniqueString(const QString& text, QVector<QString>& strings)
{
    // The comparison is case-sensitive and walks the list, so each call costs time in proportion
    // to its length.
    if (strings.contains(text))
        return false;
    strings.append(text);
    return true;
}
