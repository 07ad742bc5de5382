#pragma once
// The SDL2 platform layer: window and blit, input, and system services.
#include "framework/platform/video.h"
#include "framework/platform/input.h"
#include "framework/platform/system.h"
