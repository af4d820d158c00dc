#pragma once

// The private temporary folder is a kernel helper every layer may use.
#include "common/LcTempFolder.h"
