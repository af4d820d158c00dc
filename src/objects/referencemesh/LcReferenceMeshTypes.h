#pragma once

// The triangle and group records live beside the hierarchy that reads them.
#include "spatial/LcReferenceMeshTypes.h"
