#pragma once

#include <QColor>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector3D>
#include <QHash>
#include <QVector>

// A falloff curve given by its two inner control points, four floats in the
// order p1 x, p1 y, p2 x, p2 y. The default curve is p1 = (0.5, 1), p2 = (0.5, 0).
struct LcFalloffControlParams
{
    float p1x = 0.5f;
    float p1y = 1.0f;
    float p2x = 0.5f;
    float p2y = 0.0f;

    LcFalloffControlParams() = default;
    LcFalloffControlParams(float p1x, float p1y, float p2x, float p2y)
        : p1x(p1x), p1y(p1y), p2x(p2x), p2y(p2y)
    {
    }

    bool operator==(const LcFalloffControlParams& o) const
    {
        return p1x == o.p1x && p1y == o.p1y && p2x == o.p2x && p2y == o.p2y;
    }
    bool operator!=(const LcFalloffControlParams& o) const { return !(*this == o); }
};
Q_DECLARE_METATYPE(LcFalloffControlParams)

// Registers LcFalloffControlParams with the meta-type system (idempotent) and
// returns its type id.
int registerFalloffControlParamsType();

// Named, typed values in insertion order. The values live in the store's own
// hashed table, not in QObject dynamic properties (whose look-ups are linear
// in the number of names, so a store with many names was quadratic to fill):
// read and list them through the getters or the free functions below, never
// through QObject::property. A value set with QObject::setProperty is moved
// into the table at once, without signalChanged. Each
// setter stores exactly one variant type: int, float, bool, QString, QColor,
// QVector3D or LcFalloffControlParams; the variant's type name is what the
// rest of the program dispatches on.
//
// Every setter emits signalChanged(name), also when the value is unchanged,
// unless `silent` is set. Getters never fail: a missing name reads as the
// kind's default (0, 0.0, false, "", opaque black, (0,0,0), default curve).
// Names are zero-terminated UTF-8 in the C-string forms; the ByQString forms
// convert and forward to them as virtual calls, so a subclass overriding a
// C-string form serves both.
class LcProperties : public QObject
{
    Q_OBJECT
public:
    explicit LcProperties(QObject* parent);
    ~LcProperties() override;

    // While true, setters change values without emitting signalChanged.
    bool silent = false;

    virtual void setInt(const char* name, int value);
    virtual void setFloat(const char* name, float value);
    virtual void setBool(const char* name, bool value);
    virtual void toggleBool(const char* name);
    virtual void setString(const char* name, const char* value);
    virtual void setColor(const char* name, const QColor& value);
    virtual void setVector3D(const char* name, const QVector3D& value);
    virtual void setFalloff(const char* name, const LcFalloffControlParams& value);

    virtual void setIntByQString(const QString& name, int value);
    virtual void setFloatByQString(const QString& name, float value);
    virtual void setBoolByQString(const QString& name, bool value);
    virtual void toggleBoolByQString(const QString& name);
    virtual void setStringByQString(const QString& name, const QString& value);
    virtual void setColorByQString(const QString& name, const QColor& value);
    virtual void setVector3DByQString(const QString& name, const QVector3D& value);
    virtual void setFalloffByQString(const QString& name, const LcFalloffControlParams& value);

    virtual int getInt(const char* name) const;
    virtual float getFloat(const char* name) const;
    virtual bool getBool(const char* name) const;
    virtual QString getString(const char* name) const;
    virtual QColor getColor(const char* name) const;
    virtual QVector3D getVector3D(const char* name) const;
    virtual LcFalloffControlParams getFalloff(const char* name) const;

    virtual int getIntByQString(const QString& name) const;
    virtual float getFloatByQString(const QString& name) const;
    virtual bool getBoolByQString(const QString& name) const;
    virtual QString getStringByQString(const QString& name) const;
    virtual QColor getColorByQString(const QString& name) const;
    virtual QVector3D getVector3DByQString(const QString& name) const;
    virtual LcFalloffControlParams getFalloffByQString(const QString& name) const;

Q_SIGNALS:
    // Emitted after a setter stored a value (unless silent), with the name.
    void signalChanged(const QString& name);

public:
    // The table itself, in insertion order (replacing a value keeps its
    // place; removing a name keeps the order of the rest).
    const QVector<QByteArray>& storedNames() const { return names_; }
    bool containsValue(const QByteArray& name) const { return index_.contains(name); }
    // The stored value, or an invalid variant for a missing name.
    QVariant storedValue(const QByteArray& name) const;
    // Stores without emitting; an invalid variant removes the name.
    void putValue(const QByteArray& name, const QVariant& value);
    void clearValues();

protected:
    // Stores the variant under the name and emits unless silent.
    void storeValue(const char* name, const QVariant& value);
    // Adopts values set through QObject::setProperty into the table.
    bool event(QEvent* event) override;

private:
    QVector<QByteArray> names_;
    QVector<QVariant> values_;
    QHash<QByteArray, int> index_;
    bool adopting_ = false;
};

// Free functions on the stored values of a property store, or on the dynamic
// properties of any other QObject (names compared exactly). Lists are in
// storage order.
QStringList getPropertyNames(const QObject* object);
QStringList getPropertyTypeNames(const QObject* object);
QList<QVariant> getPropertyValues(const QObject* object);
QStringList getPropertyNamesOfType(const QObject* object, const QString& typeName);
QVariant getPropertyValue(const QObject* object, const QString& name);
bool hasProperty(const QObject* object, const QString& name);
bool isBoolProperty(const QObject* object, const QString& name);
// Makes the target's values an exact copy of the source's (names, values,
// order); emits no signalChanged.
void copyProperties(QObject* target, const QObject* source);
// Appends text unless an equal string is present; true when appended.
bool appendUniqueString(const QString& text, QVector<QString>& strings);
