#include "framework/LcProperties.h"

#include <QByteArray>
#include <QList>

int registerFalloffControlParamsType()
{
    static const int id = qRegisterMetaType<LcFalloffControlParams>("LcFalloffControlParams");
    return id;
}

LcProperties::LcProperties(QObject* parent) : QObject(parent)
{
    registerFalloffControlParamsType();
}

LcProperties::~LcProperties() = default;

void LcProperties::storeValue(const char* name, const QVariant& value)
{
    setProperty(name, value);
    if (!silent)
        Q_EMIT signalChanged(QString::fromUtf8(name));
}

void LcProperties::setInt(const char* name, int value)
{
    storeValue(name, QVariant(value));
}

void LcProperties::setFloat(const char* name, float value)
{
    storeValue(name, QVariant(value));
}

void LcProperties::setBool(const char* name, bool value)
{
    storeValue(name, QVariant(value));
}

void LcProperties::toggleBool(const char* name)
{
    if (!isBoolProperty(this, QString::fromUtf8(name)))
        return;
    setBool(name, !getBool(name));
}

void LcProperties::setString(const char* name, const char* value)
{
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
    const QVariant v = property(name);
    return v.isValid() ? v.toInt() : 0;
}

float LcProperties::getFloat(const char* name) const
{
    const QVariant v = property(name);
    return v.isValid() ? v.toFloat() : 0.0f;
}

bool LcProperties::getBool(const char* name) const
{
    const QVariant v = property(name);
    return v.isValid() ? v.toBool() : false;
}

QString LcProperties::getString(const char* name) const
{
    const QVariant v = property(name);
    return v.isValid() ? v.toString() : QString();
}

QColor LcProperties::getColor(const char* name) const
{
    QVariant v = property(name);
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
    QVariant v = property(name);
    if (!v.isValid())
        return QVector3D();
    if (v.userType() == QMetaType::QVector3D)
        return v.value<QVector3D>();
    if (v.convert(QMetaType::QVector3D))
        return v.value<QVector3D>();
    return QVector3D();
}

LcFalloffControlParams LcProperties::getFalloff(const char* name) const
{
    const QVariant v = property(name);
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
    for (const QByteArray& name : object->dynamicPropertyNames())
        names << QString::fromUtf8(name);
    return names;
}

QStringList getPropertyTypeNames(const QObject* object)
{
    QStringList types;
    for (const QByteArray& name : object->dynamicPropertyNames())
        types << QString::fromLatin1(object->property(name.constData()).typeName());
    return types;
}

QList<QVariant> getPropertyValues(const QObject* object)
{
    QList<QVariant> values;
    for (const QByteArray& name : object->dynamicPropertyNames())
        values << object->property(name.constData());
    return values;
}

QStringList getPropertyNamesOfType(const QObject* object, const QString& typeName)
{
    QStringList names;
    for (const QByteArray& name : object->dynamicPropertyNames()) {
        if (QString::fromLatin1(object->property(name.constData()).typeName()) == typeName)
            names << QString::fromUtf8(name);
    }
    return names;
}

QVariant getPropertyValue(const QObject* object, const QString& name)
{
    const QByteArray key = name.toUtf8();
    // Only dynamic properties count: a static property such as objectName is
    // not a stored value.
    if (!object->dynamicPropertyNames().contains(key))
        return QVariant();
    return object->property(key.constData());
}

bool hasProperty(const QObject* object, const QString& name)
{
    return object->dynamicPropertyNames().contains(name.toUtf8());
}

bool isBoolProperty(const QObject* object, const QString& name)
{
    const QVariant v = getPropertyValue(object, name);
    return v.isValid() && qstrcmp(v.typeName(), "bool") == 0;
}

void copyProperties(QObject* target, const QObject* source)
{
    if (target == source)
        return;
    for (const QByteArray& name : target->dynamicPropertyNames())
        target->setProperty(name.constData(), QVariant());
    for (const QByteArray& name : source->dynamicPropertyNames())
        target->setProperty(name.constData(), source->property(name.constData()));
}

bool appendUniqueString(const QString& text, QVector<QString>& strings)
{
    if (strings.contains(text))
        return false;
    strings.append(text);
    return true;
}
