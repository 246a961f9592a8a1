// The floor for typelibneeds' benchmark: loads one namespace's typelib and nothing more.
#include <girepository.h>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    GError *error = nullptr;
    if (!g_irepository_require(nullptr, argv[1], nullptr, static_cast<GIRepositoryLoadFlags>(0),
                               &error)) {
        g_error_free(error);
        return 1;
    }
    return 0;
}
