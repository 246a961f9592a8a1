// The introspection library's own answer to "which typelibs does NAMESPACE
// VERSION need": it loads the namespace with all its dependencies, as a
// reference for typelibneeds. Prints "typelib:" lines; status 1 when it cannot.
#include <girepository.h>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    GError *error = nullptr;
    if (!g_irepository_require(nullptr, argv[1], argv[2], static_cast<GIRepositoryLoadFlags>(0),
                               &error)) {
        g_error_free(error);
        return 1;
    }
    gchar **dependencies = g_irepository_get_dependencies(nullptr, argv[1]);
    for (gchar **dependency = dependencies; dependency && *dependency; ++dependency)
        std::printf("typelib: %s\n", *dependency);
    g_strfreev(dependencies);
    return 0;
}
