/*
 * Answers the calls to read or write these mesh formats with false, doing no work.
 */
#include "objects/referencemesh/LcReferenceMeshData.h"

bool LcReferenceMeshData::readObj() { return false; }
bool LcReferenceMeshData::readPly() { return false; }
bool LcReferenceMeshData::readStl() { return false; }
bool LcReferenceMeshData::readFbx() { return false; }
bool LcReferenceMeshData::writeFbx(const QString&) { return false; }
