#pragma once

#include "framework/LcObject.h"

#include <QList>
#include <QVector>

// The elements of the scene's X-ray pass in drawing order. Every object
// that counts elements writes them from position `counter` on into a list
// sized to its own count; entries beyond that count are never taken and
// entries it did not write are not drawn, so an object whose count and
// writes disagree cannot make the pass read or draw garbage. With
// `sortByDepth` the elements are ordered nearest first (ties by object, then
// element, so the order is the same on every run); otherwise they stay in
// object order.
QVector<LcXRayElement> collectXRayElements(const QList<LcObject*>& objects, bool sortByDepth);
