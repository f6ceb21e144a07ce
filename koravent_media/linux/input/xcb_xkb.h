// xcb/xkb.h names a struct field "explicit", a C++ keyword; this renames it while the header is read.
#pragma once

#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
