#pragma once
// The data-pod builder: reads a manifest of items and writes a pod file with
// the framework's own pod writer.
#include "framework/pod.h"

// Builds the console font pod from the font sources in src_dir (the folder
// that the manifest's font entry names, e.g. <data>/font). Null on failure.
cpod *podbuild_font(const char *src_dir);

// Builds the pod that a manifest describes; paths in it are relative to the
// manifest's folder. Returns null after printing why on standard error.
// Items of kind "program" are read from the folder set here ("." unless set).
void podbuild_set_program_dir(const char *dir);
cpod *podbuild_manifest(const char *manifest_path);

// The 32 KB cart image of a ".zn" text cart (version 4 or later): memory
// 0x0000..0x42FF, then the code as plain text. False with a reason when the
// cart does not fit.
#include <string>
bool podbuild_cart32k(const std::string &zn_text, std::string &image, std::string &why);

// The PNG cart (".zn.png" bytes) of a ".zn" text cart: the template grid
// (160x205, through the 16-colour palette file), the cart's label and title
// lines drawn in the font, the cart in the two lowest bits of every channel.
bool podbuild_png_cart(const std::string &zn_text, const std::string &template_grid, const std::string &palette_text,
                       cpod *font, std::string &png, std::string &why);
