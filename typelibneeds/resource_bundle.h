// Scripts inside GResource bundles: a .gresource file, or the bundle that an ELF
// program or library carries in a ".gresource.*" section (as
// glib-compile-resources --generate-source lays it out).
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class bundle_kind { none, gresource, elf };

// What the file at path holds, by its first bytes (or its name).
bundle_kind bundle_kind_of(std::string_view path, std::string_view head);

// A script of a bundle: its resource path and its bytes.
struct bundled_script {
    std::string path;
    std::string source;
};

// Adds to scripts each resource of the file's bundles whose name ends in .js,
// .mjs or .py, in the order the bundle lists them. An ELF file without a bundle
// adds none. False with cause set when a bundle cannot be read.
bool read_bundled_scripts(std::string_view data, bundle_kind kind,
                          std::vector<bundled_script> &scripts, std::string &cause);
