#pragma once
// Bitmaps, palettes, drawing, fonts and text fields.
#include "framework/graphics/bitmap.h"
#include "framework/graphics/palette.h"
#include "framework/graphics/draw.h"
#include "framework/graphics/font.h"
#include "framework/graphics/ctext.h"
#include "framework/graphics/voxmap.h"
#include "framework/graphics/gui.h"
#include "framework/graphics/ctext_edit.h"
#include "framework/graphics/model.h"
#include "framework/graphics/anim.h"
