// A program that ends at once: what starting any process costs, for the TLS floor beside it.
int main() { return 0; }
