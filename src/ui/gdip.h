// GDI+ with what its headers need but the lean Windows header leaves out.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <propidl.h>

#include <gdiplus.h>
