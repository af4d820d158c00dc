#pragma once

// The context object is declared with the framework that every layer sees.
#include "framework/LcConnection.h"
