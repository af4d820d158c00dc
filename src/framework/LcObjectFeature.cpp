/*
 * Supplies do-nothing defaults for the hooks an object drives on its attached features, so a
 * derived feature overrides just those it needs; getInfoText returns false, meaning no statistics.
 */
#include "framework/LcObjectFeature.h"

#include "framework/LcObject.h"

LcObjectFeature::LcObjectFeature(const QString& name, LcConnection* connection, LcObject* object)
    : LcFeature(name, connection, object), object(object)
{
    className = QStringLiteral("LcObjectFeature");
    friendlyName = QStringLiteral("Generic Object Feature");
}

LcObjectFeature::~LcObjectFeature() = default;

void LcObjectFeature::draw(int) {}
void LcObjectFeature::onReferenceChanged() {}
void LcObjectFeature::viewChanged() {}
void LcObjectFeature::onAttached() {}
bool LcObjectFeature::getInfoText(QString&) { return false; }
