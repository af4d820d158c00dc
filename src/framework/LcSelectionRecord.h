#pragma once

#include <QVariant>

#include <cstdint>

class LcObject;

// Which scene object is selected (id 0: none) and what is selected inside
// it, as the object reports it through getSelectionData. Held by the object
// create and select undo commands and given back to the scene on undo.
struct LcSelectionRecord
{
    uint32_t objectId = 0;
    // Invalid when the object keeps no inner selection or there was no object.
    QVariant selectionData;

    // The record of the object (null: id 0 and invalid data).
    static LcSelectionRecord fromObject(LcObject* object);
};
