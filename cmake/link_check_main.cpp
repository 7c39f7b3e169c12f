// The empty program that a unit of the layers is linked into, with the
// units below it alone, to show that every call it makes finds its
// definition there.
int main() { return 0; }
