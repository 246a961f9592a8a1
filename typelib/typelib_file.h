// Reading a typelib file from its path, whatever the introspection library's
// search path says.
#pragma once

#include <girepository.h>

// The typelib in the file at path, or nullptr with *cause set to why (the C
// library's text for a read error, the introspection library's for bytes that are
// no typelib), for the caller to g_free.
GITypelib *read_typelib_file(const gchar *path, gchar **cause);
