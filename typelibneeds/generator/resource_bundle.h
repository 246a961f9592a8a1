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

// Adds to scripts each resource of a .gresource file's bundle whose name has a
// program's suffix, in the order the bundle lists them, but for those in a
// directory of project templates (templates/, NAME-templates/), which the program
// copies out for its users. False with cause set when the bundle cannot be read.
bool read_gresource_scripts(std::string_view data, std::vector<bundled_script> &scripts,
                            std::string &cause);

// The same for the bundles of the ELF file open at fd, which is read section by
// section: a library may be hundreds of megabytes, its bundle a few, and only the
// section headers, their names and the bundles' sections are read. An ELF file
// without a bundle adds none. False with cause set (the system's words for a
// read error) when the file or a bundle cannot be read.
bool read_elf_scripts(int fd, std::vector<bundled_script> &scripts, std::string &cause);
