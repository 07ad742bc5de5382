#pragma once
// The framework in one include.
#include "framework/memory.h"
#include "framework/log.h"
#include "framework/stream.h"
#include "framework/pod.h"
#include "framework/config.h"
#include "framework/fixmath.h"
#include "framework/random.h"
#include "framework/stable.h"
#include "framework/main.h"
#include "framework/graphics/graphics.h"
#include "framework/platform/platform.h"
