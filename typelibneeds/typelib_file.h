// Reading a typelib file from its path, whatever the introspection library's
// search path says.
#pragma once

#include <girepository.h>

// The typelib in the file at path, or nullptr with *cause set to why (the C
// library's text for a read error; "not a typelib file", with the introspection
// library's words where it rejects bytes that start as a typelib; what to do with a
// .gir file), for the caller to g_free.
GITypelib *read_typelib_file(const gchar *path, gchar **cause);

// Why the introspection library could not load a typelib that read_typelib_file
// made: "not a typelib file: " and its words, for the caller to g_free.
gchar *rejected_typelib_cause(const GError *error);
