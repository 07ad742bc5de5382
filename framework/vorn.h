#pragma once
// The framework in one include.
#include "framework/graphics/graphics.h"
#include "framework/platform/platform.h"
