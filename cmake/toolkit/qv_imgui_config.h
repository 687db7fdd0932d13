// The one configuration of Dear ImGui that every part of the program is built with.
#pragma once

// Characters above U+FFFF (the reaction emoji) must survive as themselves, not as U+FFFD.
#define IMGUI_USE_WCHAR32
// Glyphs are rasterized by FreeType, which hints small text better than stb_truetype.
#define IMGUI_ENABLE_FREETYPE
// No demo window and no old names in a program that never uses them.
#define IMGUI_DISABLE_DEMO_WINDOWS
#define IMGUI_DISABLE_OBSOLETE_FUNCTIONS
