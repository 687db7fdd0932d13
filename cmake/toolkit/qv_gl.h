// The OpenGL declarations the toolkit's OpenGL 3 backend is compiled against.
//
// Debian's 1.86 backend brings its own loader, whose table of 53 entry points is filled from a
// list of 54 names: it writes one pointer past the table. The backend is therefore built with
// IMGUI_IMPL_OPENGL_LOADER_CUSTOM against the system's headers, and calls the entry points that
// libGL exports directly.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
