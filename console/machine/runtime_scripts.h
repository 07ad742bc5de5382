#pragma once
// The scripts put around every cart's code (runtime_scripts.cpp).
extern const char *const zento_header_script;
extern const char *const zento_footer_script;
extern const char *const zento_short_footer_script;
