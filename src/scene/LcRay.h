#pragma once

// The ray types live with the geometry kernels; this path stays for the scene's users.
#include "common/LcRay.h"
