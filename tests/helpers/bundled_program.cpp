// A program that carries a resource bundle in a section of its own, as gjs
// programs carry their scripts.
int main()
{
    return 0;
}
