// Scripts inside GResource bundles: a .gresource file, or the bundle that an ELF
// program or library carries in a ".gresource.*" section (as
// glib-compile-resources --generate-source lays it out).
#pragma once

#include <glib.h>

enum class bundle_kind { none, gresource, elf };

// What the file at path holds, by its first bytes (or its name).
bundle_kind bundle_kind_of(const gchar *path, const char *head, gsize head_size);

// A script of a bundle: its resource path and its bytes.
struct bundled_script {
    gchar *path;
    GBytes *bytes;
};

// Adds to scripts (bundled_script *, freed by free_bundled_script) each resource
// of the file's bundles whose name ends in .js, .mjs or .py, in the order the
// bundle lists them. An ELF file without a bundle adds none. False with *cause
// set (for the caller to g_free) when a bundle cannot be read.
bool read_bundled_scripts(const guint8 *data, gsize size, bundle_kind kind, GPtrArray *scripts,
                          gchar **cause);
void free_bundled_script(gpointer script);
