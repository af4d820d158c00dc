#pragma once

// The dialog road is declared with the framework, for every layer that asks.
#include "framework/LcDialogs.h"
