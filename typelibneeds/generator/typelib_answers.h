// A typelib's answer: what the typelib file provides and what it requires, in
// rpm's forms or a template's.
#pragma once

#include "typelib_generator.h"

#include <glib.h>

// What the programs' answers share with it (each told where it is defined): the
// template's check, the line of a need, the report of a file not answered; and
// the answer of a typelib file, which the run gives each file that is no program.
const gchar *bad_sequence(const gchar *format);
gchar *typelib_line(const gchar *format, const gchar *name, const gchar *version,
                    int source_line = 0);
void report_unanswered(const generator_request &request, const gchar *path, const gchar *cause);
bool answer_file(const generator_request &request, const gchar *path, bool named_by_hand);
